#pragma once

// The running processes as the system-information reader reports them, one `ProcessInfo`
// each, for the process list of the Processes screen and the RAM Manager.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace veltra::monitoring {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent_pid;
    std::string name;
    std::optional<std::string> exe_path;
    // Share of the whole machine's processor time, 0 to 100; 0 when unknown.
    float cpu_percent = 0;
    std::uint64_t memory_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    // 0 when unknown.
    double disk_read_bps = 0;
    double disk_write_bps = 0;
    // Seconds since the Unix epoch; 0 when the reader has none.
    std::uint64_t start_time = 0;
    // None when the start time is 0 or the run time is not believable.
    std::optional<std::uint64_t> run_time_secs;
    // "Run" for a running process.
    std::string status;
    bool owned_by_current_user = false;
    bool operator==(const ProcessInfo&) const = default;
};

// One tick's list: replaced as a whole each tick and never edited while anyone but the
// monitor holds it, so readers share it without a lock.
using ProcessList = std::vector<ProcessInfo>;
using SharedProcessList = std::shared_ptr<const ProcessList>;

json::Json process_info_to_json(const ProcessInfo& process);
json::Json process_list_to_json(const ProcessList& processes);
// The same list as compact JSON text, written without building it.
std::string process_list_text(const ProcessList& processes);

}  // namespace veltra::monitoring
