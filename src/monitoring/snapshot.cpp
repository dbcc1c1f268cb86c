#include "monitoring/snapshot.h"

#include <cmath>

namespace veltra::monitoring {

namespace {

using json::Json;

// The largest of the present values; a NaN never wins over a number.
template <class Range, class Get>
std::optional<float> largest_present(const Range& items, Get get) {
    std::optional<float> best;
    for (const auto& item : items) {
        const std::optional<float> value = get(item);
        if (!value)
            continue;
        if (!best || *value > *best || (std::isnan(*best) && !std::isnan(*value)))
            best = value;
    }
    return best;
}

}  // namespace

Snapshot clone_snapshot(const Snapshot& snapshot) {
    return snapshot;
}

HistorySample snapshot_to_sample(const Snapshot& s) {
    HistorySample out;
    out.t = s.timestamp;
    out.cpu = s.cpu.usage_percent;
    for (float core : s.cpu.per_core) {
        if (core > out.cpu_max_core)
            out.cpu_max_core = core;
    }
    out.mem = s.memory.usage_percent;
    if (s.memory.commit_used && s.memory.commit_limit && *s.memory.commit_limit != 0)
        out.commit = static_cast<float>(static_cast<double>(*s.memory.commit_used) * 100.0 /
                                        static_cast<double>(*s.memory.commit_limit));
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

Json cpu_status_to_json(const CpuStatus& cpu) {
    Json per_core = Json::array();
    for (float core : cpu.per_core)
        per_core.push_back(json::f32(core));
    Json out = Json::object();
    out["brand"] = cpu.brand;
    out["usagePercent"] = json::f32(cpu.usage_percent);
    out["perCore"] = std::move(per_core);
    out["currentMhz"] = json::optional_json(cpu.current_mhz, json::f64);
    out["baseMhz"] = json::optional_json(cpu.base_mhz);
    out["temperatureC"] = json::optional_json(cpu.temperature_c, json::f32);
    return out;
}

Json memory_status_to_json(const MemoryStatus& m) {
    Json out = Json::object();
    out["total"] = m.total;
    out["used"] = m.used;
    out["available"] = m.available;
    out["usagePercent"] = json::f32(m.usage_percent);
    out["commitUsed"] = json::optional_json(m.commit_used);
    out["commitLimit"] = json::optional_json(m.commit_limit);
    out["swapTotal"] = m.swap_total;
    out["swapUsed"] = m.swap_used;
    return out;
}

Json gpu_status_to_json(const GpuStatus& g) {
    Json out = Json::object();
    out["name"] = g.name;
    out["usagePercent"] = json::optional_json(g.usage_percent, json::f32);
    out["temperatureC"] = json::optional_json(g.temperature_c, json::f32);
    out["vramUsed"] = json::optional_json(g.vram_used);
    out["vramTotal"] = json::optional_json(g.vram_total);
    return out;
}

Json disk_status_to_json(const DiskStatus& d) {
    Json out = Json::object();
    out["name"] = d.name;
    out["mount"] = d.mount;
    out["kind"] = d.kind;
    out["fileSystem"] = d.file_system;
    out["total"] = d.total;
    out["available"] = d.available;
    out["readBps"] = json::f64(d.read_bps);
    out["writeBps"] = json::f64(d.write_bps);
    return out;
}

Json disk_io_to_json(const DiskIo& io) {
    Json out = Json::object();
    out["readBps"] = json::f64(io.read_bps);
    out["writeBps"] = json::f64(io.write_bps);
    out["busyPercent"] = json::optional_json(io.busy_percent, json::f64);
    return out;
}

Json network_status_to_json(const NetworkStatus& n) {
    Json interfaces = Json::array();
    for (const auto& rate : n.interfaces) {
        Json item = Json::object();
        item["name"] = rate.name;
        item["rxBps"] = json::f64(rate.rx_bps);
        item["txBps"] = json::f64(rate.tx_bps);
        interfaces.push_back(std::move(item));
    }
    Json out = Json::object();
    out["rxBps"] = json::f64(n.rx_bps);
    out["txBps"] = json::f64(n.tx_bps);
    out["interfaces"] = std::move(interfaces);
    return out;
}

Json thermal_zones_to_json(const std::vector<ThermalZone>& zones) {
    Json out = Json::array();
    for (const auto& zone : zones) {
        Json item = Json::object();
        item["label"] = zone.label;
        item["temperatureC"] = json::f32(zone.temperature_c);
        out.push_back(std::move(item));
    }
    return out;
}

Json top_processes_to_json(const std::vector<TopProcess>& processes) {
    Json out = Json::array();
    for (const auto& p : processes) {
        Json item = Json::object();
        item["pid"] = p.pid;
        item["name"] = p.name;
        item["cpuPercent"] = json::f32(p.cpu_percent);
        item["memoryBytes"] = p.memory_bytes;
        out.push_back(std::move(item));
    }
    return out;
}

Json snapshot_to_json(const Snapshot& s) {
    Json gpus = Json::array();
    for (const auto& gpu : s.gpus)
        gpus.push_back(gpu_status_to_json(gpu));
    Json disks = Json::array();
    for (const auto& disk : s.disks)
        disks.push_back(disk_status_to_json(disk));
    Json out = Json::object();
    out["timestamp"] = s.timestamp;
    out["cpu"] = cpu_status_to_json(s.cpu);
    out["memory"] = memory_status_to_json(s.memory);
    out["gpus"] = std::move(gpus);
    out["disks"] = std::move(disks);
    out["diskIo"] = disk_io_to_json(s.disk_io);
    out["network"] = network_status_to_json(s.network);
    out["pageReadsPerSec"] = json::optional_json(s.page_reads_per_sec, json::f64);
    out["thermalZones"] = thermal_zones_to_json(s.thermal_zones);
    out["uptimeSecs"] = s.uptime_secs;
    out["processCount"] = s.process_count;
    out["topCpu"] = top_processes_to_json(s.top_cpu);
    out["topMemory"] = top_processes_to_json(s.top_memory);
    return out;
}

Json history_sample_to_json(const HistorySample& h) {
    Json out = Json::object();
    out["t"] = h.t;
    out["cpu"] = json::f32(h.cpu);
    out["cpuMaxCore"] = json::f32(h.cpu_max_core);
    out["mem"] = json::f32(h.mem);
    out["commit"] = json::optional_json(h.commit, json::f32);
    out["gpu"] = json::optional_json(h.gpu, json::f32);
    out["diskBusy"] = json::optional_json(h.disk_busy, json::f32);
    out["diskRead"] = json::f64(h.disk_read);
    out["diskWrite"] = json::f64(h.disk_write);
    out["netRx"] = json::f64(h.net_rx);
    out["netTx"] = json::f64(h.net_tx);
    out["pageReads"] = json::optional_json(h.page_reads, json::f64);
    out["cpuTemp"] = json::optional_json(h.cpu_temp, json::f32);
    out["gpuTemp"] = json::optional_json(h.gpu_temp, json::f32);
    return out;
}

Json history_to_json(const std::vector<HistorySample>& samples) {
    Json out = Json::array();
    for (const auto& sample : samples)
        out.push_back(history_sample_to_json(sample));
    return out;
}

std::string snapshot_text(const Snapshot& snapshot) {
    return json::dump_compact(snapshot_to_json(snapshot));
}

}  // namespace veltra::monitoring
