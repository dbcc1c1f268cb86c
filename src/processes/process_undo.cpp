/*
 * Undoes priority changes, working-set limits and commit limits on processes. Every handler first
 * checks that the pid still belongs to the run recorded in the entry, then acts, and answers with
 * the entry's new status and a message. A run that has ended gives Expired, a finished undo gives
 * Reverted, and an error is passed on without a new status.
 */
#include "processes/process_undo.h"

#include <optional>

#include <fmt/format.h>

namespace veltra::processes {

namespace {

using recovery::JournalStatus;
using recovery::UndoResult;
using sys::priority_class_label;

// The run the entry names, or none when it has ended (its pid may name another process now).
// Errors other than "gone" are returned: they say nothing about whether the process runs.
Result<std::optional<sys::ProcessIdentity>> same_process(const sys::ProcessAccess& access, std::uint32_t pid,
                                                         std::uint64_t start_time) {
    auto identity = access.process_identity(pid);
    if (!identity) {
        // Not found is an answer, the empty optional, rather than an error. Other errors, such as
        // denied access, must not be read as an exit, or the entry would expire while its change
        // is still in force.
        if (identity.error().kind() == ErrorKind::NotFound)
            return std::optional<sys::ProcessIdentity>{};
        return fail(std::move(identity).error());
    }
    // A different start time means that the pid was given to a new process. Acting on it would
    // alter a process that the entry never touched.
    if (identity->start_time != start_time)
        return std::optional<sys::ProcessIdentity>{};
    return std::optional<sys::ProcessIdentity>(std::move(*identity));
}

Result<UndoResult> undo_process_priority(const sys::ProcessAccess& access,
                                         const recovery::ProcessPriorityChange& change) {
    const auto process = TRY(same_process(access, change.pid, change.start_time));
    if (!process)
        return UndoResult{JournalStatus::Expired, "The process has exited."};
    const auto current = TRY(access.priority_class(change.pid));
    // Compared with the class the entry applied, not with the original. If the entry went from
    // Normal to High and the process now runs at Idle, someone chose Idle later, so it stays. The
    // entry still counts as reverted, since nothing of its own change remains.
    if (current != change.applied)
        return UndoResult{JournalStatus::Reverted,
                          fmt::format("{} priority was changed by something else ({}); left as is.",
                                      process->exe_name, priority_class_label(current))};
    // The start time is passed again because the process may end, and its pid be reused, after the
    // check above.
    TRY(access.set_priority_class(change.pid, change.start_time, change.original));
    const auto back = TRY(access.priority_class(change.pid));
    // Read back as when the change was made: a restore that did not take effect must not be
    // reported as done.
    if (back != change.original)
        return fail(AppError::os("priority could not be restored"));
    return UndoResult{JournalStatus::Reverted,
                      fmt::format("Restored {} priority", priority_class_label(change.original))};
}

Result<UndoResult> undo_working_set_limit(const sys::ProcessAccess& access,
                                          const recovery::WorkingSetLimitChange& change) {
    const auto process = TRY(same_process(access, change.pid, change.start_time));
    if (!process)
        return UndoResult{JournalStatus::Expired, fmt::format("{} has exited", change.exe_name)};
    // Puts back the recorded previous working-set settings rather than simply lifting the limit,
    // so bounds that were there before return.
    TRY(access.restore_working_set(change.pid, change.start_time, change.previous));
    return UndoResult{JournalStatus::Reverted,
                      fmt::format("Removed working-set limit from {}", change.exe_name)};
}

Result<UndoResult> undo_commit_limit(const sys::ProcessAccess& access,
                                     const recovery::CommitLimitChange& change) {
    const auto process = TRY(same_process(access, change.pid, change.start_time));
    if (!process)
        return UndoResult{JournalStatus::Expired, fmt::format("{} has exited", change.exe_name)};
    // Three outcomes: an error leaves through TRY, true means the limit was removed, and false
    // means it can no longer be removed from here. The last gives Expired although the process
    // still runs, because trying again would not help.
    if (TRY(access.remove_commit_limit(change.pid, change.start_time)))
        return UndoResult{JournalStatus::Reverted,
                          fmt::format("Removed committed-memory limit from {}", change.exe_name)};
    return UndoResult{
        JournalStatus::Expired,
        fmt::format("Veltra was restarted since this limit was set, so Windows no longer lets it "
                    "change the limit. The limit on {} ends when you close {}.",
                    change.exe_name, change.exe_name)};
}

}  // namespace

// The handlers capture the access object by reference and run later, whenever an entry of their
// kind is undone. Registration itself touches no process.
void register_process_undo(recovery::UndoHandlers& handlers, const sys::ProcessAccess& access) {
    handlers.register_handler<recovery::ProcessPriorityChange>(
        [&access](const recovery::JournalEntry&, const recovery::ProcessPriorityChange& change) {
            return undo_process_priority(access, change);
        });
    handlers.register_handler<recovery::WorkingSetLimitChange>(
        [&access](const recovery::JournalEntry&, const recovery::WorkingSetLimitChange& change) {
            return undo_working_set_limit(access, change);
        });
    handlers.register_handler<recovery::CommitLimitChange>(
        [&access](const recovery::JournalEntry&, const recovery::CommitLimitChange& change) {
            return undo_commit_limit(access, change);
        });
}

}  // namespace veltra::processes
