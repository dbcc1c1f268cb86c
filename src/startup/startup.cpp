#include "startup/startup.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ids.h"
#include "base/record_fields.h"
#include "base/text.h"
#include "sys/file_io.h"

namespace veltra::startup {

namespace fs = std::filesystem;
using namespace sys;
using recovery::JournalStatus;

namespace {

struct LocationInfo {
    std::string_view id_key;
    std::string_view label;
};

constexpr std::array<LocationInfo, 5> kLocations{{
    {"userRun", "Registry (current user)"},
    {"machineRun", "Registry (all users)"},
    {"machineRun32", "Registry (all users, 32-bit)"},
    {"userFolder", "Startup folder (current user)"},
    {"commonFolder", "Startup folder (all users)"},
}};

constexpr std::string_view kDisabledIdKey = "disabled";

bool is_space(char c) {
    return kAsciiSpace.find(c) != std::string_view::npos;
}

std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (equals_ignoring_ascii_case(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

// "%NAME%" of a set variable becomes its value; anything else stays as written.
std::string expand_environment(std::string_view text, const EnvironmentLookup& environment) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        const std::size_t close = text.find('%', i + 1);
        if (close == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        const std::string_view name = text.substr(i + 1, close - i - 1);
        std::optional<std::string> value;
        if (!name.empty() && environment)
            value = environment(name);
        out += value ? std::string_view(*value) : text.substr(i, close - i + 1);
        i = close + 1;
    }
    return out;
}

// The parts of a Windows path, without empty and "." parts.
std::vector<std::string_view> windows_path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Whether `stored` is a file directly inside `folder`, compared part by part.
bool is_directly_inside(std::string_view stored, std::string_view folder) {
    auto file = windows_path_parts(stored);
    const auto parent = windows_path_parts(folder);
    if (file.size() < 2 || file.back() == "..")
        return false;
    file.pop_back();
    return file == parent;
}

std::string name_without_extension(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

std::optional<StartupLocation> location_from_id_key(std::string_view key) {
    for (std::size_t i = 0; i < kLocations.size(); ++i) {
        if (kLocations[i].id_key == key)
            return static_cast<StartupLocation>(i);
    }
    return std::nullopt;
}

std::string entry_id(StartupLocation location, std::string_view name) {
    return fmt::format("{}|{}", startup_location_id_key(location), name);
}

}  // namespace

std::string_view machine_run_key(RegView view) {
    return view == RegView::Native ? kMachineRunKey : kMachineRun32Key;
}

std::string_view startup_location_id_key(StartupLocation location) {
    return kLocations[static_cast<std::size_t>(location)].id_key;
}

std::string_view startup_location_label(StartupLocation location) {
    return kLocations[static_cast<std::size_t>(location)].label;
}

StartupFolders make_startup_folders(std::string disabled_folder, const EnvironmentLookup& environment) {
    StartupFolders folders;
    folders.disabled = std::move(disabled_folder);
    if (auto appdata = environment("APPDATA"))
        folders.user = join_windows_path(*appdata, kUserStartupSubfolder);
    if (auto programdata = environment("ProgramData"))
        folders.common = join_windows_path(*programdata, kCommonStartupSubfolder);
    return folders;
}

std::string join_windows_path(std::string_view folder, std::string_view name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return fmt::format("{}{}", folder, name);
    return fmt::format("{}\\{}", folder, name);
}

std::string windows_file_name(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string reg_value_text(const RegValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RegSz> || std::is_same_v<T, RegExpandSz>)
                return v.data;
            else if constexpr (std::is_same_v<T, RegDword> || std::is_same_v<T, RegQword>)
                return fmt::format("{}", v.data);
            else if constexpr (std::is_same_v<T, RegMultiSz>)
                return fmt::format("{}", fmt::join(v.data, "; "));
            else
                return fmt::format("{:02X}", fmt::join(v.data, " "));
        },
        value);
}

std::optional<std::string> command_executable(std::string_view command,
                                              const EnvironmentLookup& environment) {
    const std::string_view text = trim_ascii_space(command);
    std::string_view path;
    if (text.starts_with('"')) {
        const std::string_view rest = text.substr(1);
        path = rest.substr(0, rest.find('"'));
    } else if (const auto exe = find_ignoring_ascii_case(text, ".exe"); exe != std::string_view::npos) {
        path = text.substr(0, exe + 4);
    } else {
        path = text.substr(0, std::ranges::find_if(text, is_space) - text.begin());
    }
    if (path.empty())
        return std::nullopt;
    return expand_environment(path, environment);
}

Result<> move_file_verified(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), ec);
        if (ec)
            return fail(AppError::io(ec, to.parent_path().string()));
    }
    if (sys::rename_no_replace(from, to))
        return {};
    // Another file system: copy, check, and only then remove the original.
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec)
        return fail(AppError::io(ec, from.string()));
    // From here on a failed move takes its copy away again, so the file stays in one place.
    auto drop_copy = [&] {
        std::error_code ignored;
        fs::remove(to, ignored);
    };
    const auto from_size = fs::file_size(from, ec);
    if (ec) {
        drop_copy();
        return fail(AppError::io(ec, from.string()));
    }
    const auto to_size = fs::file_size(to, ec);
    if (ec) {
        drop_copy();
        return fail(AppError::io(ec, to.string()));
    }
    if (from_size != to_size) {
        drop_copy();
        return fail(AppError::os("copy verification failed"));
    }
    fs::remove(from, ec);
    if (ec) {
        drop_copy();
        return fail(AppError::io(ec, from.string()));
    }
    return {};
}

// --- manager ------------------------------------------------------------------------------

StartupManager::StartupManager(StartupFolders folders, std::shared_ptr<const SystemAccess> system,
                               std::shared_ptr<recovery::RecoveryJournal> journal,
                               std::shared_ptr<const sys::ElevatedRunner> runner, PathResolver resolve,
                               EnvironmentLookup environment)
    : m_folders(std::move(folders)),
      m_system(std::move(system)),
      m_journal(std::move(journal)),
      m_runner(std::move(runner)),
      m_resolve(std::move(resolve)),
      m_environment(std::move(environment)) {}

Result<fs::path> StartupManager::resolve(std::string_view windows_path) const {
    auto path = m_resolve(windows_path);
    if (!path)
        return fail(AppError::io_message(fmt::format("{}: the path is not on this machine", windows_path)));
    return std::move(*path);
}

std::optional<bool> StartupManager::target_exists(std::string_view command) const {
    const auto exe = command_executable(command, m_environment);
    if (!exe)
        return std::nullopt;
    const auto path = m_resolve(*exe);
    if (!path)
        return false;
    std::error_code ec;
    return fs::exists(*path, ec) && !ec;
}

bool StartupManager::approval_disabled(RegHive hive, std::string_view subkey, std::string_view name) const {
    const auto value =
        m_system->read_registry_value(hive, fmt::format("{}\\{}", kStartupApprovedKey, subkey), name);
    if (!value || !*value)
        return false;
    const auto* binary = std::get_if<RegBinary>(&**value);
    return binary && !binary->data.empty() && (binary->data.front() & 1) != 0;
}

void StartupManager::list_run_key(std::vector<StartupItem>& out, RegHive hive, std::string_view path,
                                  StartupLocation location, std::string_view approval) const {
    auto values = m_system->list_registry_values(hive, path);
    if (!values)
        return;
    for (const auto& [name, value] : *values) {
        // The unnamed default value is not a startup entry.
        if (name.empty())
            continue;
        StartupItem item;
        item.id = entry_id(location, name);
        item.name = name;
        item.command = reg_value_text(value);
        item.location = location;
        item.disabled_in_task_manager = approval_disabled(hive, approval, name);
        item.requires_admin = hive == RegHive::LocalMachine;
        item.target_exists = target_exists(item.command);
        out.push_back(std::move(item));
    }
}

void StartupManager::list_folder(std::vector<StartupItem>& out, const std::string& folder,
                                 StartupLocation location, RegHive approval_hive) const {
    const auto native = m_resolve(folder);
    if (!native)
        return;
    std::error_code ec;
    fs::directory_iterator it(*native, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_error;
        const auto status = it->symlink_status(type_error);
        if (type_error || fs::is_directory(status) || fs::is_symlink(status))
            continue;
        const std::string file_name = it->path().filename().string();
        if (equals_ignoring_ascii_case(file_name, "desktop.ini"))
            continue;
        StartupItem item;
        item.id = entry_id(location, file_name);
        item.name = name_without_extension(file_name);
        item.command = join_windows_path(folder, file_name);
        item.location = location;
        item.disabled_in_task_manager = approval_disabled(approval_hive, "StartupFolder", file_name);
        item.requires_admin = location == StartupLocation::CommonStartupFolder;
        item.manageable = location == StartupLocation::UserStartupFolder;
        item.target_exists = true;
        out.push_back(std::move(item));
    }
}

std::vector<StartupItem> StartupManager::list_startup_items() const {
    std::vector<StartupItem> out;
    list_run_key(out, RegHive::CurrentUser, kUserRunKey, StartupLocation::UserRun, "Run");
    list_run_key(out, RegHive::LocalMachine, kMachineRunKey, StartupLocation::MachineRun, "Run");
    list_run_key(out, RegHive::LocalMachine, kMachineRun32Key, StartupLocation::MachineRun32, "Run32");
    if (m_folders.user)
        list_folder(out, *m_folders.user, StartupLocation::UserStartupFolder, RegHive::CurrentUser);
    if (m_folders.common)
        list_folder(out, *m_folders.common, StartupLocation::CommonStartupFolder, RegHive::LocalMachine);

    for (const auto& entry : m_journal->list_entries_with_status(JournalStatus::Applied)) {
        const auto* change = std::get_if<recovery::StartupDisabledChange>(&entry.change);
        if (!change)
            continue;
        StartupItem item;
        item.id = fmt::format("{}|{}", kDisabledIdKey, entry.id);
        item.journal_id = entry.id;
        item.enabled = false;
        std::visit(
            [&](const auto& backup) {
                using T = std::decay_t<decltype(backup)>;
                if constexpr (std::is_same_v<T, recovery::RegistryStartupBackup>) {
                    item.location = StartupLocation::UserRun;
                    item.name = backup.name;
                    item.command = reg_value_text(backup.value);
                } else if constexpr (std::is_same_v<T, recovery::FileStartupBackup>) {
                    item.location = StartupLocation::UserStartupFolder;
                    item.name = windows_file_name(backup.original_path);
                    item.command = backup.original_path;
                } else {
                    item.location = backup.view == RegView::Native ? StartupLocation::MachineRun
                                                                   : StartupLocation::MachineRun32;
                    item.name = backup.name;
                    item.command = kMachineBackupCommand;
                    item.requires_admin = true;
                }
            },
            change->backup);
        item.target_exists = target_exists(item.command);
        out.push_back(std::move(item));
    }
    return out;
}

Result<std::string> StartupManager::disable_startup_item(std::string_view id,
                                                         persistence::ActivityLog& activity) const {
    const auto bar = id.find('|');
    const std::string title =
        fmt::format("Disable startup app: {}", bar == std::string_view::npos ? id : id.substr(bar + 1));
    auto result = disable(id);
    if (result) {
        persistence::record_activity(activity, persistence::ActivityCategory::Startup,
                                     persistence::ActivityOutcome::Success, title, {}, {*result});
    } else {
        persistence::record_activity(activity, persistence::ActivityCategory::Startup,
                                     persistence::ActivityOutcome::Failed, title,
                                     recovery::error_text(result.error()));
    }
    return result;
}

Result<std::string> StartupManager::disable(std::string_view id) const {
    const auto bar = id.find('|');
    if (bar == std::string_view::npos)
        return fail(AppError::invalid_input("malformed startup id"));
    const auto location = location_from_id_key(id.substr(0, bar));
    if (!location)
        return fail(AppError::invalid_input("unknown location"));
    const std::string_view name = id.substr(bar + 1);

    const auto items = list_startup_items();
    const bool listed =
        std::ranges::any_of(items, [&](const StartupItem& item) { return item.id == id && item.enabled; });
    if (!listed)
        return fail(AppError::not_found(fmt::format("startup entry '{}'", id)));

    switch (*location) {
        case StartupLocation::UserRun:
            return disable_user_run(name);
        case StartupLocation::MachineRun:
            return disable_machine_run(RegView::Native, name);
        case StartupLocation::MachineRun32:
            return disable_machine_run(RegView::Wow64, name);
        case StartupLocation::UserStartupFolder:
            return disable_user_folder(name);
        case StartupLocation::CommonStartupFolder:
            break;
    }
    return fail(AppError::unsupported(std::string(kCommonFolderRefusal)));
}

Result<std::string> StartupManager::disable_user_run(std::string_view name) const {
    const auto hive = RegHive::CurrentUser;
    const auto current = TRY(m_system->read_registry_value(hive, kUserRunKey, name));
    if (!current)
        return fail(AppError::not_found(std::string(name)));
    const std::string entry = TRY(
        m_journal->record_journal_change(fmt::format("Disable startup app: {}", name),
                                         recovery::StartupDisabledChange{recovery::RegistryStartupBackup{
                                             hive, std::string(kUserRunKey), std::string(name), *current}},
                                         std::nullopt, false));

    auto removed = [&]() -> Result<> {
        TRY(m_system->delete_registry_value(hive, kUserRunKey, name));
        if (TRY(m_system->read_registry_value(hive, kUserRunKey, name)))
            return fail(AppError::os("value still present after removal"));
        return {};
    }();
    if (removed) {
        TRY(m_journal->set_entry_status(entry, JournalStatus::Applied, std::nullopt));
        return entry;
    }

    const AppError error = removed.error();
    const auto now = m_system->read_registry_value(hive, kUserRunKey, name);
    if (!now || !*now) {
        auto put_back = m_system->write_registry_value(hive, kUserRunKey, name, *current);
        if (!put_back) {
            // Only the journal holds the value now: the entry stays open, and start-up recovery
            // writes the value back from it.
            TRY(m_journal->set_entry_status(
                entry, JournalStatus::Pending,
                fmt::format("{}; the value could not be written back: {}", recovery::error_text(error),
                            recovery::error_text(put_back.error()))));
            return fail(error);
        }
    }
    TRY(m_journal->set_entry_status(entry, JournalStatus::RolledBack, recovery::error_text(error)));
    return fail(error);
}

Result<std::string> StartupManager::disable_machine_run(RegView view, std::string_view name) const {
    const std::string entry = TRY(m_journal->record_journal_change(
        fmt::format("Disable startup app (all users): {}", name),
        recovery::StartupDisabledChange{recovery::MachineStartupBackup{view, std::string(name)}},
        std::nullopt, false));
    auto done = m_runner->run_elevated_action(sys::DisableMachineRunAction{view, std::string(name)});
    if (done) {
        TRY(m_journal->set_entry_status(entry, JournalStatus::Applied, std::nullopt));
        return entry;
    }
    // A helper that timed out or left no reply may still have moved the value: start-up
    // recovery settles the entry from what the Run key then holds.
    const auto status =
        sys::helper_outcome_unknown(done.error()) ? JournalStatus::Pending : JournalStatus::RolledBack;
    TRY(m_journal->set_entry_status(entry, status, recovery::error_text(done.error())));
    return fail(done.error());
}

Result<std::string> StartupManager::disable_user_folder(std::string_view name) const {
    if (!m_folders.user)
        return fail(AppError::unsupported("no user Startup folder"));
    if (name.find_first_of("\\/") != std::string_view::npos || name == "..")
        return fail(AppError::invalid_input("invalid file name"));
    const std::string source = join_windows_path(*m_folders.user, name);
    const std::string stored =
        join_windows_path(m_folders.disabled, fmt::format("{}__{}", new_uuid_v4(), name));
    const fs::path from = TRY(resolve(source));
    const fs::path to = TRY(resolve(stored));
    const std::string entry = TRY(m_journal->record_journal_change(
        fmt::format("Disable startup app: {}", name),
        recovery::StartupDisabledChange{recovery::FileStartupBackup{source, stored}}, std::nullopt, false));
    auto moved = move_file_verified(from, to);
    if (moved) {
        TRY(m_journal->set_entry_status(entry, JournalStatus::Applied, std::nullopt));
        return entry;
    }
    TRY(m_journal->set_entry_status(entry, JournalStatus::RolledBack, recovery::error_text(moved.error())));
    return fail(moved.error());
}

Result<recovery::UndoResult> StartupManager::undo_startup_disabled(
    const recovery::JournalEntry&, const recovery::StartupDisabledChange& change) const {
    return std::visit(
        [&](const auto& backup) -> Result<recovery::UndoResult> {
            using T = std::decay_t<decltype(backup)>;
            if constexpr (std::is_same_v<T, recovery::RegistryStartupBackup>) {
                const auto current =
                    TRY(m_system->read_registry_value(backup.hive, backup.path, backup.name));
                if (!current) {
                    TRY(m_system->write_registry_value(backup.hive, backup.path, backup.name, backup.value));
                    const auto back =
                        TRY(m_system->read_registry_value(backup.hive, backup.path, backup.name));
                    if (!back || *back != backup.value)
                        return fail(AppError::os("restored value could not be verified"));
                } else if (*current != backup.value) {
                    return fail(AppError::conflict(
                        fmt::format("A different startup entry named '{}' now exists; it was left unchanged.",
                                    backup.name)));
                }
                return recovery::UndoResult{JournalStatus::Reverted,
                                            fmt::format("Re-enabled {}", backup.name)};
            } else if constexpr (std::is_same_v<T, recovery::FileStartupBackup>) {
                if (!is_directly_inside(backup.stored_path, m_folders.disabled))
                    return fail(AppError::forbidden("backup is outside Veltra's store"));
                const fs::path original = TRY(resolve(backup.original_path));
                const fs::path stored = TRY(resolve(backup.stored_path));
                std::error_code ec;
                const auto status = fs::symlink_status(original, ec);
                if (fs::exists(status))
                    return fail(AppError::conflict(
                        fmt::format("{} already exists; it was left unchanged.", backup.original_path)));
                TRY(move_file_verified(stored, original));
                return recovery::UndoResult{
                    JournalStatus::Reverted,
                    fmt::format("Re-enabled {}", windows_file_name(backup.original_path))};
            } else {
                TRY(m_runner->run_elevated_action(sys::RestoreMachineRunAction{backup.view, backup.name}));
                return recovery::UndoResult{JournalStatus::Reverted,
                                            fmt::format("Re-enabled {}", backup.name)};
            }
        },
        change.backup);
}

std::size_t count_enabled_startup(const StartupManager& manager) {
    const auto items = manager.list_startup_items();
    return static_cast<std::size_t>(std::ranges::count_if(
        items, [](const StartupItem& item) { return item.enabled && !item.disabled_in_task_manager; }));
}

// --- undo handlers ------------------------------------------------------------------------

void register_startup_undo(recovery::UndoHandlers& handlers, const StartupManager& startup) {
    handlers.register_handler<recovery::StartupDisabledChange>(
        [&startup](const recovery::JournalEntry& entry, const recovery::StartupDisabledChange& change) {
            return startup.undo_startup_disabled(entry, change);
        });
}

namespace {
std::string_view location_label_of(const StartupItem& item) {
    return startup_location_label(item.location);
}
}  // namespace

constexpr auto record_fields(json::Of<StartupItem>) {
    using S = StartupItem;
    const std::tuple fields{
        json::required("id", &S::id),
        json::required("name", &S::name),
        json::required("command", &S::command),
        json::required("location", &S::location),
        json::derived("locationLabel", &location_label_of),
        json::required("enabled", &S::enabled),
        json::required("disabledInTaskManager", &S::disabled_in_task_manager),
        json::required("requiresAdmin", &S::requires_admin),
        json::required("manageable", &S::manageable),
        json::optional("journalId", &S::journal_id),
        json::optional("targetExists", &S::target_exists),
    };
    return json::record<S>("StartupItem", fields);
}

}  // namespace veltra::startup

namespace veltra::json {

Json to_json(const startup::StartupItem& item) {
    return write_record(item);
}

}  // namespace veltra::json
