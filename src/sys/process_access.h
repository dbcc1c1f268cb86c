#pragma once

// The one interface through which the program identifies a running process, reads and sets
// its priority class, ends it, reads its memory counters and limits its memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "sys/priority_class.h"
#include "sys/working_set.h"

namespace veltra::sys {

// One run of one process. `start_time` is the creation time in 100 ns units since
// 1601-01-01 UTC; together with the pid it tells a reused pid from the process it once named.
struct ProcessIdentity {
    std::uint32_t pid = 0;
    std::optional<std::string> exe_path;
    std::string exe_name;
    std::uint64_t start_time = 0;
    std::optional<std::uint32_t> session_id;
    bool owned_by_current_user = false;
    bool is_critical = false;
    bool operator==(const ProcessIdentity&) const = default;
};

// Byte counts; ws_min and ws_max are 0 when unknown.
struct ProcessMemory {
    std::uint64_t working_set = 0;
    std::uint64_t peak_working_set = 0;
    std::uint64_t private_bytes = 0;
    std::uint32_t page_fault_count = 0;
    std::uint64_t ws_min = 0;
    std::uint64_t ws_max = 0;
    bool ws_hard_max_enabled = false;
    bool operator==(const ProcessMemory&) const = default;
};

// The operations stand in the order of the interface's slots. Every implementation may be
// called from several threads at once.
//
// Every operation that changes a process takes the start time its caller identified it by
// and re-checks it against the process it acts on, so a pid that was reused in between is
// never changed or ended: a process that is gone, or a pid that now names another process,
// answers `process_gone(pid)`.
class ProcessAccess {
  public:
    virtual ~ProcessAccess() = default;

    virtual Result<ProcessIdentity> process_identity(std::uint32_t pid) const = 0;
    virtual Result<PriorityClass> priority_class(std::uint32_t pid) const = 0;
    // Realtime is refused.
    virtual Result<> set_priority_class(std::uint32_t pid, std::uint64_t start_time,
                                        PriorityClass value) const = 0;
    virtual Result<> terminate_process(std::uint32_t pid, std::uint64_t start_time) const = 0;
    virtual Result<ProcessMemory> process_memory(std::uint32_t pid) const = 0;
    // Answers the state before the limit, which the journal keeps for the undo.
    virtual Result<sys::WorkingSetState> limit_working_set(std::uint32_t pid, std::uint64_t start_time,
                                                           std::uint64_t max_bytes) const = 0;
    virtual Result<> restore_working_set(std::uint32_t pid, std::uint64_t start_time,
                                         const sys::WorkingSetState& state) const = 0;
    // A second limit for the same run of a process only changes the limit.
    virtual Result<> set_commit_limit(std::uint32_t pid, std::uint64_t start_time,
                                      std::uint64_t max_bytes) const = 0;
    // False when no limit was held for this run of the process.
    virtual Result<bool> remove_commit_limit(std::uint32_t pid, std::uint64_t start_time) const = 0;
    // How many limits were released; never fails.
    virtual std::size_t remove_all_commit_limits() const = 0;
    virtual std::uint32_t current_process_id() const = 0;
};

// The refusals every implementation shares.
AppError process_gone(std::uint32_t pid);  // not found, "process {} is no longer running"
AppError system_process();                 // forbidden, "system process"
AppError process_access_denied();          // forbidden, "access denied - the process belongs ..."
AppError realtime_refused();               // forbidden, "Realtime priority is never set by Veltra"

}  // namespace veltra::sys

namespace veltra::json {

// The reply forms, keys in field order ("exePath", "wsHardMaxEnabled" ...); absent values are null.
Json to_json(const sys::ProcessIdentity& identity);
Json to_json(const sys::ProcessMemory& memory);

}  // namespace veltra::json
