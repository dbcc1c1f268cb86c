#pragma once

// The undo of the process-bound journal kinds: priority changes, working-set limits and
// commit limits. Each acts only on the run of the process that the entry names.

#include "recovery/revert.h"
#include "sys/process_access.h"

namespace veltra::processes {

class ProcessUndoHandlers : public recovery::UndoHandlers {
  public:
    // The kinds this class does not handle go to `others`.
    explicit ProcessUndoHandlers(const sys::ProcessAccess& access,
                                 const recovery::UndoHandlers& others = recovery::default_undo_handlers())
        : m_access(access), m_others(others) {}

    Result<recovery::UndoResult> undo_startup_disabled(
        const recovery::JournalEntry& entry, const recovery::StartupDisabledChange& change) const override;
    // A restore that does not hold is an error, so the entry stays active and can be tried again.
    Result<recovery::UndoResult> undo_process_priority(
        const recovery::JournalEntry& entry, const recovery::ProcessPriorityChange& change) const override;
    Result<recovery::UndoResult> undo_working_set_limit(
        const recovery::JournalEntry& entry, const recovery::WorkingSetLimitChange& change) const override;
    Result<recovery::UndoResult> undo_commit_limit(const recovery::JournalEntry& entry,
                                                   const recovery::CommitLimitChange& change) const override;

  private:
    const sys::ProcessAccess& m_access;
    const recovery::UndoHandlers& m_others;
};

}  // namespace veltra::processes
