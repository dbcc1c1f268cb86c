#pragma once

// Undoing journalled changes: one entry, the kind-specific undo of a change, all active
// entries of a group, and every active entry. An undo never overwrites what somebody else
// changed after the system did.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "recovery/journal.h"
#include "recovery/journal_records.h"
#include "sys/system_access.h"

namespace veltra::recovery {

struct RevertOutcome {
    std::string entry_id;
    std::string description;
    JournalStatus status = JournalStatus::Reverted;
    std::string message;
    bool operator==(const RevertOutcome&) const = default;
};

// For a failed revert the outcome holds the entry's id and description, status `applied` (the
// entry is unchanged) and the error's text as message.
struct GroupRevertItem {
    bool failed = false;
    RevertOutcome outcome;
    bool operator==(const GroupRevertItem&) const = default;
};

struct RestoreAllResult {
    std::vector<RevertOutcome> reverted;
    std::vector<RevertOutcome> failed;
    bool operator==(const RestoreAllResult&) const = default;
};

// What an undo did: the status to store and its message.
struct UndoResult {
    JournalStatus status = JournalStatus::Reverted;
    std::string message;
    bool operator==(const UndoResult&) const = default;
};

// The undo of the kinds that need process access, the startup manager or the elevated
// helper. Each default answers the unsupported kind until its module provides one.
class UndoHandlers {
  public:
    virtual ~UndoHandlers() = default;
    virtual Result<UndoResult> undo_startup_disabled(const JournalEntry& entry,
                                                     const StartupDisabledChange& change) const;
    virtual Result<UndoResult> undo_process_priority(const JournalEntry& entry,
                                                     const ProcessPriorityChange& change) const;
    virtual Result<UndoResult> undo_working_set_limit(const JournalEntry& entry,
                                                      const WorkingSetLimitChange& change) const;
    virtual Result<UndoResult> undo_commit_limit(const JournalEntry& entry,
                                                 const CommitLimitChange& change) const;
};

// Handlers that answer Unsupported for every kind.
const UndoHandlers& default_undo_handlers();

// What reverting needs: the journal, the system-settings access and the other kinds' undo.
struct RevertContext {
    RecoveryJournal& journal;
    const sys::SystemAccess& system;
    const UndoHandlers& handlers = default_undo_handlers();
};

// Undoes the change of `entry` without touching its status. Settings items are handled last
// to first; a value is put back only where it still holds what was written.
Result<UndoResult> undo_change(const RevertContext& context, const JournalEntry& entry);

// Reverts one applied entry and stores the result. An undo error leaves the entry applied.
Result<RevertOutcome> revert_entry(const RevertContext& context, std::string_view entry_id);

// Reverts the applied entries of a group, newest first; every entry is tried.
std::vector<GroupRevertItem> revert_group(const RevertContext& context, std::string_view group_id);

// Reverts every applied entry, newest first, sorting the results into the two lists.
RestoreAllResult restore_all(const RevertContext& context);

}  // namespace veltra::recovery

namespace veltra::json {

// {entryId, description, status, message}
Json to_json(const recovery::RevertOutcome& outcome);
// {reverted, failed}
Json to_json(const recovery::RestoreAllResult& result);

}  // namespace veltra::json
