#pragma once

// The measuring half of a monitor tick: everything the monitor thread keeps to itself (the
// reader, the sensors, the adapters, its own user) and the building of one tick's snapshot and
// process list from the reader.

#include <array>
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
    // Never null. The monitor keeps it too and refills it in a later tick once no one else
    // holds it, so a holder's list never changes.
    SharedProcessList processes;
};

// Refills `out` with one ProcessInfo per reading in reader order, overwriting its entries in
// place. `logical_processors` is at least 1; rates are the readings' bytes over `dt_secs`.
void build_process_list(const std::vector<ProcessReading>& readings, std::size_t logical_processors,
                        double dt_secs, std::uint64_t uptime_secs, const std::optional<std::string>& own_user,
                        ProcessList& out);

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
    // A list that only the monitor holds, to be refilled; a new one when every kept list is
    // still held elsewhere.
    std::shared_ptr<ProcessList> unshared_process_list();

    std::unique_ptr<SystemReader> m_reader;
    // Kept from tick to tick, as the lists below are, so that the entries' texts keep their
    // storage.
    std::vector<ProcessReading> m_readings;
    CpuReading m_cpu;
    std::vector<VolumeReading> m_volumes;
    std::vector<InterfaceReading> m_interfaces;
    // The lists of the last two ticks: the newer is normally still published, the older free.
    std::array<std::shared_ptr<ProcessList>, 2> m_lists;
    std::size_t m_newer_list = 0;
    std::optional<std::string> m_own_user;
    std::vector<GpuAdapter> m_adapters;
    std::optional<std::vector<SensorReading>> m_sensors;
    std::uint64_t m_tick = 0;
};

}  // namespace veltra::monitoring
