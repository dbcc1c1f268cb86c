#pragma once

// Journalled priority changes and the details of one process.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "recovery/journal.h"
#include "sys/priority_class.h"
#include "sys/process_access.h"

namespace veltra::processes {

// Records the change, makes it on the run of the process that the protection check saw, reads
// it back, and marks the entry applied or, on failure, rolledBack once the previous class is
// back (failed when it could not be put back). Answers the entry's id. `shown_start_time` as
// for check_process_protection.
Result<std::string> set_process_priority(const sys::ProcessAccess& access, recovery::RecoveryJournal& journal,
                                         std::uint32_t pid, sys::PriorityClass target,
                                         std::optional<std::string> group_id, bool temporary,
                                         std::optional<std::uint64_t> shown_start_time = {});

struct ProcessDetails {
    std::optional<sys::ProcessIdentity> identity;
    std::optional<std::string> protected_reason;
    std::optional<sys::PriorityClass> priority;
    std::optional<sys::ProcessMemory> memory;
    bool operator==(const ProcessDetails&) const = default;
};

// Never fails: what cannot be read is left out.
ProcessDetails read_process_details(const sys::ProcessAccess& access, std::uint32_t pid);

}  // namespace veltra::processes
