#pragma once

// The Windows system-information reader: processor loads from GetSystemTimes and the
// per-processor times of NtQuerySystemInformation, processor names from the registry's
// processor descriptions, memory and commit from GlobalMemoryStatusEx, the process table
// through a Toolhelp snapshot with each process's times, memory, I/O, image path and owner,
// volumes from the logical drives, interfaces from GetIfTable2, the performance counters
// through PDH, adapters through DXGI. Windows gives no temperature sensors without WMI, so
// none are listed.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitoring/system_reader.h"
#include "platform/windows/pdh_query.h"

namespace veltra::platform::windows {

// Idle and total time of a processor (or of all of them), in 100 ns units.
struct ProcessorTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

// Busy share between two readings, 0..100; 0 when no time passed.
float load_between(const ProcessorTimes& before, const ProcessorTimes& after);

// A FILETIME count (100 ns since 1601) as Unix seconds; 0 before 1970.
std::uint64_t unix_seconds_of_filetime(std::uint64_t filetime);

// The textual form of a SID ("S-1-5-21-..."); none for bytes that are not a SID.
std::optional<std::string> sid_text(const std::vector<std::uint8_t>& sid);

class WindowsSystemReader final : public monitoring::SystemReader {
  public:
    WindowsSystemReader();

    void read_cpu(monitoring::CpuReading& reading) override;
    monitoring::MemoryReading read_memory() override;
    void read_processes(std::vector<monitoring::ProcessReading>& readings) override;
    void read_volumes(std::vector<monitoring::VolumeReading>& readings) override;
    void read_interfaces(std::vector<monitoring::InterfaceReading>& readings) override;
    std::vector<monitoring::SensorReading> read_sensors() override { return {}; }
    monitoring::CounterReadings collect_counters() override;
    std::vector<monitoring::GpuAdapter> list_gpu_adapters() override;
    std::optional<float> gpu_temperature(const monitoring::GpuAdapter& adapter) override;
    std::optional<std::uint64_t> uptime_secs() override;
    std::optional<std::uint64_t> boot_time() override;
    std::uint32_t own_pid() const override { return m_own_pid; }

    // Which counters PDH accepted, for tests; empty before the first collection.
    std::vector<bool> counters_added() const { return m_counters.added(); }

  private:
    struct ProcessCounters {
        std::uint64_t created = 0;
        std::uint64_t cpu_time = 0;
        std::optional<std::uint64_t> read_bytes;
        std::optional<std::uint64_t> write_bytes;
        // Read once per run of a process: they do not change while it lives.
        std::string name;
        std::optional<std::string> exe_path;
        std::optional<std::string> user;
        // The pass of read_processes that last listed the pid; entries of earlier passes are gone.
        std::uint64_t pass = 0;
    };

    void load_processor_identity(std::size_t count);

    std::uint32_t m_own_pid;
    std::optional<ProcessorTimes> m_all;
    std::vector<ProcessorTimes> m_cores;
    std::vector<monitoring::LogicalProcessor> m_identity;

    // Kept across passes and updated in place, so a process seen before costs no allocation.
    std::unordered_map<std::uint32_t, ProcessCounters> m_processes;
    std::uint64_t m_process_pass = 0;
    std::optional<std::chrono::steady_clock::time_point> m_processes_at;

    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> m_interfaces;
    PdhCounterQuery m_counters;
};

}  // namespace veltra::platform::windows
