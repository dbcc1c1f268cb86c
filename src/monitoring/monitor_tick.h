#pragma once

// The measuring half of a monitor tick: everything the monitor thread keeps to itself (the
// reader, the sensors, the adapters, its own user) and the building of one tick's snapshot and
// process list from the reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/process_list.h"
#include "monitoring/snapshot.h"
#include "monitoring/system_reader.h"

namespace veltra::monitoring {

struct TickMeasurement {
    Snapshot snapshot;
    ProcessList processes;
};

// One ProcessInfo per reading in reader order. `logical_processors` is at least 1; rates are
// the readings' bytes over `dt_secs`.
ProcessList build_process_list(std::vector<ProcessReading> readings, std::size_t logical_processors,
                               double dt_secs, std::uint64_t uptime_secs,
                               const std::optional<std::string>& own_user);

// The readings above 0 and below 150 °C, in sensor order.
std::vector<ThermalZone> plausible_zones(const std::vector<SensorReading>& sensors);
// The first zone whose label names the processor.
std::optional<float> cpu_temperature(const std::vector<ThermalZone>& zones);

// Totals and the busiest six of the interfaces that are not loopback.
NetworkStatus network_status(const std::vector<InterfaceReading>& interfaces, double dt_secs);

// The five busiest by processor, then by memory (ties keep the processor order); pid 0 is left
// out.
void fill_top_lists(Snapshot& snapshot, const ProcessList& processes);

class SystemMonitor {
  public:
    // Primes the reader: one reading of everything that is measured as a change, the counters'
    // first collection, and the adapter list.
    explicit SystemMonitor(std::unique_ptr<SystemReader> reader);

    // One tick's measurement; `dt_secs` is the time since the previous one.
    TickMeasurement measure(double dt_secs, std::int64_t timestamp_ms);

    std::uint64_t tick_number() const { return m_tick; }

  private:
    std::unique_ptr<SystemReader> m_reader;
    std::optional<std::string> m_own_user;
    std::vector<GpuAdapter> m_adapters;
    std::optional<std::vector<SensorReading>> m_sensors;
    std::uint64_t m_tick = 0;
};

}  // namespace veltra::monitoring
