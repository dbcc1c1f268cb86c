#include "sys/process_access.h"

#include <fmt/format.h>

namespace veltra::sys {

AppError process_gone(std::uint32_t pid) {
    return AppError::not_found(fmt::format("process {} is no longer running", pid));
}

AppError system_process() {
    return AppError::forbidden("system process");
}

AppError process_access_denied() {
    return AppError::forbidden("access denied - the process belongs to the system or another user");
}

AppError realtime_refused() {
    return AppError::forbidden("Realtime priority is never set by Veltra");
}

}  // namespace veltra::sys

namespace veltra::json {

Json to_json(const sys::ProcessIdentity& identity) {
    Json out = Json::object();
    out["pid"] = identity.pid;
    out["exePath"] = optional_json(identity.exe_path);
    out["exeName"] = identity.exe_name;
    out["startTime"] = identity.start_time;
    out["sessionId"] = optional_json(identity.session_id, [](std::uint32_t id) { return Json(id); });
    out["ownedByCurrentUser"] = identity.owned_by_current_user;
    out["isCritical"] = identity.is_critical;
    return out;
}

Json to_json(const sys::ProcessMemory& memory) {
    Json out = Json::object();
    out["workingSet"] = memory.working_set;
    out["peakWorkingSet"] = memory.peak_working_set;
    out["privateBytes"] = memory.private_bytes;
    out["pageFaultCount"] = memory.page_fault_count;
    out["wsMin"] = memory.ws_min;
    out["wsMax"] = memory.ws_max;
    out["wsHardMaxEnabled"] = memory.ws_hard_max_enabled;
    return out;
}

}  // namespace veltra::json
