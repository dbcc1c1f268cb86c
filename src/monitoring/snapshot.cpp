/*
 * Condenses a full snapshot into one flat history sample and turns both kinds of record into JSON.
 * Each record type has a field table that pairs JSON keys with members, and the larger records
 * nest the smaller ones. Snapshots reach text through a JSON value, while history samples are
 * written directly into a string. No state is kept between calls, so results depend only on the
 * arguments.
 */
#include "monitoring/snapshot.h"

#include <cmath>

#include "base/record_fields.h"

namespace veltra::monitoring {

namespace {

using json::Json;

// The largest of the present values; a NaN never wins over a number.
template <class Range, class Get>
std::optional<float> largest_present(const Range& items, Get get) {
    // Stays empty when there are no items or none has a value, so "not measured" remains distinct
    // from a measured 0.
    std::optional<float> best;
    for (const auto& item : items) {
        const std::optional<float> value = get(item);
        if (!value)
            continue;
        // Comparisons with NaN are false, hence the extra test. For NaN, 40, 30 the NaN is taken
        // first, 40 replaces it through the last condition, and 30 loses to 40. For 40, NaN the 40
        // stays. The result is NaN only when every present value is NaN.
        if (!best || *value > *best || (std::isnan(*best) && !std::isnan(*value)))
            best = value;
    }
    return best;
}

}  // namespace

Snapshot clone_snapshot(const Snapshot& snapshot) {
    return snapshot;
}

// Lists collapse to single numbers here: cores and adapters are reduced to their largest value,
// and the volume, interface and process lists are dropped in favour of the totals the snapshot
// already carries. Optional readings that are absent stay absent instead of becoming 0.
HistorySample snapshot_to_sample(const Snapshot& s) {
    HistorySample out;
    out.t = s.timestamp;
    out.cpu = s.cpu.usage_percent;
    // The maximum starts from the sample's default of 0, so an empty core list gives 0, and a NaN
    // load is passed over because it never compares greater.
    for (float core : s.cpu.per_core) {
        if (core > out.cpu_max_core)
            out.cpu_max_core = core;
    }
    out.mem = s.memory.usage_percent;
    // Both values must be present and the limit nonzero, or the share stays empty; this also keeps
    // the division from hitting 0. Working in double keeps the fraction and avoids integer
    // overflow in the multiplication: 12 used of 32 gives 37.5. The result is not clamped to 100.
    if (s.memory.commit_used && s.memory.commit_limit && *s.memory.commit_limit != 0)
        out.commit = static_cast<float>(static_cast<double>(*s.memory.commit_used) * 100.0 /
                                        static_cast<double>(*s.memory.commit_limit));
    // Load and temperature are maximised separately, so they can come from different adapters: one
    // at 80 % and 60 °C beside one at 20 % and 75 °C gives 80 and 75.
    out.gpu = largest_present(s.gpus, [](const GpuStatus& g) { return g.usage_percent; });
    if (s.disk_io.busy_percent)
        out.disk_busy = static_cast<float>(*s.disk_io.busy_percent);
    out.disk_read = s.disk_io.read_bps;
    out.disk_write = s.disk_io.write_bps;
    out.net_rx = s.network.rx_bps;
    out.net_tx = s.network.tx_bps;
    out.page_reads = s.page_reads_per_sec;
    out.cpu_temp = s.cpu.temperature_c;
    out.gpu_temp = largest_present(s.gpus, [](const GpuStatus& g) { return g.temperature_c; });
    return out;
}

// Here and in the tables below, `json::optional` goes with the `std::optional` members and
// `json::required` with the rest. Keep the two in step when a member's type changes. The keys are
// literals, so renaming a member leaves the JSON unchanged.
constexpr auto record_fields(json::Of<CpuStatus>) {
    using C = CpuStatus;
    const std::tuple fields{
        json::required("brand", &C::brand),      json::required("usagePercent", &C::usage_percent),
        json::required("perCore", &C::per_core), json::optional("currentMhz", &C::current_mhz),
        json::optional("baseMhz", &C::base_mhz), json::optional("temperatureC", &C::temperature_c),
    };
    return json::record<C>("CpuStatus", fields);
}

constexpr auto record_fields(json::Of<MemoryStatus>) {
    using M = MemoryStatus;
    const std::tuple fields{
        json::required("total", &M::total),
        json::required("used", &M::used),
        json::required("available", &M::available),
        json::required("usagePercent", &M::usage_percent),
        json::optional("commitUsed", &M::commit_used),
        json::optional("commitLimit", &M::commit_limit),
        json::required("swapTotal", &M::swap_total),
        json::required("swapUsed", &M::swap_used),
    };
    return json::record<M>("MemoryStatus", fields);
}

// Only the name is certain for an adapter; load, temperature and memory can each be missing
// independently of the others.
constexpr auto record_fields(json::Of<GpuStatus>) {
    using G = GpuStatus;
    const std::tuple fields{
        json::required("name", &G::name),
        json::optional("usagePercent", &G::usage_percent),
        json::optional("temperatureC", &G::temperature_c),
        json::optional("vramUsed", &G::vram_used),
        json::optional("vramTotal", &G::vram_total),
    };
    return json::record<G>("GpuStatus", fields);
}

constexpr auto record_fields(json::Of<DiskStatus>) {
    using D = DiskStatus;
    const std::tuple fields{
        json::required("name", &D::name),        json::required("mount", &D::mount),
        json::required("kind", &D::kind),        json::required("fileSystem", &D::file_system),
        json::required("total", &D::total),      json::required("available", &D::available),
        json::required("readBps", &D::read_bps), json::required("writeBps", &D::write_bps),
    };
    return json::record<D>("DiskStatus", fields);
}

constexpr auto record_fields(json::Of<DiskIo>) {
    using D = DiskIo;
    const std::tuple fields{
        json::required("readBps", &D::read_bps),
        json::required("writeBps", &D::write_bps),
        json::optional("busyPercent", &D::busy_percent),
    };
    return json::record<D>("DiskIo", fields);
}

constexpr auto record_fields(json::Of<InterfaceRate>) {
    using I = InterfaceRate;
    const std::tuple fields{
        json::required("name", &I::name),
        json::required("rxBps", &I::rx_bps),
        json::required("txBps", &I::tx_bps),
    };
    return json::record<I>("InterfaceRate", fields);
}

// The entries of `interfaces` are records themselves and rely on the `InterfaceRate` table above.
constexpr auto record_fields(json::Of<NetworkStatus>) {
    using N = NetworkStatus;
    const std::tuple fields{
        json::required("rxBps", &N::rx_bps),
        json::required("txBps", &N::tx_bps),
        json::required("interfaces", &N::interfaces),
    };
    return json::record<N>("NetworkStatus", fields);
}

constexpr auto record_fields(json::Of<ThermalZone>) {
    using T = ThermalZone;
    const std::tuple fields{
        json::required("label", &T::label),
        json::required("temperatureC", &T::temperature_c),
    };
    return json::record<T>("ThermalZone", fields);
}

constexpr auto record_fields(json::Of<TopProcess>) {
    using P = TopProcess;
    const std::tuple fields{
        json::required("pid", &P::pid),
        json::required("name", &P::name),
        json::required("cpuPercent", &P::cpu_percent),
        json::required("memoryBytes", &P::memory_bytes),
    };
    return json::record<P>("TopProcess", fields);
}

// Nests the other records, so their tables stand above this one. A key changed in one of them
// changes the snapshot's JSON as well.
constexpr auto record_fields(json::Of<Snapshot>) {
    using S = Snapshot;
    const std::tuple fields{
        json::required("timestamp", &S::timestamp),
        json::required("cpu", &S::cpu),
        json::required("memory", &S::memory),
        json::required("gpus", &S::gpus),
        json::required("disks", &S::disks),
        json::required("diskIo", &S::disk_io),
        json::required("network", &S::network),
        json::optional("pageReadsPerSec", &S::page_reads_per_sec),
        json::required("thermalZones", &S::thermal_zones),
        json::required("uptimeSecs", &S::uptime_secs),
        json::required("processCount", &S::process_count),
        json::required("topCpu", &S::top_cpu),
        json::required("topMemory", &S::top_memory),
    };
    return json::record<S>("Snapshot", fields);
}

// `t` carries the snapshot's timestamp unchanged, in Unix milliseconds.
constexpr auto record_fields(json::Of<HistorySample>) {
    using H = HistorySample;
    const std::tuple fields{
        json::required("t", &H::t),
        json::required("cpu", &H::cpu),
        json::required("cpuMaxCore", &H::cpu_max_core),
        json::required("mem", &H::mem),
        json::optional("commit", &H::commit),
        json::optional("gpu", &H::gpu),
        json::optional("diskBusy", &H::disk_busy),
        json::required("diskRead", &H::disk_read),
        json::required("diskWrite", &H::disk_write),
        json::required("netRx", &H::net_rx),
        json::required("netTx", &H::net_tx),
        json::optional("pageReads", &H::page_reads),
        json::optional("cpuTemp", &H::cpu_temp),
        json::optional("gpuTemp", &H::gpu_temp),
    };
    return json::record<H>("HistorySample", fields);
}

Json snapshot_to_json(const Snapshot& s) {
    return json::write_record(s);
}

Json history_sample_to_json(const HistorySample& h) {
    return json::write_record(h);
}

// Keeps the order of the samples as given; no samples give an empty array.
Json history_to_json(const std::vector<HistorySample>& samples) {
    Json out = Json::array();
    for (const auto& sample : samples)
        out.push_back(history_sample_to_json(sample));
    return out;
}

std::string history_text(const std::vector<HistorySample>& samples) {
    return json::compact_text(samples);
}

// Whatever `out` already holds stays in front. No separator is added here, so a caller that joins
// several samples into an array supplies the commas and brackets.
void append_history_sample_text(std::string& out, const HistorySample& sample) {
    json::TextWriter writer(out, json::Layout::Compact);
    json::write_record(writer, sample);
}

// Unlike `history_text`, this builds the whole JSON value first and then prints it, so its keys
// and values are those of `snapshot_to_json`.
std::string snapshot_text(const Snapshot& snapshot) {
    return json::dump_compact(snapshot_to_json(snapshot));
}

}  // namespace veltra::monitoring
