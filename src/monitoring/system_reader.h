#pragma once

// The system-information reader: what the monitor measures each tick, and what the hardware
// summary reads once. The monitor owns one for its whole life; counters that need two
// readings (loads, bytes moved) cover the time since the previous call of the same method.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltra::monitoring {

struct LogicalProcessor {
    // As the system reports it, untrimmed.
    std::string brand;
    std::string vendor;
    // The nominal clock; 0 when unknown.
    std::uint64_t frequency_mhz = 0;
    // Load since the previous read_cpu, 0..100.
    float load_percent = 0;
    bool operator==(const LogicalProcessor&) const = default;
};

struct CpuReading {
    float total_load_percent = 0;
    // In the system's order; empty when it lists none.
    std::vector<LogicalProcessor> processors;
    bool operator==(const CpuReading&) const = default;
};

struct MemoryReading {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_used = 0;
    // The commit charge and its limit; none when the system cannot tell.
    std::optional<std::uint64_t> commit_used;
    std::optional<std::uint64_t> commit_limit;
    bool operator==(const MemoryReading&) const = default;
};

struct ProcessReading {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent_pid;
    // The raw name; it may not be valid UTF-8.
    std::string name;
    std::optional<std::string> exe_path;
    // Share of one processor since the previous read_processes (can exceed 100 on several);
    // 0 for a process first seen.
    double cpu_load_percent = 0;
    std::uint64_t memory_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    // Bytes moved since the previous read_processes; 0 when unknown or first seen.
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
    // Unix seconds; 0 when unknown.
    std::uint64_t start_time = 0;
    std::optional<std::uint64_t> run_time_secs;
    // "Run", "Sleep", ..., or "Unknown(n)".
    std::string status;
    // Whose process it is, in the system's own form; none when it cannot be read.
    std::optional<std::string> user;
    bool operator==(const ProcessReading&) const = default;
};

// Entry `index` of a list refilled in place: the one already there, or a new one at the end
// (`index` is at most the size).
template <class T>
T& refill_entry(std::vector<T>& list, std::size_t index) {
    if (index == list.size())
        list.emplace_back();
    return list[index];
}

struct VolumeReading {
    std::string name;
    std::string mount;
    // "HDD", "SSD" or "Unknown(n)".
    std::string kind;
    std::string file_system;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    // Since the previous read_volumes; 0 for a volume first seen.
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

struct InterfaceReading {
    std::string name;
    // A loopback device, whatever its name.
    bool loopback = false;
    // Since the previous read_interfaces; 0 for an interface first seen.
    std::uint64_t received_bytes = 0;
    std::uint64_t sent_bytes = 0;
    std::uint64_t total_received = 0;
    std::uint64_t total_sent = 0;
};

struct SensorReading {
    std::string label;
    float temperature_c = 0;
};

// A named instance's value of an array counter.
using InstanceValue = std::pair<std::string, double>;

// The counters of one collection; absent means no value this time. An array that was read
// but had no instance is an empty list, which is not the same as absent.
struct CounterReadings {
    // % of the nominal clock the processors run at, and that nominal clock in MHz.
    std::optional<double> processor_performance;
    std::optional<double> processor_frequency;
    std::optional<double> disk_read_bps;
    std::optional<double> disk_write_bps;
    std::optional<double> disk_idle_percent;
    std::optional<double> page_reads_per_sec;
    // "pid_{}_luid_{}_{}_phys_0_eng_{}_engtype_{}" instances with their load in percent.
    std::optional<std::vector<InstanceValue>> gpu_engines;
    // "luid_{}_{}_phys_0" instances with their dedicated memory in use, bytes.
    std::optional<std::vector<InstanceValue>> gpu_adapter_memory;
};

struct GpuAdapter {
    std::string name;
    std::int32_t luid_high = 0;
    std::uint32_t luid_low = 0;
    std::uint64_t dedicated_video_memory = 0;
    bool operator==(const GpuAdapter&) const = default;
};

// "0x{:08x}_0x{:08x}" of the LUID's high and low parts, lower case.
std::string luid_text(std::int32_t high, std::uint32_t low);
inline std::string luid_text(const GpuAdapter& adapter) {
    return luid_text(adapter.luid_high, adapter.luid_low);
}

class SystemReader {
  public:
    virtual ~SystemReader() = default;

    // Refills `reading`, so that a reading kept from one call to the next keeps its texts' storage.
    virtual void read_cpu(CpuReading& reading) = 0;
    virtual MemoryReading read_memory() = 0;
    // Refills `readings` in the system's order, one entry per process, and drops the rest.
    // Entries are overwritten where they stand, so their texts keep their storage and a list
    // kept from one call to the next stops allocating once the process table settles.
    virtual void read_processes(std::vector<ProcessReading>& readings) = 0;
    // Refill their lists the same way, in the system's order.
    virtual void read_volumes(std::vector<VolumeReading>& readings) = 0;
    virtual void read_interfaces(std::vector<InterfaceReading>& readings) = 0;
    // Every temperature sensor as it reads now, in the system's order, plausible or not.
    virtual std::vector<SensorReading> read_sensors() = 0;
    // Rates cover the time since the previous collection; the first one primes them.
    virtual CounterReadings collect_counters() = 0;
    // The hardware graphics adapters.
    virtual std::vector<GpuAdapter> list_gpu_adapters() = 0;
    // The adapter's temperature, when the system gives one.
    virtual std::optional<float> gpu_temperature(const GpuAdapter& adapter) = 0;
    // Seconds since the system started; none when unknown.
    virtual std::optional<std::uint64_t> uptime_secs() = 0;
    // Unix seconds; none when unknown.
    virtual std::optional<std::uint64_t> boot_time() = 0;
    // This process's id, to find its own entry in the process table.
    virtual std::uint32_t own_pid() const = 0;
};

}  // namespace veltra::monitoring
