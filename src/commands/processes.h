#pragma once

// The process group: the process list, one process's details, its folder, its priority,
// ending it, and the memory limits. The blocking bodies are exposed for the other command
// groups that share them (`open_in_explorer`) and for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "processes/memory_limits.h"
#include "processes/priority.h"
#include "sys/priority_class.h"

namespace veltra::commands {

Result<> register_process_commands(Dispatcher& dispatcher);

// The reply of `process_details`; unknown parts are null.
json::Json process_details_json(const processes::ProcessDetails& details);

// `start_time` (Unix seconds, as the process list shows it) names the run the user acted on;
// without it the pid alone does.

// Answers the ended executable's name. Records "Ended {exe}" or "End process {pid}".
Result<std::string> process_terminate_blocking(const Services& services, std::uint32_t pid, bool confirmed,
                                               std::optional<std::uint64_t> start_time = {});

// Answers the journal entry's id. Records "Set {name} priority to {label}".
Result<std::string> process_set_priority_blocking(const Services& services, std::uint32_t pid,
                                                  sys::PriorityClass priority,
                                                  std::optional<std::uint64_t> start_time = {});

struct MemoryLimitRequest {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> start_time;
    processes::MemoryLimitKind kind = processes::MemoryLimitKind::WorkingSet;
    std::uint64_t max_mb = 0;
    bool acknowledged = false;
};

// Answers the journal entry's id; bounded by the total physical memory of the monitor's
// latest snapshot.
Result<std::string> memory_limit_apply_blocking(const Services& services, const MemoryLimitRequest& request);
// The same with the total physical memory in bytes given: none is "memory information is not
// available yet", the one refusal that records nothing.
Result<std::string> memory_limit_apply_with_total(const Services& services,
                                                  std::optional<std::uint64_t> total_memory,
                                                  const MemoryLimitRequest& request);

Result<> process_open_location_blocking(const Services& services, std::uint32_t pid);

// A Windows Settings page ("ms-settings:..."); the Windows-error kind "could not open
// Settings: {}" when it cannot be started.
Result<> open_in_explorer(const Services& services, std::string_view uri);
// "ms-settings:display-advanced".
Result<> open_display_settings_blocking(const Services& services);

}  // namespace veltra::commands
