#pragma once

// The user-visible history of what the system did, kept oldest first and rewritten whole to
// activity.json after every change: a clear or a prune at once, a recording a moment later
// by the history's own writer, so that a burst of them is written once.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace veltra::persistence {

enum class ActivityCategory : std::uint8_t {
    Optimizer,
    Cleanup,
    Startup,
    Tweak,
    PowerPlan,
    Memory,
    Process,
    Gaming,
    Analysis,
    Recovery,
    Update,
    Settings,
    System,
    Network,
};

enum class ActivityOutcome : std::uint8_t { Success, Partial, Failed, Info };

struct ActivityEntry {
    std::string id;
    UtcTime timestamp;
    ActivityCategory category = ActivityCategory::System;
    std::string title;
    std::string detail;
    ActivityOutcome outcome = ActivityOutcome::Info;
    std::vector<std::string> journal_ids;

    bool operator==(const ActivityEntry&) const = default;
};

inline constexpr std::string_view kActivityFileName = "activity.json";
// Recording trims the history to this many entries; loading keeps whatever the file holds.
inline constexpr std::size_t kMaxActivityEntries = 5000;
// How long the writer waits after a recording for more before it writes them all: a crash
// loses at most what was recorded this long before it (and during the write then under way).
inline constexpr std::chrono::milliseconds kActivityWriteDelay{250};

json::Json activity_entry_to_json(const ActivityEntry& entry);
// `journalIds` may be missing; every other key is required.
Result<ActivityEntry> activity_entry_from_json(const json::Json& value);
json::Json activity_to_json(const std::vector<ActivityEntry>& entries);
// The same as compact JSON text, written without building it.
std::string activity_list_text(const std::vector<ActivityEntry>& entries);
Result<std::vector<ActivityEntry>> activity_from_json(const json::Json& value);

// The stored history: empty when the file is missing or unreadable, and empty after moving
// a damaged file aside.
std::vector<ActivityEntry> load_activity(const std::filesystem::path& path);
// Io when the write fails, DataFormat when the entries cannot be serialised.
Result<> save_activity(const std::filesystem::path& path, const std::vector<ActivityEntry>& entries);

class ActivityLog;

// Appends, trims to kMaxActivityEntries and has the writer save it after kActivityWriteDelay
// (at once when no writer thread could be started). A failed save is logged ("Failed to save
// activity log: ...") and left for the next save to catch up; the caller always gets the new
// entry.
ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, ActivityOutcome outcome,
                              std::string title, std::string detail,
                              std::vector<std::string> journal_ids = {});
// A success without detail.
ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, std::string title);

// Newest first, at most `limit`, only `category` when one is given.
std::vector<ActivityEntry> list_activity(const ActivityLog& log, std::optional<ActivityCategory> category,
                                         std::size_t limit);

// Empties the history and saves it; on a failed save the history stays empty in memory.
Result<> clear_activity(ActivityLog& log);

// Removes the entries stamped before now minus `days` days (one exactly at the cut-off stays)
// and saves only when something went. Returns how many were removed; on a failed save they
// stay removed in memory and the error is returned for the caller to log.
Result<std::size_t> prune_activity_history(ActivityLog& log, std::uint32_t days);
Result<std::size_t> prune_activity_history(ActivityLog& log, std::uint32_t days, UtcTime now);

class ActivityLog {
  public:
    explicit ActivityLog(std::filesystem::path path, std::vector<ActivityEntry> entries = {},
                         std::chrono::milliseconds write_delay = kActivityWriteDelay);
    // Ends the writer and writes what it had not written yet; a failure is logged.
    ~ActivityLog();

    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // A copy of the whole history, oldest first.
    std::vector<ActivityEntry> entries() const;
    std::size_t size() const;

    // Writes now what was recorded and is not written yet, and answers that write's error;
    // nothing to write is a success.
    Result<> flush();

  private:
    friend ActivityEntry record_activity(ActivityLog&, ActivityCategory, ActivityOutcome, std::string,
                                         std::string, std::vector<std::string>);
    friend std::vector<ActivityEntry> list_activity(const ActivityLog&, std::optional<ActivityCategory>,
                                                    std::size_t);
    friend Result<> clear_activity(ActivityLog&);
    friend Result<std::size_t> prune_activity_history(ActivityLog&, std::uint32_t, UtcTime);

    // An entry never changes once listed, so a save holds on to the list's entries without
    // the data mutex. `text` is its text as it stands in the file, empty until first written;
    // only the holder of the save mutex touches it.
    struct Stored {
        ActivityEntry entry;
        std::string text;
    };

    // The caller holds the save mutex: writes the list as it stands now.
    Result<> save_copy();
    // The same, only when something changed since the last write that succeeded.
    Result<> save_if_changed();
    // The data mutex is held. Wakes the writer, started on first use; false when no writer
    // thread could be had.
    bool wake_writer();
    void write_in_background();

    const std::filesystem::path m_path;
    const std::chrono::milliseconds m_write_delay;
    // Held from the copy of the list to the end of its write, so saves never overlap and
    // the last file written is the last copy taken; readers and recordings wait only for the
    // data mutex.
    std::mutex m_save_mutex;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Stored>> m_stored;
    // Under the data mutex: the count of changes made, that of the last change written, and
    // that of the last change a write was tried for (the writer waits for a newer one).
    std::uint64_t m_changes = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_tried = 0;
    // Set under m_mutex: a stop token's wake-up can be lost by the MinGW thread library.
    bool m_stopping = false;
    std::condition_variable_any m_wake;
    // Last, so that it ends before what it uses goes.
    std::jthread m_writer;
};

}  // namespace veltra::persistence

namespace veltra::json {

template <>
struct EnumNames<persistence::ActivityCategory> {
    static constexpr std::array<std::string_view, 14> names{
        "optimizer", "cleanup",  "startup",  "tweak",  "powerPlan", "memory", "process",
        "gaming",    "analysis", "recovery", "update", "settings",  "system", "network"};
};
template <>
struct EnumNames<persistence::ActivityOutcome> {
    static constexpr std::array<std::string_view, 4> names{"success", "partial", "failed", "info"};
};

}  // namespace veltra::json
