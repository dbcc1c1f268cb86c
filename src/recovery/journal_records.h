#pragma once

// The records of `recovery-journal.json`: one entry per system change, with what is needed
// to undo it. The journal listing reply carries the same records in the compact layout.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "sys/priority_class.h"
#include "sys/setting_types.h"
#include "sys/working_set.h"

namespace veltra::recovery {

// Pending, then Applied (active); the other four are finished and never change again.
enum class JournalStatus : std::uint8_t { Pending, Applied, Reverted, RolledBack, Failed, Expired };

// "Pending", "RolledBack" ... as shown in messages.
std::string_view journal_status_display_name(JournalStatus status);

// --- which feature made a settings change -------------------------------------------------

// A catalogue tweak by its dotted identifier.
struct TweakSource {
    std::string id;
    bool operator==(const TweakSource&) const = default;
};
// The switch of the active power plan.
struct PowerPlanSource {
    bool operator==(const PowerPlanSource&) const = default;
};
// The graphics preference that a game session set for the executable at this full path.
struct GpuPreferenceSource {
    std::string exe_path;
    bool operator==(const GpuPreferenceSource&) const = default;
};

using ChangeSource = std::variant<TweakSource, PowerPlanSource, GpuPreferenceSource>;

enum class ChangeSourceType : std::uint8_t { Tweak, PowerPlan, GpuPreference };

inline ChangeSourceType change_source_type(const ChangeSource& source) {
    return static_cast<ChangeSourceType>(source.index());
}

// One setting of a settings change: its value before and the value written.
struct BackupItem {
    sys::SettingTarget target;
    sys::SettingValue previous;
    sys::SettingValue applied;
    bool operator==(const BackupItem&) const = default;
};

// --- what a disabled startup entry needs to be restored -----------------------------------

// A deleted Run value, written back whole.
struct RegistryStartupBackup {
    sys::RegHive hive = sys::RegHive::CurrentUser;
    std::string path;
    std::string name;
    sys::RegValue value;
    bool operator==(const RegistryStartupBackup&) const = default;
};
// A Startup-folder file moved into the "disabled-startup" folder.
struct FileStartupBackup {
    std::string original_path;
    std::string stored_path;
    bool operator==(const FileStartupBackup&) const = default;
};
// A machine-wide Run value kept by the elevated helper.
struct MachineStartupBackup {
    sys::RegView view = sys::RegView::Native;
    std::string name;
    bool operator==(const MachineStartupBackup&) const = default;
};

using StartupBackup = std::variant<RegistryStartupBackup, FileStartupBackup, MachineStartupBackup>;

enum class StartupBackupType : std::uint8_t { Registry, File, Machine };

inline StartupBackupType startup_backup_type(const StartupBackup& backup) {
    return static_cast<StartupBackupType>(backup.index());
}

// --- the change itself --------------------------------------------------------------------

// Items stand in the order the settings were written.
struct SettingsChange {
    ChangeSource source;
    std::vector<BackupItem> items;
    bool operator==(const SettingsChange&) const = default;
};
struct StartupDisabledChange {
    StartupBackup backup;
    bool operator==(const StartupDisabledChange&) const = default;
};
// Process-bound changes: (pid, start_time) identifies one run of one process; start_time is
// the creation time in 100 ns units since 1601-01-01 UTC.
struct ProcessPriorityChange {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    std::string exe_name;
    sys::PriorityClass original = sys::PriorityClass::Normal;
    sys::PriorityClass applied = sys::PriorityClass::Normal;
    bool operator==(const ProcessPriorityChange&) const = default;
};
struct WorkingSetLimitChange {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    std::string exe_name;
    std::uint64_t max_bytes = 0;
    sys::WorkingSetState previous;
    bool operator==(const WorkingSetLimitChange&) const = default;
};
struct CommitLimitChange {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    std::string exe_name;
    std::uint64_t max_bytes = 0;
    bool operator==(const CommitLimitChange&) const = default;
};

using Change = std::variant<SettingsChange, StartupDisabledChange, ProcessPriorityChange,
                            WorkingSetLimitChange, CommitLimitChange>;

enum class ChangeKind : std::uint8_t {
    Settings,
    StartupDisabled,
    ProcessPriority,
    WorkingSetLimit,
    CommitLimit
};

inline ChangeKind change_kind(const Change& change) {
    return static_cast<ChangeKind>(change.index());
}

struct JournalEntry {
    std::string id;
    UtcTime created_at{};
    UtcTime updated_at{};
    std::optional<std::string> group_id;
    bool temporary = false;
    std::string description;
    Change change;
    JournalStatus status = JournalStatus::Pending;
    std::optional<std::string> message;
    bool operator==(const JournalEntry&) const = default;
};

}  // namespace veltra::recovery

namespace veltra::json {

template <>
struct EnumNames<recovery::JournalStatus> {
    static constexpr std::array<std::string_view, 6> names{"pending",    "applied", "reverted",
                                                           "rolledBack", "failed",  "expired"};
};
template <>
struct EnumNames<recovery::ChangeSourceType> {
    static constexpr std::array<std::string_view, 3> names{"tweak", "powerPlan", "gpuPreference"};
};
template <>
struct EnumNames<recovery::StartupBackupType> {
    static constexpr std::array<std::string_view, 3> names{"registry", "file", "machine"};
};
template <>
struct EnumNames<recovery::ChangeKind> {
    static constexpr std::array<std::string_view, 5> names{"settings", "startupDisabled", "processPriority",
                                                           "workingSetLimit", "commitLimit"};
};

// Writers: tags first ("kind" of a change, "type" elsewhere), keys in their fixed order,
// optional values as null. They never fail.
Json to_json(const recovery::ChangeSource& source);
Json to_json(const recovery::BackupItem& item);
Json to_json(const recovery::StartupBackup& backup);
Json to_json(const recovery::Change& change);
Json to_json(const recovery::JournalEntry& entry);
// Entries as compact JSON text, written without building their list.
std::string journal_list_text(const std::vector<const recovery::JournalEntry*>& entries);
// An entry as it stands in the journal file (pretty, one level deep in its list), written
// without building its document.
std::string journal_entry_store_text(const recovery::JournalEntry& entry);

// Readers, with the rules of the setting readers: tags anywhere, unknown keys skipped, every
// key required except "groupId" and "message" of an entry (missing or null: none).
Result<recovery::ChangeSource> read_change_source(const Json& value);
Result<recovery::BackupItem> read_backup_item(const Json& value);
Result<recovery::StartupBackup> read_startup_backup(const Json& value);
Result<recovery::Change> read_change(const Json& value);
Result<recovery::JournalEntry> read_journal_entry(const Json& value);

// The whole file: an array of entries, oldest first. Any unreadable entry fails the lot.
Json journal_entries_to_json(const std::vector<recovery::JournalEntry>& entries);
Result<std::vector<recovery::JournalEntry>> read_journal_entries(const Json& value);

}  // namespace veltra::json
