#pragma once

// The active displays: the display configuration's paths (one per monitor, mirrored ones
// too) with their names and advanced-colour state, and the modes each adapter output offers
// for the highest rate at the current size. Where the configuration cannot be queried, the
// attached display devices with their current settings stand in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/devices.h"

namespace veltra::platform::windows {

// One mode an output offers.
struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hz = 0;
};

// One active monitor as the system describes it.
struct DisplayPath {
    std::string name;  // the monitor's friendly name; may be empty
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The source's top-left corner on the desktop: the primary display's is (0, 0).
    std::int32_t x = 0;
    std::int32_t y = 0;
    // The rate as a fraction; a denominator of 0 means not known.
    std::uint32_t rate_numerator = 0;
    std::uint32_t rate_denominator = 0;
    std::optional<bool> hdr_supported;
    std::optional<bool> hdr_on;
    // The modes of its adapter output.
    std::vector<DisplayMode> modes;
};

// A rate fraction in whole hertz, rounded to the nearest (59.94 is 60); 0 when unknown.
std::uint32_t whole_hertz(std::uint32_t numerator, std::uint32_t denominator);

// The highest rate among `modes` of exactly `width` × `height`; 0 when none is of that size.
std::uint32_t highest_rate_at(const std::vector<DisplayMode>& modes, std::uint32_t width,
                              std::uint32_t height);

sys::DisplayFacts display_facts(const DisplayPath& path);

// Through QueryDisplayConfig and DisplayConfigGetDeviceInfo.
Result<std::vector<DisplayPath>> display_config_paths();
// Through EnumDisplayDevicesW and EnumDisplaySettingsW; no advanced-colour state.
std::vector<DisplayPath> display_device_paths();

// The displays: the configuration's, else the devices'.
std::vector<sys::DisplayFacts> windows_displays();

}  // namespace veltra::platform::windows
