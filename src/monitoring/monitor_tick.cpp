/*
 * Measures one tick of the system and shapes it into a snapshot and a process list. The
 * SystemMonitor constructor takes a first round of readings, and measure then reads sensors,
 * memory, processors, processes, volumes, interfaces and counters through the same reader. Byte
 * counts become rates by dividing by the tick's length. The reading buffers and up to two process
 * lists are kept between ticks for reuse, so a list is written only while no reader holds it.
 */
#include "monitoring/monitor_tick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>

#include "base/text.h"
#include "base/utf8.h"
#include "monitoring/counters.h"

namespace veltra::monitoring {

namespace {

// NaN is caught first because std::clamp would pass it through. Infinity becomes 100 and a
// negative load 0.
float clamp_percent(double value) {
    if (std::isnan(value))
        return 0;
    return static_cast<float>(std::clamp(value, 0.0, 100.0));
}

// Descending, with NaN after every number, so that the sort has a total order.
bool higher_cpu(const ProcessInfo* a, const ProcessInfo* b) {
    const bool a_nan = std::isnan(a->cpu_percent);
    const bool b_nan = std::isnan(b->cpu_percent);
    // Two NaN values count as equal, which a sort's comparison must guarantee.
    if (a_nan || b_nan)
        return !a_nan && b_nan;
    return a->cpu_percent > b->cpu_percent;
}

TopProcess top_entry(const ProcessInfo& p) {
    return {p.pid, p.name, p.cpu_percent, p.memory_bytes};
}

}  // namespace

// Refills `out` in place so that entries of earlier ticks are reused. `dt_secs` must be above 0,
// which measure ensures.
void build_process_list(const std::vector<ProcessReading>& readings, std::size_t logical_processors,
                        double dt_secs, std::uint64_t uptime_secs, const std::optional<std::string>& own_user,
                        ProcessList& out) {
    // The load counts one full processor as 100, so 400 on 8 processors becomes 50. A count of 0
    // is treated as 1 to avoid dividing by zero.
    const double n = static_cast<double>(std::max<std::size_t>(logical_processors, 1));
    // A process cannot have run longer than the system; 60 s of slack allow for differing clocks.
    // At an uptime of 1000 s, 1060 is kept and 1061 becomes none.
    const std::uint64_t run_time_limit = uptime_secs + 60;
    std::size_t count = 0;
    for (const auto& r : readings) {
        // Every field is written: the entry may hold another process from an earlier tick.
        ProcessInfo& p = refill_entry(out, count++);
        p.pid = r.pid;
        p.parent_pid = r.parent_pid;
        p.name = r.name;
        // Repairs the copy; the reading itself stays unchanged.
        repair_utf8(p.name);
        p.exe_path = r.exe_path;
        if (p.exe_path)
            repair_utf8(*p.exe_path);
        p.cpu_percent = clamp_percent(r.cpu_load_percent / n);
        p.memory_bytes = r.memory_bytes;
        p.virtual_bytes = r.virtual_bytes;
        p.disk_read_bps = static_cast<double>(r.read_bytes) / dt_secs;
        p.disk_write_bps = static_cast<double>(r.written_bytes) / dt_secs;
        p.start_time = r.start_time;
        p.run_time_secs = r.start_time != 0 && r.run_time_secs && *r.run_time_secs <= run_time_limit
                              ? r.run_time_secs
                              : std::nullopt;
        p.status = r.status;
        // Both users must be known: two missing ones do not count as a match.
        p.owned_by_current_user = own_user && r.user && *own_user == *r.user;
    }
    // Cuts entries left from a longer tick: after 300 processes, a tick with 280 drops the last
    // 20.
    out.resize(count);
}

std::vector<ThermalZone> plausible_zones(const std::vector<SensorReading>& sensors) {
    std::vector<ThermalZone> out;
    // The limits themselves are excluded, so a sensor that reports exactly 0 or 150 is left out,
    // as are NaN and infinity.
    for (const auto& s : sensors)
        if (std::isfinite(s.temperature_c) && s.temperature_c > 0 && s.temperature_c < 150)
            out.push_back({s.label, s.temperature_c});
    return out;
}

// The order of the zones decides, not that of the words: with "Core 0" before "CPU Package", the
// first one's temperature is returned. Case does not matter.
std::optional<float> cpu_temperature(const std::vector<ThermalZone>& zones) {
    for (const auto& zone : zones) {
        const std::string label = ascii_lowered(zone.label);
        for (std::string_view word : {"cpu", "package", "core", "tctl"})
            if (label.find(word) != std::string::npos)
                return zone.temperature_c;
    }
    return std::nullopt;
}

NetworkStatus network_status(const std::vector<InterfaceReading>& interfaces, double dt_secs) {
    NetworkStatus out;
    for (const auto& i : interfaces) {
        // Loopback traffic stays inside the machine and would inflate the totals, so it is
        // recognised by flag or by name.
        if (i.loopback || ascii_lowered(i.name).find("loopback") != std::string::npos)
            continue;
        const double rx = static_cast<double>(i.received_bytes) / dt_secs;
        const double tx = static_cast<double>(i.sent_bytes) / dt_secs;
        out.rx_bps += rx;
        out.tx_bps += tx;
        // An interface that has carried no traffic in total is not listed.
        if (i.total_received + i.total_sent != 0)
            out.interfaces.push_back({i.name, rx, tx});
    }
    std::ranges::stable_sort(out.interfaces, [](const InterfaceRate& a, const InterfaceRate& b) {
        // strong_order orders all floating-point values, NaN included, so the comparison stays
        // valid for the sort. Busiest first.
        return std::strong_order(a.rx_bps + a.tx_bps, b.rx_bps + b.tx_bps) > 0;
    });
    // The totals were summed before this cut, so they still include the interfaces dropped here.
    if (out.interfaces.size() > kMaxListedInterfaces)
        out.interfaces.resize(kMaxListedInterfaces);
    return out;
}

// Sorts pointers instead of entries, so `processes` keeps its order and must not change meanwhile.
// Process id 0 is left out of both lists.
void fill_top_lists(Snapshot& snapshot, const ProcessList& processes) {
    std::vector<const ProcessInfo*> order;
    order.reserve(processes.size());
    for (const auto& p : processes)
        if (p.pid != 0)
            order.push_back(&p);
    std::ranges::stable_sort(order, higher_cpu);
    snapshot.top_cpu.clear();
    snapshot.top_cpu.reserve(std::min(order.size(), kTopProcessCount));
    for (std::size_t i = 0; i < order.size() && i < kTopProcessCount; ++i)
        snapshot.top_cpu.push_back(top_entry(*order[i]));
    // Starts from the CPU order, and the sort is stable, so processes with equal memory stay
    // ordered by CPU load.
    std::ranges::stable_sort(
        order, [](const ProcessInfo* a, const ProcessInfo* b) { return a->memory_bytes > b->memory_bytes; });
    snapshot.top_memory.clear();
    snapshot.top_memory.reserve(std::min(order.size(), kTopProcessCount));
    for (std::size_t i = 0; i < order.size() && i < kTopProcessCount; ++i)
        snapshot.top_memory.push_back(top_entry(*order[i]));
}

// Most results are dropped here: this round gives the reader a starting point before the first
// measured tick.
SystemMonitor::SystemMonitor(std::unique_ptr<SystemReader> reader) : m_reader(std::move(reader)) {
    (void)m_reader->read_memory();
    m_reader->read_cpu(m_cpu);
    // The user of the monitor's own process is what later marks processes as owned by the current
    // user. If it cannot be found, no process is marked.
    const std::uint32_t own = m_reader->own_pid();
    m_reader->read_processes(m_readings);
    for (const auto& p : m_readings)
        if (p.pid == own)
            m_own_user = p.user;
    m_reader->read_volumes(m_volumes);
    m_reader->read_interfaces(m_interfaces);
    (void)m_reader->collect_counters();
    // The ticks reuse this list of adapters and ask just for their temperatures.
    m_adapters = m_reader->list_gpu_adapters();
}

TickMeasurement SystemMonitor::measure(double dt_secs, std::int64_t timestamp_ms) {
    ++m_tick;
    // Keeps the divisions below finite when two ticks fall together or the clock gives 0.
    dt_secs = std::max(dt_secs, 0.001);
    TickMeasurement out;
    Snapshot& s = out.snapshot;
    s.timestamp = timestamp_ms;
    s.uptime_secs = m_reader->uptime_secs().value_or(0);

    // Sensors are slow to read and change slowly: first on the second tick, then every tenth.
    if (m_tick == 2)
        m_sensors = m_reader->read_sensors();
    else if (m_tick % 10 == 0 && m_sensors && !m_sensors->empty())
        m_sensors = m_reader->read_sensors();
    // Ticks in between reuse the kept readings, so tick 11 shows what tick 10 read. A read that
    // yields nothing also ends the later ones, since the tenth-tick branch needs a non-empty
    // result.
    if (m_sensors)
        s.thermal_zones = plausible_zones(*m_sensors);
    s.cpu.temperature_c = cpu_temperature(s.thermal_zones);

    const MemoryReading memory = m_reader->read_memory();
    m_reader->read_cpu(m_cpu);
    const CpuReading& cpu = m_cpu;
    m_reader->read_processes(m_readings);
    s.cpu.usage_percent = clamp_percent(cpu.total_load_percent);
    s.cpu.per_core.reserve(cpu.processors.size());
    for (const auto& p : cpu.processors)
        s.cpu.per_core.push_back(clamp_percent(p.load_percent));
    // Brand and base frequency come from the first processor; a frequency of 0 leaves base_mhz
    // unset.
    if (!cpu.processors.empty()) {
        s.cpu.brand = std::string(trim_ascii_space(cpu.processors.front().brand));
        if (cpu.processors.front().frequency_mhz != 0)
            s.cpu.base_mhz = cpu.processors.front().frequency_mhz;
    }
    s.memory.total = memory.total;
    s.memory.available = memory.available;
    // The values are unsigned, so subtracting a larger `available` would wrap to a huge number.
    // With 16 GB total and 4 available, 12 are used, or 75%.
    s.memory.used = memory.total > memory.available ? memory.total - memory.available : 0;
    s.memory.usage_percent = memory.total == 0
                                 ? 0.0f
                                 : static_cast<float>(static_cast<double>(s.memory.used) * 100.0 /
                                                      static_cast<double>(memory.total));
    s.memory.swap_total = memory.swap_total;
    s.memory.swap_used = memory.swap_used;
    s.memory.commit_used = memory.commit_used;
    s.memory.commit_limit = memory.commit_limit;

    // Must be a list no reader holds, as it is overwritten next.
    const auto processes = unshared_process_list();
    build_process_list(m_readings, cpu.processors.size(), dt_secs, s.uptime_secs, m_own_user, *processes);
    s.process_count = processes->size();
    out.processes = processes;

    m_reader->read_volumes(m_volumes);
    for (const auto& v : m_volumes) {
        DiskStatus d{.name = replace_invalid_utf8(v.name),
                     .mount = v.mount,
                     .kind = v.kind,
                     .file_system = replace_invalid_utf8(v.file_system),
                     .total = v.total,
                     .available = v.available,
                     .read_bps = static_cast<double>(v.read_bytes) / dt_secs,
                     .write_bps = static_cast<double>(v.written_bytes) / dt_secs};
        // Added up before `d` is moved into the list.
        s.disk_io.read_bps += d.read_bps;
        s.disk_io.write_bps += d.write_bps;
        s.disks.push_back(std::move(d));
    }
    m_reader->read_interfaces(m_interfaces);
    s.network = network_status(m_interfaces, dt_secs);

    const CounterReadings counters = m_reader->collect_counters();
    apply_counters(s, counters);
    // Stays empty when the engine counter gave nothing, which gpu_status can tell from a map
    // without entries.
    std::optional<EngineMap> engines;
    if (counters.gpu_engines)
        engines = build_engine_map(*counters.gpu_engines);
    const AdapterMemoryMap memory_map = counters.gpu_adapter_memory
                                            ? build_adapter_memory_map(*counters.gpu_adapter_memory)
                                            : AdapterMemoryMap{};
    for (const auto& adapter : m_adapters)
        s.gpus.push_back(gpu_status(adapter, engines, memory_map, m_reader->gpu_temperature(adapter)));

    // Needs the finished process list; from here on the list is only read.
    fill_top_lists(s, *processes);
    return out;
}

// Alternates between two lists: the newer one is usually still published, so the older is tried
// first. On the first call both slots are empty and a list is created.
std::shared_ptr<ProcessList> SystemMonitor::unshared_process_list() {
    const std::size_t older = 1 - m_newer_list;
    for (std::size_t i : {older, m_newer_list}) {
        // Only the monitor hands out new references to its lists, so a count of one stays one.
        if (m_lists[i] && m_lists[i].use_count() == 1) {
            // Pairs with the release of the last reader's reference: its reads of the list
            // happen before this tick's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            m_newer_list = i;
            return m_lists[i];
        }
    }
    // The older one is left to whoever still reads it.
    m_lists[older] = std::make_shared<ProcessList>();
    // The slot now holds the new list, so the next call tries the other one first.
    m_newer_list = older;
    return m_lists[older];
}

}  // namespace veltra::monitoring
