#pragma once

// What the monitor measures once per tick: the `Snapshot` the dashboard shows and the compact
// `HistorySample` kept for an hour, with their compact JSON forms (keys in the order the page
// reads them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace veltra::monitoring {

struct CpuStatus {
    // The first logical processor's brand, trimmed; "" when no processor is listed.
    std::string brand;
    float usage_percent = 0;
    std::vector<float> per_core;
    std::optional<double> current_mhz;
    std::optional<std::uint64_t> base_mhz;
    std::optional<float> temperature_c;
    bool operator==(const CpuStatus&) const = default;
};

struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
    // used × 100 / total; 0 when the total is 0.
    float usage_percent = 0;
    std::optional<std::uint64_t> commit_used;
    std::optional<std::uint64_t> commit_limit;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_used = 0;
    bool operator==(const MemoryStatus&) const = default;
};

struct GpuStatus {
    std::string name;
    // 0 when engine values were read but none is this adapter's; none when none were read.
    std::optional<float> usage_percent;
    std::optional<float> temperature_c;
    std::optional<std::uint64_t> vram_used;
    std::optional<std::uint64_t> vram_total;
    bool operator==(const GpuStatus&) const = default;
};

struct DiskStatus {
    std::string name;
    // The mount point as displayed, for example "C:\".
    std::string mount;
    // "HDD", "SSD" or "Unknown(n)".
    std::string kind;
    std::string file_system;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    double read_bps = 0;
    double write_bps = 0;
    bool operator==(const DiskStatus&) const = default;
};

struct DiskIo {
    double read_bps = 0;
    double write_bps = 0;
    std::optional<double> busy_percent;
    bool operator==(const DiskIo&) const = default;
};

struct InterfaceRate {
    std::string name;
    double rx_bps = 0;
    double tx_bps = 0;
    bool operator==(const InterfaceRate&) const = default;
};

struct NetworkStatus {
    double rx_bps = 0;
    double tx_bps = 0;
    // At most 6, busiest first.
    std::vector<InterfaceRate> interfaces;
    bool operator==(const NetworkStatus&) const = default;
};

struct ThermalZone {
    std::string label;
    float temperature_c = 0;
    bool operator==(const ThermalZone&) const = default;
};

struct TopProcess {
    std::uint32_t pid = 0;
    std::string name;
    float cpu_percent = 0;
    std::uint64_t memory_bytes = 0;
    bool operator==(const TopProcess&) const = default;
};

inline constexpr std::size_t kTopProcessCount = 5;
inline constexpr std::size_t kMaxListedInterfaces = 6;

struct Snapshot {
    // Unix milliseconds (UTC).
    std::int64_t timestamp = 0;
    CpuStatus cpu;
    MemoryStatus memory;
    std::vector<GpuStatus> gpus;
    std::vector<DiskStatus> disks;
    DiskIo disk_io;
    NetworkStatus network;
    std::optional<double> page_reads_per_sec;
    std::vector<ThermalZone> thermal_zones;
    std::uint64_t uptime_secs = 0;
    std::uint64_t process_count = 0;
    std::vector<TopProcess> top_cpu;
    std::vector<TopProcess> top_memory;
    bool operator==(const Snapshot&) const = default;
};

struct HistorySample {
    std::int64_t t = 0;
    float cpu = 0;
    float cpu_max_core = 0;
    float mem = 0;
    std::optional<float> commit;
    std::optional<float> gpu;
    std::optional<float> disk_busy;
    double disk_read = 0;
    double disk_write = 0;
    double net_rx = 0;
    double net_tx = 0;
    std::optional<double> page_reads;
    std::optional<float> cpu_temp;
    std::optional<float> gpu_temp;
    bool operator==(const HistorySample&) const = default;
};

// A deep copy (the records own all their texts and lists, so this is the copy constructor;
// named for the callers that take one on purpose).
Snapshot clone_snapshot(const Snapshot& snapshot);

HistorySample snapshot_to_sample(const Snapshot& snapshot);

json::Json snapshot_to_json(const Snapshot& snapshot);
json::Json history_sample_to_json(const HistorySample& sample);
json::Json history_to_json(const std::vector<HistorySample>& samples);
// The same as compact JSON text, written without building it.
std::string history_text(const std::vector<HistorySample>& samples);
// One sample's compact text, added to `out`.
void append_history_sample_text(std::string& out, const HistorySample& sample);

// The compact text of the "metrics" event and the `get_snapshot` reply.
std::string snapshot_text(const Snapshot& snapshot);

}  // namespace veltra::monitoring
