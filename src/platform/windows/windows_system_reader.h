#pragma once

// The Windows system-information reader. Until it reads the system, it reports nothing: no
// processors, no processes, no volumes, and absent counters, which the monitor shows as
// nulls and zeros.

#include "monitoring/system_reader.h"

namespace veltra::platform {

class WindowsSystemReader final : public monitoring::SystemReader {
  public:
    monitoring::CpuReading read_cpu() override { return {}; }
    monitoring::MemoryReading read_memory() override { return {}; }
    std::vector<monitoring::ProcessReading> read_processes() override { return {}; }
    std::vector<monitoring::VolumeReading> read_volumes() override { return {}; }
    std::vector<monitoring::InterfaceReading> read_interfaces() override { return {}; }
    std::vector<monitoring::SensorReading> read_sensors() override { return {}; }
    monitoring::CounterReadings collect_counters() override { return {}; }
    std::vector<monitoring::GpuAdapter> list_gpu_adapters() override { return {}; }
    std::optional<float> gpu_temperature(const monitoring::GpuAdapter&) override { return std::nullopt; }
    std::optional<std::uint64_t> uptime_secs() override { return std::nullopt; }
    std::optional<std::uint64_t> boot_time() override { return std::nullopt; }
    std::uint32_t own_pid() const override { return 0; }
};

}  // namespace veltra::platform
