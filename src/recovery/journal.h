#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "recovery/change_locks.h"
#include "recovery/journal_records.h"

namespace veltra::recovery {

// The record of every change made to the system, saved before the change is made. Holds its
// file's path and the entries, oldest first. Readers wait only for a copy: a save copies the
// entries under the data mutex and writes them under the save mutex, never while a change is
// made or undone. Hands out copies only.
class RecoveryJournal {
  public:
    RecoveryJournal(std::filesystem::path path, std::vector<JournalEntry> entries = {});

    // Reads `recovery-journal.json`. A missing file is an empty journal. When some entries
    // cannot be read, the file is set aside whole (".corrupt-") and the readable entries are
    // kept, so no undo record of a good entry is lost.
    static std::shared_ptr<RecoveryJournal> load(const std::filesystem::path& path);
    // The same entries, for a caller that builds the journal itself.
    static std::vector<JournalEntry> load_entries(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return m_path; }

    // Appends a pending entry and saves. When the save fails the entry is dropped again and
    // the caller must not make the change.
    Result<std::string> record_journal_change(std::string description, Change change,
                                              std::optional<std::string> group_id, bool temporary);
    // Sets status and message (the message replaces the old one, none clears it) and saves.
    // A failed save keeps the new status in memory.
    Result<> set_entry_status(std::string_view id, JournalStatus status, std::optional<std::string> message);
    // Sets status and message of every applied entry that `select` picks, then saves once
    // (nothing is saved when none is picked). Answers how many were set; a failed save keeps
    // them set in memory.
    Result<std::size_t> set_applied_entries_status(const std::function<bool(const JournalEntry&)>& select,
                                                   JournalStatus status, const std::string& message);
    // Replaces the change of an entry, leaving status and message, and saves.
    Result<> replace_entry_change(std::string_view id, Change change);

    std::vector<JournalEntry> list_entries_with_status(JournalStatus status) const;
    std::vector<JournalEntry> entries_in_group(std::string_view group_id) const;
    std::optional<JournalEntry> find_entry(std::string_view id) const;
    // The newest applied settings entry made by this tweak.
    std::optional<JournalEntry> find_active_tweak_entry(std::string_view tweak_id) const;
    // The ids of those entries for every tweak at once, keyed by tweak id, in one pass over the
    // journal: a listing of all tweaks looks each up here instead of scanning once per tweak.
    std::map<std::string, std::string, std::less<>> active_tweak_entry_ids() const;
    std::vector<JournalEntry> entries() const;

    // Held on what one read-record-write of the system changes (an apply, a revert, a
    // verification, a batch of them), so that two changes of one value cannot interleave and
    // lose each other's undo data. Taken again by the same thread inside a batch. Never taken
    // inside the journal's own lock.
    ChangeLocks::Hold hold_changes(std::vector<ChangeKey> keys) const {
        return m_changes.hold(std::move(keys));
    }

  private:
    std::vector<JournalEntry>::iterator find_locked(std::string_view id);

    // Under the save mutex: writes the file from the entries' texts, writing again those of
    // changed entries first. `added`, when given, is the text of one more entry at the end.
    Result<> save_copy(std::string_view added = {});
    // Under the data mutex: the entry's text is stale after a change.
    void mark_changed(std::vector<JournalEntry>::iterator entry);

    std::filesystem::path m_path;
    // Held from the copy to the end of its write, so the last file written is the last copy.
    std::mutex m_save_mutex;
    mutable std::mutex m_mutex;
    mutable ChangeLocks m_changes;
    std::vector<JournalEntry> m_entries;
    // Beside each entry, its text as it stands in the file (empty until first written, or
    // after a change). Only the holder of the save mutex reads or writes these, and only it
    // changes m_entries, so a save reads both without the data mutex.
    std::vector<std::string> m_texts;
};

// Writes the whole list in the store layout through write_atomic.
Result<> save_journal(const std::filesystem::path& path, const std::vector<JournalEntry>& entries);

// An error as stored in an entry's message: its display text.
std::string error_text(const AppError& error);

// Drops finished entries last updated more than 60 days before `now`, then the oldest
// finished ones while more than 3000 remain. Pending and applied entries always stay.
void prune_journal_entries(std::vector<JournalEntry>& entries, UtcTime now);

inline bool is_finished(JournalStatus status) {
    return status != JournalStatus::Pending && status != JournalStatus::Applied;
}

}  // namespace veltra::recovery
