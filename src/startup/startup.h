#pragma once

// The programs Windows starts at sign-in: listing them from the Run keys, the Startup folders
// and the recovery journal, disabling one so that it can be undone, and the undo itself.
//
// Paths that entries show and the journal stores are Windows paths; the manager reaches the
// file system through a resolver that turns them into paths of this machine (the identity on
// Windows, the emulated machine's path map on the linux build).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "persistence/activity.h"
#include "recovery/journal.h"
#include "recovery/revert.h"
#include "sys/elevated_runner.h"
#include "sys/os_handles.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::startup {

// The operating-system layer's types this manager works in.
using sys::EnvironmentLookup;
using sys::PathResolver;
using sys::RegHive;
using sys::RegValue;
using sys::RegView;
using sys::SystemAccess;

inline constexpr std::string_view kUserRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineRun32Key =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
inline constexpr std::string_view kUserStartupSubfolder = "Microsoft\\Windows\\Start Menu\\Programs\\Startup";
inline constexpr std::string_view kCommonStartupSubfolder =
    "Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
inline constexpr std::string_view kDisabledStartupFolderName = "disabled-startup";
inline constexpr std::string_view kMachineBackupCommand = "(backed up by Veltra)";
inline constexpr std::string_view kCommonFolderRefusal =
    "Entries in the all-users Startup folder are managed by an administrator. Use Task Manager › Startup "
    "apps to disable them.";

// The HKLM Run key of a registry view, both opened in the 64-bit view.
std::string_view machine_run_key(RegView view);

enum class StartupLocation : std::uint8_t {
    UserRun,
    MachineRun,
    MachineRun32,
    UserStartupFolder,
    CommonStartupFolder,
};

// The prefix of entry ids ("userRun", "userFolder" ...).
std::string_view startup_location_id_key(StartupLocation location);
// "Registry (current user)" ...
std::string_view startup_location_label(StartupLocation location);

struct StartupItem {
    std::string id;
    std::string name;
    std::string command;
    StartupLocation location = StartupLocation::UserRun;
    bool enabled = true;
    bool disabled_in_task_manager = false;
    bool requires_admin = false;
    bool manageable = true;
    std::optional<std::string> journal_id;
    std::optional<bool> target_exists;
    bool operator==(const StartupItem&) const = default;
};

// Windows path texts. An absent Startup folder's source is skipped.
struct StartupFolders {
    std::string disabled;
    std::optional<std::string> user;
    std::optional<std::string> common;
    bool operator==(const StartupFolders&) const = default;
};

// The disabled-startup folder, and the user's and all users' Startup folders under APPDATA
// and ProgramData (none when the variable is not set).
StartupFolders make_startup_folders(std::string disabled_folder, const EnvironmentLookup& environment);

// "{folder}\{name}", and the last part of a Windows path.
std::string join_windows_path(std::string_view folder, std::string_view name);
std::string windows_file_name(std::string_view path);

// A Run value as text: texts as stored, numbers in decimal, multi-strings joined by "; ",
// bytes as upper-case hexadecimal pairs joined by blanks.
std::string reg_value_text(const RegValue& value);

// The executable a command line names, with the environment references expanded; none for an
// empty command.
std::optional<std::string> command_executable(std::string_view command, const EnvironmentLookup& environment);

// Renames `from` to `to`; where that fails (another file system) copies it, checks the size
// of the copy and removes the original. Never replaces a file at `to`.
Result<> move_file_verified(const std::filesystem::path& from, const std::filesystem::path& to);

class StartupManager {
  public:
    StartupManager(StartupFolders folders, std::shared_ptr<const SystemAccess> system,
                   std::shared_ptr<recovery::RecoveryJournal> journal,
                   std::shared_ptr<const sys::ElevatedRunner> runner,
                   PathResolver resolve = sys::native_paths(),
                   EnvironmentLookup environment = sys::process_environment());

    const StartupFolders& folders() const { return m_folders; }
    const SystemAccess& system() const { return *m_system; }

    // Every source in order; a source that cannot be read contributes nothing. Changes nothing.
    std::vector<StartupItem> list_startup_items() const;

    // Turns one live entry off, journalled, and records the activity entry; answers the new
    // journal entry's id.
    Result<std::string> disable_startup_item(std::string_view id, persistence::ActivityLog& activity) const;

    // Puts a disabled entry back; never overwrites an entry that took its place since.
    Result<recovery::UndoResult> undo_startup_disabled(const recovery::JournalEntry& entry,
                                                       const recovery::StartupDisabledChange& change) const;

  private:
    Result<std::string> disable(std::string_view id) const;
    Result<std::string> disable_user_run(std::string_view name) const;
    Result<std::string> disable_machine_run(RegView view, std::string_view name) const;
    Result<std::string> disable_user_folder(std::string_view name) const;
    Result<std::filesystem::path> resolve(std::string_view windows_path) const;
    std::optional<bool> target_exists(std::string_view command) const;
    bool approval_disabled(RegHive hive, std::string_view subkey, std::string_view name) const;
    void list_run_key(std::vector<StartupItem>& out, RegHive hive, std::string_view path,
                      StartupLocation location, std::string_view approval) const;
    void list_folder(std::vector<StartupItem>& out, const std::string& folder, StartupLocation location,
                     RegHive approval_hive) const;

    StartupFolders m_folders;
    std::shared_ptr<const SystemAccess> m_system;
    std::shared_ptr<recovery::RecoveryJournal> m_journal;
    std::shared_ptr<const sys::ElevatedRunner> m_runner;
    PathResolver m_resolve;
    EnvironmentLookup m_environment;
};

// Entries that are enabled and not switched off by Windows' own startup approval.
std::size_t count_enabled_startup(const StartupManager& manager);

// Registers the undo of startup entries into `handlers`; `startup` must outlive them.
void register_startup_undo(recovery::UndoHandlers& handlers, const StartupManager& startup);

}  // namespace veltra::startup

namespace veltra::json {

template <>
struct EnumNames<startup::StartupLocation> {
    static constexpr std::array<std::string_view, 5> names{"userRun", "machineRun", "machineRun32",
                                                           "userStartupFolder", "commonStartupFolder"};
};

// The keys id, name, command, location, locationLabel, enabled, disabledInTaskManager,
// requiresAdmin, manageable, journalId, targetExists, in this order.
Json to_json(const startup::StartupItem& item);

}  // namespace veltra::json
