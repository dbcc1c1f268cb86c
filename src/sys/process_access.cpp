#include "sys/process_access.h"

#include <fmt/format.h>

#include "base/record_fields.h"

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

constexpr auto record_fields(json::Of<ProcessIdentity>) {
    using P = ProcessIdentity;
    const std::tuple fields{
        json::required("pid", &P::pid),
        json::optional("exePath", &P::exe_path),
        json::required("exeName", &P::exe_name),
        json::required("startTime", &P::start_time),
        json::optional("sessionId", &P::session_id),
        json::required("ownedByCurrentUser", &P::owned_by_current_user),
        json::required("isCritical", &P::is_critical),
    };
    return json::record<P>("ProcessIdentity", fields);
}

constexpr auto record_fields(json::Of<ProcessMemory>) {
    using M = ProcessMemory;
    const std::tuple fields{
        json::required("workingSet", &M::working_set),
        json::required("peakWorkingSet", &M::peak_working_set),
        json::required("privateBytes", &M::private_bytes),
        json::required("pageFaultCount", &M::page_fault_count),
        json::required("wsMin", &M::ws_min),
        json::required("wsMax", &M::ws_max),
        json::required("wsHardMaxEnabled", &M::ws_hard_max_enabled),
    };
    return json::record<M>("ProcessMemory", fields);
}

}  // namespace veltra::sys

namespace veltra::json {

Json to_json(const sys::ProcessIdentity& identity) {
    return write_record(identity);
}

Json to_json(const sys::ProcessMemory& memory) {
    return write_record(memory);
}

}  // namespace veltra::json
