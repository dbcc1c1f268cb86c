#include "monitoring/process_list.h"

namespace veltra::monitoring {

using json::Json;

Json process_info_to_json(const ProcessInfo& p) {
    Json out = Json::object();
    out["pid"] = p.pid;
    out["parentPid"] = json::optional_json(p.parent_pid, [](std::uint32_t v) { return Json(v); });
    out["name"] = p.name;
    out["exePath"] = json::optional_json(p.exe_path);
    out["cpuPercent"] = json::f32(p.cpu_percent);
    out["memoryBytes"] = p.memory_bytes;
    out["virtualBytes"] = p.virtual_bytes;
    out["diskReadBps"] = json::f64(p.disk_read_bps);
    out["diskWriteBps"] = json::f64(p.disk_write_bps);
    out["startTime"] = p.start_time;
    out["runTimeSecs"] = json::optional_json(p.run_time_secs, [](std::uint64_t v) { return Json(v); });
    out["status"] = p.status;
    out["ownedByCurrentUser"] = p.owned_by_current_user;
    return out;
}

Json process_list_to_json(const ProcessList& processes) {
    Json out = Json::array();
    for (const auto& process : processes)
        out.push_back(process_info_to_json(process));
    return out;
}

}  // namespace veltra::monitoring
