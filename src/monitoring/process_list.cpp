/*
 * Turns process entries into JSON, either as a value tree or straight to compact text. The field
 * table below sets the keys for the tree, and a new member stays out of the JSON until it is
 * listed there.
 */
#include "monitoring/process_list.h"

#include "base/record_fields.h"

namespace veltra::monitoring {

using json::Json;

// Found through the namespace of `ProcessInfo`, the template argument of `json::Of`. The return
// type is deduced, so the table has to stand above the functions that write records.
constexpr auto record_fields(json::Of<ProcessInfo>) {
    using P = ProcessInfo;
    const std::tuple fields{
        json::required("pid", &P::pid),
        json::optional("parentPid", &P::parent_pid),
        json::required("name", &P::name),
        json::optional("exePath", &P::exe_path),
        json::required("cpuPercent", &P::cpu_percent),
        json::required("memoryBytes", &P::memory_bytes),
        json::required("virtualBytes", &P::virtual_bytes),
        json::required("diskReadBps", &P::disk_read_bps),
        json::required("diskWriteBps", &P::disk_write_bps),
        json::required("startTime", &P::start_time),
        json::optional("runTimeSecs", &P::run_time_secs),
        json::required("status", &P::status),
        json::required("ownedByCurrentUser", &P::owned_by_current_user),
    };
    return json::record<P>("ProcessInfo", fields);
}

Json process_info_to_json(const ProcessInfo& p) {
    return json::write_record(p);
}

// An empty list gives an empty array, not null.
Json process_list_to_json(const ProcessList& processes) {
    Json out = Json::array();
    for (const auto& process : processes)
        out.push_back(process_info_to_json(process));
    return out;
}

std::string process_list_text(const ProcessList& processes) {
    return json::compact_text(processes);
}

}  // namespace veltra::monitoring
