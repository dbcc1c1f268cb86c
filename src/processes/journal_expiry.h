#pragma once

// Entries of process-bound changes (priority, working-set and commit limits) whose process
// instance has ended are marked expired, so they are no longer offered for undo.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "processes/priority_rules.h"
#include "recovery/journal.h"

namespace veltra::processes {

inline constexpr std::string_view kProcessExitedMessage = "The process has exited.";

// Unix seconds of a journal start time (100 ns units since 1601), as the process list gives it.
std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime);

// `running` holds (pid, start time in Unix seconds) of every process now running. An applied
// process entry whose instance is not among them becomes expired; a reused pid does not keep
// an entry alive. One save for the whole pass; answers how many expired.
Result<std::size_t> expire_ended_process_entries(recovery::RecoveryJournal& journal,
                                                 std::span<const HandledProcess> running);

}  // namespace veltra::processes
