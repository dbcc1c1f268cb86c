/*
 * Changes the priority class of a process under the journal's protection and gathers what can be
 * read about one process. A change runs through fixed stages: refusals that leave no trace, a
 * journal entry, the change with a read-back, then a final status for the entry. When the change
 * fails, the previous class is put back before the status is chosen, and the caller still receives
 * the first error.
 */
#include "processes/priority.h"

#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "processes/protection.h"

namespace veltra::processes {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("veltra_lib::processes");
    return l;
}

using recovery::JournalStatus;
using sys::priority_class_label;
using sys::PriorityClass;

// Sets the class and reads it back; any difference is a failure.
Result<> set_and_verify(const sys::ProcessAccess& access, std::uint32_t pid, std::uint64_t start_time,
                        PriorityClass target) {
    // The start time goes along with the pid, so the request names one run of the process rather
    // than whatever holds the pid now.
    TRY(access.set_priority_class(pid, start_time, target));
    const auto now = TRY(access.priority_class(pid));
    // A set call that reports success is not taken as proof; the class that was read back decides.
    if (now != target)
        return fail(AppError::os(fmt::format("priority is {} after the change", priority_class_label(now))));
    return {};
}

}  // namespace

Result<std::string> set_process_priority(const sys::ProcessAccess& access, recovery::RecoveryJournal& journal,
                                         std::uint32_t pid, PriorityClass target,
                                         std::optional<std::string> group_id, bool temporary,
                                         std::optional<std::uint64_t> shown_start_time) {
    // Tested first, so a refused request neither touches the process nor adds a journal entry.
    if (target == PriorityClass::Realtime)
        return fail(AppError::forbidden(
            "Realtime priority can make Windows unresponsive and is never set by Veltra"));
    const auto identity = TRY(check_process_protection(access, pid, shown_start_time));
    // This reading becomes the value to return to, both in the fallback below and in a later undo,
    // so it has to be taken before the change.
    const auto original = TRY(access.priority_class(pid));
    // Nothing would change, so no entry is made; an entry here would offer an undo that does
    // nothing.
    if (original == target)
        return fail(AppError::conflict(fmt::format("{} already runs at {} priority", identity.exe_name,
                                                   priority_class_label(original))));

    // The entry is written before the process is touched. If recording fails, TRY returns at once
    // and the priority stays as it was.
    const auto id = TRY(journal.record_journal_change(
        fmt::format("Set {} priority to {}", identity.exe_name, priority_class_label(target)),
        recovery::ProcessPriorityChange{.pid = pid,
                                        .start_time = identity.start_time,
                                        .exe_name = identity.exe_name,
                                        .original = original,
                                        .applied = target},
        std::move(group_id), temporary));

    // Every act names the run the check saw, so a pid reused meanwhile is never touched.
    auto changed = set_and_verify(access, pid, identity.start_time, target);
    if (changed) {
        TRY(journal.set_entry_status(id, JournalStatus::Applied, std::nullopt));
        return id;
    }

    const AppError error = std::move(changed).error();
    // Tried even when the set call itself failed, because the failure may have come from the
    // read-back, after the class had already changed.
    auto restored = access.set_priority_class(pid, identity.start_time, original);
    // A process that is gone keeps nothing of the change.
    JournalStatus status = JournalStatus::RolledBack;
    std::string message = recovery::error_text(error);
    // Two outcomes count as rolled back: the old class was set again, or the process was not
    // found. Another restore error makes the entry failed, and its message then joins both errors,
    // the original one first.
    if (!restored && restored.error().kind() != ErrorKind::NotFound) {
        status = JournalStatus::Failed;
        message = fmt::format("{}; {} priority could not be set again: {}", message,
                              priority_class_label(original), recovery::error_text(restored.error()));
    }
    logger()->warn("Priority change of {} (pid {}) failed: {}", identity.exe_name, pid, message);
    TRY(journal.set_entry_status(id, status, std::move(message)));
    // The error of the change is returned, not that of the restore, which goes to the log and the
    // entry's message.
    return fail(error);
}

ProcessDetails read_process_details(const sys::ProcessAccess& access, std::uint32_t pid) {
    ProcessDetails details;
    if (auto identity = access.process_identity(pid)) {
        // The reason is worked out before the identity is moved into the result, since the move
        // leaves the source without usable contents.
        if (auto reason = protection_reason(*identity, own_process(access)))
            details.protected_reason = std::string(*reason);
        details.identity = std::move(*identity);
    } else {
        details.protected_reason = "Access denied - owned by the system or another user";
    }
    // Each reading stands alone: a failure leaves its own field empty and does not stop the next
    // one.
    if (auto priority = access.priority_class(pid))
        details.priority = *priority;
    if (auto memory = access.process_memory(pid))
        details.memory = *memory;
    return details;
}

}  // namespace veltra::processes
