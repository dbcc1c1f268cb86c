#pragma once

// The hardware summary of the PC screen: collected once, kept in the services object's cache
// and answered from there.

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "sys/hardware_source.h"
#include "sys/system_access.h"

namespace veltra::monitoring {

struct GpuInfo {
    std::string name;
    // None when the adapter reports 0.
    std::optional<std::uint64_t> vram_bytes;
    bool operator==(const GpuInfo&) const = default;
};

struct OsInfo {
    std::string product_name;
    std::optional<std::string> display_version;
    std::optional<std::string> build;
    std::optional<std::string> edition;
    std::string architecture;
    std::optional<std::string> kernel_version;
    bool operator==(const OsInfo&) const = default;
};

struct HardwareSummary {
    std::optional<std::string> hostname;
    std::string cpu_brand;
    std::string cpu_vendor;
    std::optional<std::uint64_t> physical_cores;
    std::uint64_t logical_cores = 0;
    std::optional<std::uint64_t> base_mhz;
    std::uint64_t total_memory = 0;
    std::vector<GpuInfo> gpus;
    std::optional<std::string> motherboard;
    bool has_battery = false;
    OsInfo os;
    std::optional<std::uint64_t> boot_time;
    bool operator==(const HardwareSummary&) const = default;
};

struct HardwareInputs {
    const sys::SystemAccess& system;
    const sys::HardwareSource& hardware;
    // The graphics adapters, each with its dedicated memory in bytes (0 when none).
    std::function<std::vector<GpuInfo>()> gpus;
};

// Never fails: a part that cannot be read is null, "" or its default.
HardwareSummary collect_hardware_summary(const HardwareInputs& inputs);

// The name of an architecture code; any unknown code is "x86_64".
std::string_view architecture_name(std::uint16_t code);

// A value under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion: a text as it is, a 32-bit
// number in decimal; none for anything else.
std::optional<std::string> read_current_version_value(const sys::SystemAccess& system, std::string_view name);

OsInfo read_os_info(const sys::SystemAccess& system, std::uint16_t architecture);

json::Json hardware_summary_to_json(const HardwareSummary& summary);

// The services object's cache: empty until the first collection, then always one whole summary.
class HardwareCache {
  public:
    std::optional<HardwareSummary> cached() const;
    void store(HardwareSummary summary);

  private:
    mutable std::shared_mutex m_mutex;
    std::optional<HardwareSummary> m_summary;
};

}  // namespace veltra::monitoring
