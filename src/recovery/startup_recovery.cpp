/*
 * Settles the recovery journal once after the previous run and turns the outcome into a report, an
 * activity text and JSON. Recovery makes three passes: interrupted (Pending) entries first, then
 * temporary changes that are still applied, then process-bound changes whose process may be gone.
 * Each pass asks the journal for its list anew, so it sees the statuses stored by the pass before
 * it, which is why their order matters. The passes only add to the report; whether there is
 * anything worth telling the user is decided afterwards from its lists.
 */
#include "recovery/startup_recovery.h"

#include <fmt/format.h>

namespace veltra::recovery {

namespace {

// Both paths are relative to the local-machine hive. A backup taken from the 32-bit view must be
// looked up under WOW6432Node, or the check would look at a different key from the one that was
// changed.
constexpr std::string_view kMachineRunPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kMachineRunPathWow64 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

// The separator goes only between parts: "a" and "b" with "; " give "a; b", one part stays bare
// and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// How an interrupted entry is settled: the status and its text, or the error that stopped it.
Result<UndoResult> resolve_pending(const StartupRecoveryContext& context, const JournalEntry& entry) {
    // A startup entry leaves a visible trace, so the system itself shows how far the interrupted
    // change got. These checks come before the general undo, which would otherwise also take back
    // a change that had completed.
    if (const auto* startup = std::get_if<StartupDisabledChange>(&entry.change)) {
        if (const auto* machine = std::get_if<MachineStartupBackup>(&startup->backup)) {
            auto path = machine->view == sys::RegView::Wow64 ? kMachineRunPathWow64 : kMachineRunPath;
            auto value =
                context.revert.system.read_registry_value(sys::RegHive::LocalMachine, path, machine->name);
            // Disabling removes the value from the Run key, so a value that is still there means
            // the crash came first.
            if (value && *value)
                return UndoResult{JournalStatus::RolledBack, "The change had not been made."};
            return UndoResult{JournalStatus::Applied, "The change had completed."};
        }
        if (const auto* file = std::get_if<FileStartupBackup>(&startup->backup)) {
            // The place of the shortcut decides the case. Still at its original path: nothing was
            // moved and nothing needs undoing. Only at its stored path: it was moved and is put
            // back below.
            if (context.path_exists(file->original_path))
                return UndoResult{JournalStatus::RolledBack, "The change had not been made."};
            // With neither file present there is nothing to restore from. The error makes the
            // caller store the entry as Failed and add a warning.
            if (!context.path_exists(file->stored_path))
                return fail(AppError::not_found("startup shortcut backup"));
            // An undo error goes straight back to the caller through TRY. After a success the
            // entry is settled with the fixed text below, not with the undo's own message.
            TRY(undo_change(context.revert, entry));
            return UndoResult{JournalStatus::RolledBack, "Shortcut restored."};
        }
    }
    // Reached by the other change kinds and by startup entries whose backup is neither of the two
    // types above.
    auto undone = TRY(undo_change(context.revert, entry));
    // Reverted is turned into RolledBack, the status the caller looks for when it lists
    // interrupted changes. A different status from the undo is kept as it is.
    if (undone.status == JournalStatus::Reverted)
        undone.status = JournalStatus::RolledBack;
    return undone;
}

// Windows reuses process ids, so the pid alone does not identify a process; the start time tells a
// later process with the same pid apart. The name serves only the warning text.
struct ProcessKey {
    std::uint32_t pid;
    std::uint64_t start_time;
    std::string exe_name;
};

// The process a process-bound change belongs to; nothing for the other kinds.
std::optional<ProcessKey> process_key(const Change& change) {
    // The `if constexpr` is needed because the visitor is compiled for every alternative of the
    // variant, and the fields read here need not exist in the others.
    return std::visit(
        [](const auto& c) -> std::optional<ProcessKey> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ProcessPriorityChange> ||
                          std::is_same_v<T, WorkingSetLimitChange> || std::is_same_v<T, CommitLimitChange>)
                return ProcessKey{c.pid, c.start_time, c.exe_name};
            else
                return std::nullopt;
        },
        change);
}

}  // namespace

RecoveryReport recover_at_startup(const StartupRecoveryContext& context) {
    RecoveryReport report;
    report.ran_at = utc_now();
    RecoveryJournal& journal = context.revert.journal;

    // Runs before the journal passes. The test matters because calling an empty std::function
    // throws.
    if (context.recover_game_session)
        report.gaming_session_recovered = context.recover_game_session();

    // Status saves here are best effort: a failed save is caught up by the next one.
    for (const auto& entry : journal.list_entries_with_status(JournalStatus::Pending)) {
        // An error here settles just this entry; the loop goes on with the next one.
        auto resolved = resolve_pending(context, entry);
        if (resolved) {
            (void)journal.set_entry_status(
                entry.id, resolved->status,
                fmt::format("Recovered after unexpected shutdown. {}", resolved->message));
            // An entry that resolved to Applied is not listed as rolled back. It keeps that status
            // and can be picked up by the passes below.
            if (resolved->status == JournalStatus::RolledBack)
                report.interrupted_changes_rolled_back.push_back(entry.description);
        } else {
            const std::string text = error_text(resolved.error());
            (void)journal.set_entry_status(entry.id, JournalStatus::Failed,
                                           fmt::format("Automatic recovery failed: {}", text));
            report.warnings.push_back(fmt::format("Could not roll back \"{}\": {}", entry.description, text));
        }
    }

    // Queried after the first pass, so an interrupted change just found to have completed is
    // reverted here if it is temporary.
    for (const auto& entry : journal.list_entries_with_status(JournalStatus::Applied)) {
        if (!entry.temporary)
            continue;
        // revert_entry stores the new status itself, so only the report is filled here. After an
        // undo error the entry stays applied, so a later start finds it again.
        auto outcome = revert_entry(context.revert, entry.id);
        if (outcome)
            report.temporary_changes_restored.push_back(
                fmt::format("{}: {}", outcome->description, outcome->message));
        else
            report.warnings.push_back(
                fmt::format("Could not restore \"{}\": {}", entry.description, error_text(outcome.error())));
    }

    for (const auto& entry : journal.list_entries_with_status(JournalStatus::Applied)) {
        auto key = process_key(entry.change);
        if (!key)
            continue;
        auto identity = context.processes.process_identity(key->pid);
        // For example, an entry for pid 4120 with start time 100 expires when pid 4120 now has
        // start time 250: that is another process, and the change went away with the first one.
        if (!identity || identity->start_time != key->start_time) {
            (void)journal.set_entry_status(entry.id, JournalStatus::Expired, "The process has exited.");
            report.expired.push_back(entry.description);
        } else if (std::holds_alternative<CommitLimitChange>(entry.change)) {
            (void)journal.set_entry_status(entry.id, JournalStatus::Expired,
                                           "Veltra restarted; the limit stays until the application exits.");
            // The process still runs, yet the entry is expired because this run cannot undo the
            // limit. Priority and working-set entries of a running process reach neither branch
            // and stay applied.
            report.warnings.push_back(fmt::format(
                "The committed-memory limit on {} stays active until {} is closed (Windows does not "
                "allow a restarted Veltra to remove it).",
                key->exe_name, key->exe_name));
        }
    }
    return report;
}

// Expired entries alone produce no activity: a report with two expired entries and nothing else
// answers nullopt. A warning or a recovered game session is enough to produce one.
std::optional<RecoveryActivity> recovery_activity(const RecoveryReport& report) {
    if (report.interrupted_changes_rolled_back.empty() && report.temporary_changes_restored.empty() &&
        report.warnings.empty() && !report.gaming_session_recovered)
        return std::nullopt;
    RecoveryActivity activity;
    activity.partial = !report.warnings.empty();
    activity.title = "Recovered after an unexpected shutdown";
    // Two rollbacks, one restore and the warnings "a" and "b" give "2 interrupted change(s) rolled
    // back, 1 temporary change(s) restored. Warnings: a; b".
    activity.detail = fmt::format(
        "{} interrupted change(s) rolled back, {} temporary change(s) restored{}",
        report.interrupted_changes_rolled_back.size(), report.temporary_changes_restored.size(),
        report.warnings.empty() ? std::string() : fmt::format(". Warnings: {}", join(report.warnings, "; ")));
    return activity;
}

}  // namespace veltra::recovery

namespace veltra::json {

Json to_json(const recovery::RecoveryReport& report) {
    Json out = Json::object();
    out["ranAt"] = time_json(report.ran_at);
    out["interruptedChangesRolledBack"] = report.interrupted_changes_rolled_back;
    out["temporaryChangesRestored"] = report.temporary_changes_restored;
    out["expired"] = report.expired;
    out["warnings"] = report.warnings;
    out["gamingSessionRecovered"] = optional_json(report.gaming_session_recovered);
    return out;
}

}  // namespace veltra::json
