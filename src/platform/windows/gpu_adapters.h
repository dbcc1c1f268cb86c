#pragma once

// The hardware graphics adapters through DXGI, and an adapter's temperature through the
// kernel graphics interface of gdi32. Both are looked up at run time: a system without them
// (or without a graphics driver) lists no adapter and reports no temperature.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/system_reader.h"

namespace veltra::platform::windows {

// What one DXGI adapter description says, before it is kept or dropped.
struct AdapterDescription {
    std::wstring description;
    std::int32_t luid_high = 0;
    std::uint32_t luid_low = 0;
    std::uint64_t dedicated_video_memory = 0;
    std::uint32_t flags = 0;
};

// Software adapters and second listings of the same LUID left out, names trimmed, in order.
std::vector<monitoring::GpuAdapter> hardware_adapters(const std::vector<AdapterDescription>& listed);

// Every adapter DXGI enumerates; empty when DXGI is missing or fails.
std::vector<AdapterDescription> enumerate_dxgi_adapters();

// The adapter's temperature in degrees Celsius from its performance data (given in tenths),
// as read; none when the system or driver gives none.
std::optional<float> kernel_adapter_temperature(const monitoring::GpuAdapter& adapter);

// Whether gdi32 has the three kernel graphics functions the temperature needs.
bool kernel_graphics_available();

}  // namespace veltra::platform::windows
