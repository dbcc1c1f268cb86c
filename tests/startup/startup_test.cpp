// Startup entries on an emulated machine: listing every source, disabling each kind and
// reverting it, with machine entries through the real helper.

#include "startup/startup.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/machine_state.h"
#include "platform/emulated/path_map.h"
#include "support/temp_dir.h"

namespace veltra::startup {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using namespace sys;
using recovery::JournalStatus;

constexpr std::string_view kProfile = R"(C:\Users\tester)";
// Journal entries and listings are compared with these paths as plain text, so the spelling must
// match what the manager builds. That includes the capital U in StartUp, which the all-users
// folder has and the user's folder has not.
constexpr std::string_view kUserFolder =
    R"(C:\Users\tester\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup)";
constexpr std::string_view kCommonFolder = R"(C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp)";
// SetUp hands this folder to make_startup_folders. A disabled startup file is moved here and moved
// back when its entry is reverted.
constexpr std::string_view kDisabledFolder =
    R"(C:\Users\tester\AppData\Local\com.veltra.desktop\disabled-startup)";
// Machine values are kept in the registry while disabled. Values from the Run key go to Native and
// those from the 32-bit Run key to Wow64, so one name used in both keys cannot collide.
constexpr std::string_view kBackupNative = R"(SOFTWARE\Veltra\DisabledStartup\Native)";
constexpr std::string_view kBackupWow64 = R"(SOFTWARE\Veltra\DisabledStartup\Wow64)";

// Builds the path of one key below StartupApproved. The tests use Run, Run32 and StartupFolder,
// each holding the Task Manager state of a different source.
std::string approved(std::string_view sub) {
    return fmt::format("{}\\{}", kStartupApprovedKey, sub);
}

// Both directions of the path mapping. C: is the machine's own folder and Z: is the Linux root.
// Another drive, a relative path or a network share has no Linux path, and extra ".." steps stop
// at the drive root, so C:\..\..\etc\passwd stays below /m/C.
TEST(PathMapTest, WindowsPathsOfTheMachineAndOfLinux) {
    const emulated::PathMap map("/m/C");
    const struct {
        std::string_view windows;
        std::optional<fs::path> linux_path;
    } cases[] = {
        {R"(C:\Users\tester\a.lnk)", "/m/C/Users/tester/a.lnk"},
        {"c:/Windows", "/m/C/Windows"},
        {R"(C:\..\..\etc\passwd)", "/m/C/etc/passwd"},
        {R"(Z:\dev\shm\x)", "/dev/shm/x"},
        {R"(D:\data)", std::nullopt},
        {R"(Users\tester)", std::nullopt},
        {R"(\\server\share)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map.to_linux(c.windows), c.linux_path) << c.windows;
    EXPECT_EQ(map.to_windows("/m/C/Users/tester/a.lnk"), R"(C:\Users\tester\a.lnk)");
    EXPECT_EQ(map.to_windows("/m/C"), R"(C:\)");
    // /m/Cx only shares its first letters with /m/C. The prefix has to match whole path
    // components, so this path falls to Z: instead of becoming a path on C:.
    EXPECT_EQ(map.to_windows("/m/Cx/y"), R"(Z:\m\Cx\y)");
    EXPECT_EQ(map.to_windows("relative"), std::nullopt);
}

// Pins the exact JSON, including key order. The label is not a field of the item but comes from
// its location, an unset targetExists is written as null rather than left out, and the id is
// copied as it stands.
TEST(StartupItemText, IsPinnedWithTheLabelOfItsLocation) {
    const StartupItem item{.id = "commonStartupFolder|a.lnk",
                           .name = "a",
                           .command = "C:\\a.exe",
                           .location = StartupLocation::CommonStartupFolder,
                           .enabled = false,
                           .disabled_in_task_manager = true,
                           .requires_admin = true,
                           .manageable = false,
                           .journal_id = "j1",
                           .target_exists = std::nullopt};
    EXPECT_EQ(json::dump_compact(json::to_json(item)),
              R"j({"id":"commonStartupFolder|a.lnk","name":"a","command":"C:\\a.exe",)j"
              R"j("location":"commonStartupFolder","locationLabel":"Startup folder (all users)",)j"
              R"j("enabled":false,"disabledInTaskManager":true,"requiresAdmin":true,"manageable":false,)j"
              R"j("journalId":"j1","targetExists":null})j");
}

// The executable is found without asking whether the file exists, which lets the cases use paths
// that nobody creates.
TEST(CommandExecutable, NamesThePathTheCommandStarts) {
    const EnvironmentLookup env = [](std::string_view name) -> std::optional<std::string> {
        const auto vars = emulated::windows_environment("tester");
        return emulated::windows_environment_variable(vars, name);
    };
    // A quoted path ends at its closing quote, or at the end of the text when that quote is
    // missing. An unquoted path may contain spaces and ends after .exe in either case; without
    // .exe the first word counts. Unknown variables stay as written. In "50% %WINDIR%" the first
    // percent sign pairs with the second, so the name looked up is a single space and WINDIR is
    // not expanded.
    const struct {
        std::string_view command;
        std::optional<std::string> exe;
    } cases[] = {
        {R"(  "C:\Program Files\App\app.exe" --tray)", R"(C:\Program Files\App\app.exe)"},
        {R"("C:\Program Files\App\app.exe)", R"(C:\Program Files\App\app.exe)"},
        {R"(C:\Program Files\Old App\OLD.EXE /min /x)", R"(C:\Program Files\Old App\OLD.EXE)"},
        {R"(%LocalAppData%\Updater\updater.exe --background)",
         R"(C:\Users\tester\AppData\Local\Updater\updater.exe)"},
        {R"(%NOPE%\x.exe)", R"(%NOPE%\x.exe)"},
        {R"(%%\x.exe)", R"(%%\x.exe)"},
        {R"(50% %WINDIR%\a.exe)", R"(50% %WINDIR%\a.exe)"},
        {"rundll32 shell32.dll,Control_RunDLL", "rundll32"},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_executable(c.command, env), c.exe) << c.command;
}

// Shared setup for the tests that need a whole machine. Everything lives below one temporary
// folder. The user and admin systems are two views of the same machine, so what admin seeds is
// what the manager, working as the user, finds. The members are public because the free function
// world reads the folders through files_in.
class StartupTest : public ::testing::Test {
  public:
    // The order matters: both systems need the opened machine, and make_manager uses the machine,
    // the user system, the journal and the folders.
    void SetUp() override {
        machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
        user = std::make_shared<emulated::EmulatedSystem>(machine);
        // The elevated view is for seeding and checking. The manager never gets it, so its
        // machine-wide changes have to go through the runner.
        admin = std::make_unique<emulated::EmulatedSystem>(machine, emulated::Elevation::Elevated);
        journal = std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
        activity = std::make_unique<persistence::ActivityLog>(dir / "activity.json");
        folders = make_startup_folders(std::string(kDisabledFolder), environment());
        make_manager({});
    }

    // The variables are captured by value inside the returned function, so the lookup stays valid
    // after this call returns. The resolver below holds its path map in the same way.
    EnvironmentLookup environment() const {
        return [vars = emulated::windows_environment("tester")](std::string_view name) {
            return emulated::windows_environment_variable(vars, name);
        };
    }
    PathResolver resolver() const {
        return [map = emulated::PathMap(*machine)](std::string_view path) { return map.to_linux(path); };
    }
    // Replaces the runner, the manager and the undo handlers together, while the journal, the
    // activity log and the machine stay. The handlers are registered against one particular
    // manager, so they must be remade with it. Call this again after changing folders, because a
    // manager receives them at construction.
    void make_manager(sys::ElevatedRunnerOptions options) {
        // An empty path means the real program. The "declined" case of MachineEntryOutcomes relies
        // on this.
        if (options.executable.empty())
            options.executable = VELTRA_EXE;
        // The helper is a process of its own and shares no memory with the test. This variable
        // names the machine folder, so that it works on the same registry and files as the test.
        options.environment["VELTRA_MACHINE"] = machine->folder().string();
        runner = std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated", std::move(options));
        manager = std::make_unique<StartupManager>(folders, user, journal, runner, resolver(), environment());
        handlers = std::make_unique<recovery::UndoHandlers>();
        register_startup_undo(*handlers, *manager);
    }

    // Dereferences the resolver's result without a check, so pass a path on C: or Z: here. One on
    // another drive, or a relative one, has no Linux path to dereference.
    fs::path native(std::string_view windows_path) const { return *resolver()(windows_path); }
    // Creates the parent folders first, so a test can name a file in a folder that does not exist
    // yet. An existing file gets the new content.
    void file(std::string_view windows_path, std::string_view content = "x") const {
        fs::create_directories(native(windows_path).parent_path());
        test::write_text(native(windows_path), content);
    }
    // Writes through admin, since machine keys need elevation. A failed ASSERT_TRUE leaves this
    // function only: the test is marked as failed but carries on.
    void put(RegHive hive, std::string_view key, std::string_view name, const RegValue& value) const {
        ASSERT_TRUE(admin->write_registry_value(hive, key, name, value));
    }
    // An empty optional means that the value is absent. A read that fails is a separate outcome of
    // the inner result and is not reported as absent. Reading through admin also keeps these
    // checks away from the failures that tests set on user.
    std::optional<RegValue> get(RegHive hive, std::string_view key, std::string_view name) const {
        return admin->read_registry_value(hive, key, name).value();
    }

    // Every source with something in it, and what does not count as an entry.
    void seed_every_source() {
        // The unnamed default value of the key is not a startup entry and must not show up in the
        // listing.
        put(RegHive::CurrentUser, kUserRunKey, "", RegSz{"default value"});
        put(RegHive::CurrentUser, kUserRunKey, "OneDrive",
            RegSz{R"("C:\Users\tester\AppData\Local\Microsoft\OneDrive\OneDrive.exe" /background)"});
        file(R"(C:\Users\tester\AppData\Local\Microsoft\OneDrive\OneDrive.exe)");
        put(RegHive::CurrentUser, kUserRunKey, "Updater",
            RegExpandSz{R"(%LOCALAPPDATA%\Updater\updater.exe -b)"});
        file(R"(C:\Users\tester\AppData\Local\Updater\updater.exe)");
        // Values that are not plain text are still listed. These bytes are shown as "0A FF" and
        // the strings of the next value as "a.exe; b", and neither names a file that exists.
        put(RegHive::CurrentUser, kUserRunKey, "Odd", RegBinary{{0x0a, 0xff}});
        put(RegHive::CurrentUser, kUserRunKey, "Many", RegMultiSz{{"a.exe", "b"}});
        put(RegHive::LocalMachine, kMachineRunKey, "SecurityHealth",
            RegExpandSz{R"(%windir%\system32\SecurityHealthSystray.exe)"});  // the drive ignores case
        file(R"(C:\Windows\System32\SecurityHealthSystray.exe)");
        // No file is created for this one, so its targetExists is false.
        put(RegHive::LocalMachine, kMachineRun32Key, "Legacy",
            RegSz{R"(C:\Program Files (x86)\Legacy\LEGACY.EXE /m)"});
        // Task Manager's state. Binary data beginning with 3 or 1 marks an entry as turned off,
        // while 2 leaves it on. One byte is enough, as for Legacy, and the DWORD for Many is
        // ignored because of its type. A marked entry keeps enabled as true and only has
        // disabledInTaskManager set.
        put(RegHive::CurrentUser, approved("Run"), "OneDrive", RegBinary{{3, 0, 0, 0}});
        put(RegHive::CurrentUser, approved("Run"), "Updater", RegBinary{{2, 0, 0, 0}});
        put(RegHive::CurrentUser, approved("Run"), "Many", RegDword{1});
        put(RegHive::LocalMachine, approved("Run32"), "Legacy", RegBinary{{1}});
        put(RegHive::CurrentUser, approved("StartupFolder"), "Notes.lnk", RegBinary{{3}});
        file(join_windows_path(kUserFolder, "Notes.lnk"), "shortcut bytes");
        // This file, the subfolder and the symbolic link after it are not entries. The mixed case
        // of the name checks that desktop.ini is skipped whatever its spelling.
        file(join_windows_path(kUserFolder, "Desktop.INI"));
        fs::create_directories(native(join_windows_path(kUserFolder, "sub")));
        fs::create_symlink(native(join_windows_path(kUserFolder, "Notes.lnk")),
                           native(join_windows_path(kUserFolder, "link.lnk")));
        file(join_windows_path(kCommonFolder, "Shared Tool.lnk"));
    }

    // The whole listing as one text, for searching rather than for comparing entries.
    std::string listing() const {
        json::Json out = json::Json::array();
        for (const auto& item : manager->list_startup_items())
            out.push_back(json::to_json(item));
        return json::dump_pretty(out);
    }

    // Made afresh for each revert, because make_manager replaces the handlers and an older context
    // would not know the new ones.
    recovery::RevertContext revert_context() const { return {*journal, *user, *handlers}; }

    // A folder that does not exist gives an empty list instead of an exception, since the error
    // code ends the loop. The disabled folder may not have been created yet when world first looks
    // at it. Directory order is unspecified, hence the sort.
    std::vector<std::string> files_in(std::string_view windows_folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(native(windows_folder), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // Members are destroyed in reverse order, so the temporary folder, declared first, goes last,
    // after the objects that work inside it. For the same reason the handlers, at the end, go
    // before the manager they refer to.
    test::TempDir dir;
    std::shared_ptr<emulated::EmulatedMachine> machine;
    std::shared_ptr<emulated::EmulatedSystem> user;
    std::unique_ptr<emulated::EmulatedSystem> admin;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::unique_ptr<persistence::ActivityLog> activity;
    // Kept as a plain value so that a test can change one folder and then call make_manager to
    // apply it.
    StartupFolders folders;
    std::shared_ptr<sys::ElevatedRunner> runner;
    std::unique_ptr<StartupManager> manager;
    std::unique_ptr<recovery::UndoHandlers> handlers;
};

// The sources come in a fixed order: user Run, machine Run, 32-bit machine Run, user folder,
// common folder. Within the user's Run key the entries keep the order in which they were written,
// not alphabetical order.
TEST_F(StartupTest, ListsEverySourceInOrder) {
    seed_every_source();
    const std::vector<std::string> expected{
        R"j({"id":"userRun|OneDrive","name":"OneDrive","command":"\"C:\\Users\\tester\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background","location":"userRun","locationLabel":"Registry (current user)","enabled":true,"disabledInTaskManager":true,"requiresAdmin":false,"manageable":true,"journalId":null,"targetExists":true})j",
        R"j({"id":"userRun|Updater","name":"Updater","command":"%LOCALAPPDATA%\\Updater\\updater.exe -b","location":"userRun","locationLabel":"Registry (current user)","enabled":true,"disabledInTaskManager":false,"requiresAdmin":false,"manageable":true,"journalId":null,"targetExists":true})j",
        R"j({"id":"userRun|Odd","name":"Odd","command":"0A FF","location":"userRun","locationLabel":"Registry (current user)","enabled":true,"disabledInTaskManager":false,"requiresAdmin":false,"manageable":true,"journalId":null,"targetExists":false})j",
        R"j({"id":"userRun|Many","name":"Many","command":"a.exe; b","location":"userRun","locationLabel":"Registry (current user)","enabled":true,"disabledInTaskManager":false,"requiresAdmin":false,"manageable":true,"journalId":null,"targetExists":false})j",
        R"j({"id":"machineRun|SecurityHealth","name":"SecurityHealth","command":"%windir%\\system32\\SecurityHealthSystray.exe","location":"machineRun","locationLabel":"Registry (all users)","enabled":true,"disabledInTaskManager":false,"requiresAdmin":true,"manageable":true,"journalId":null,"targetExists":true})j",
        R"j({"id":"machineRun32|Legacy","name":"Legacy","command":"C:\\Program Files (x86)\\Legacy\\LEGACY.EXE /m","location":"machineRun32","locationLabel":"Registry (all users, 32-bit)","enabled":true,"disabledInTaskManager":true,"requiresAdmin":true,"manageable":true,"journalId":null,"targetExists":false})j",
        R"j({"id":"userFolder|Notes.lnk","name":"Notes","command":"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Notes.lnk","location":"userStartupFolder","locationLabel":"Startup folder (current user)","enabled":true,"disabledInTaskManager":true,"requiresAdmin":false,"manageable":true,"journalId":null,"targetExists":true})j",
        R"j({"id":"commonFolder|Shared Tool.lnk","name":"Shared Tool","command":"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Shared Tool.lnk","location":"commonStartupFolder","locationLabel":"Startup folder (all users)","enabled":true,"disabledInTaskManager":false,"requiresAdmin":true,"manageable":false,"journalId":null,"targetExists":true})j",
    };
    std::vector<std::string> listed;
    for (const auto& item : manager->list_startup_items())
        listed.push_back(json::dump_compact(json::to_json(item)));
    EXPECT_EQ(listed, expected);
    // Eight entries are listed and each has enabled set, but OneDrive, Legacy and Notes are turned
    // off in Task Manager and do not count: 8 - 3 = 5.
    EXPECT_EQ(count_enabled_startup(*manager), 5u);

    // Without the all-users folder setting the other sources stay as they are.
    folders.common.reset();
    // The present manager was built with the old folders, so it has to be replaced before the
    // change can show.
    make_manager({});
    listed.clear();
    for (const auto& item : manager->list_startup_items())
        listed.push_back(json::dump_compact(json::to_json(item)));
    // The one common folder entry stands last in expected, so dropping the last element gives the
    // whole new listing.
    EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.end() - 1));
}

// The registry keys and folders that disabling touches, with the raw data of every value.
struct World {
    // One text per value with key path, name, type and raw bytes. A value restored with the right
    // text but as RegSz instead of RegExpandSz would therefore still differ.
    std::vector<std::string> values;
    std::vector<std::string> files;
    bool operator==(const World&) const = default;
};

// Takes the snapshot from the machine's stored state and not through the manager, so that a
// mistake in the manager's own reading cannot hide a difference.
World world(const StartupTest& t, const emulated::EmulatedMachine& machine) {
    World w;
    const std::pair<RegHive, std::string_view> keys[] = {
        {RegHive::CurrentUser, kUserRunKey},       {RegHive::LocalMachine, kMachineRunKey},
        {RegHive::LocalMachine, kMachineRun32Key}, {RegHive::LocalMachine, kBackupNative},
        {RegHive::LocalMachine, kBackupWow64},
    };
    for (const auto& [hive, path] : keys) {
        const auto h =
            machine.read([&](const json::Json& state) { return emulated::read_hive(state, hive); }).value();
        // A key that is absent adds nothing, just like an empty key. A backup key left behind
        // empty after a revert is therefore no difference.
        if (const auto* key = h.find(path))
            for (const auto& v : key->values)
                w.values.push_back(
                    fmt::format("{}|{}|{}|{}", path, v.name, v.data.type, fmt::join(v.data.bytes, ",")));
    }
    // A value that was deleted and written again may end up at another place in its key. Sorting
    // leaves that order out of the comparison.
    std::ranges::sort(w.values);
    // For files only the names are recorded, not the contents.
    for (auto folder : {kUserFolder, kCommonFolder, kDisabledFolder})
        for (const auto& name : t.files_in(folder))
            w.files.push_back(fmt::format("{}\\{}", folder, name));
    return w;
}

// Goes through the full cycle for one entry of each kind that can be disabled: a user value, a
// machine value, a 32-bit machine value and a file. The snapshot is taken before the first change
// and compared after the last revert.
TEST_F(StartupTest, DisableThenRevertRestoresEachExactly) {
    seed_every_source();
    const World before = world(*this, *machine);
    // The order matters further down: entries and names run parallel to this list, and entries[3]
    // has to be the file.
    const std::string ids[] = {"userRun|Updater", "machineRun|SecurityHealth", "machineRun32|Legacy",
                               "userFolder|Notes.lnk"};
    std::vector<std::string> entries;
    for (const auto& id : ids) {
        auto entry = manager->disable_startup_item(id, *activity);
        ASSERT_TRUE(entry) << id << ": " << app_error_debug(entry.error());
        EXPECT_EQ(journal->find_entry(*entry)->status, JournalStatus::Applied) << id;
        entries.push_back(*entry);
    }

    // The values are gone from their Run keys. The two machine values now sit in the backup keys
    // with type and unexpanded variables intact, which an exact restore depends on.
    EXPECT_FALSE(get(RegHive::CurrentUser, kUserRunKey, "Updater"));
    EXPECT_FALSE(get(RegHive::LocalMachine, kMachineRunKey, "SecurityHealth"));
    EXPECT_EQ(get(RegHive::LocalMachine, kBackupNative, "SecurityHealth"),
              RegValue(RegExpandSz{R"(%windir%\system32\SecurityHealthSystray.exe)"}));
    EXPECT_EQ(get(RegHive::LocalMachine, kBackupWow64, "Legacy"),
              RegValue(RegSz{R"(C:\Program Files (x86)\Legacy\LEGACY.EXE /m)"}));
    const auto stored = files_in(kDisabledFolder);
    ASSERT_EQ(stored.size(), 1u);
    // The stored name is a GUID of 36 characters, two underscores and the 9 characters of
    // "Notes.lnk", 47 in total. The GUID lets files of the same name be stored side by side.
    ASSERT_EQ(stored[0].size(), 36u + 2 + 9);
    EXPECT_TRUE(is_guid_text(stored[0].substr(0, 36)));
    EXPECT_EQ(stored[0].substr(36), "__Notes.lnk");
    EXPECT_EQ(test::read_text(native(join_windows_path(kDisabledFolder, stored[0]))), "shortcut bytes");
    // The journal keeps both paths in Windows form. Revert has nothing else to tell it where the
    // file lies and where it belongs.
    EXPECT_EQ(
        journal->find_entry(entries[3])->change,
        recovery::Change(recovery::StartupDisabledChange{recovery::FileStartupBackup{
            join_windows_path(kUserFolder, "Notes.lnk"), join_windows_path(kDisabledFolder, stored[0])}}));

    // Listed once each, in their disabled form, and no longer to be disabled.
    std::vector<std::string> disabled;
    for (const auto& item : manager->list_startup_items()) {
        // Entries turned off in Task Manager, such as OneDrive, still have enabled set and are
        // skipped here.
        if (item.enabled)
            continue;
        // The id of a disabled entry is built from its journal id, which leads from the listing to
        // the change that can be reverted.
        EXPECT_EQ(item.id, "disabled|" + item.journal_id.value());
        disabled.push_back(fmt::format("{} {} {} {}", json::enum_name(item.location), item.name, item.command,
                                       item.requires_admin));
    }
    // The user's value shows its real command, while the two machine entries show a fixed text.
    // The file appears with its full name, "Notes.lnk" instead of "Notes", and with its original
    // path, not the place where it is stored.
    EXPECT_EQ(
        disabled,
        (std::vector<std::string>{
            R"(userRun Updater %LOCALAPPDATA%\Updater\updater.exe -b false)",
            "machineRun SecurityHealth (backed up by Veltra) true",
            "machineRun32 Legacy (backed up by Veltra) true",
            R"(userStartupFolder Notes.lnk C:\Users\tester\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup\Notes.lnk false)",
        }));
    // The value has left the Run key, so the old id no longer finds anything. This attempt and the
    // next are refused, yet both are written to the activity log and counted below.
    auto again = manager->disable_startup_item("userRun|Updater", *activity);
    EXPECT_EQ(again, fail(AppError::not_found("startup entry 'userRun|Updater'")));
    EXPECT_FALSE(manager->disable_startup_item("disabled|" + entries[0], *activity));

    const std::string names[] = {"Updater", "SecurityHealth", "Legacy", "Notes.lnk"};
    // Reverts from newest to oldest. Testing before decrementing makes i run 3, 2, 1, 0 and stop
    // without using an index below zero, which an unsigned type could not hold.
    for (std::size_t i = entries.size(); i-- > 0;) {
        auto outcome = recovery::revert_entry(revert_context(), entries[i]);
        ASSERT_TRUE(outcome) << names[i] << ": " << app_error_debug(outcome.error());
        EXPECT_EQ(outcome->status, JournalStatus::Reverted);
        EXPECT_EQ(outcome->message, "Re-enabled " + names[i]);
    }
    EXPECT_EQ(world(*this, *machine), before);
    EXPECT_EQ(listing().find("disabled|"), std::string::npos);

    const auto history = activity->entries();
    // Four successful disables and two refused ones make six. Reverting through revert_entry adds
    // nothing to this log.
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[0].title, "Disable startup app: Updater");
    EXPECT_EQ(history[0].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(history[0].journal_ids, std::vector<std::string>{entries[0]});
    // Index 4 is the first refused attempt. It failed before anything was journaled, so it carries
    // no journal id.
    EXPECT_EQ(history[4].outcome, persistence::ActivityOutcome::Failed);
    EXPECT_EQ(history[4].detail, "Not found: startup entry 'userRun|Updater'");
    EXPECT_TRUE(history[4].journal_ids.empty());
}

// Each refusal must happen before the journal or the machine is touched, but must still leave a
// line in the activity log.
TEST_F(StartupTest, RefusedIdsAndLocations) {
    seed_every_source();
    // An id is a location and a name joined by a bar. Without a bar the whole id becomes the
    // title; otherwise the part after it does, even if the location is unknown. Names match by
    // exact case, so "onedrive" does not find OneDrive. The common folder entry exists and is
    // refused all the same.
    const struct {
        std::string id;
        AppError error;
        std::string title;
    } cases[] = {
        {"userRun", AppError::invalid_input("malformed startup id"), "Disable startup app: userRun"},
        {"disabled|1234", AppError::invalid_input("unknown location"), "Disable startup app: 1234"},
        {"userRun|Ghost", AppError::not_found("startup entry 'userRun|Ghost'"), "Disable startup app: Ghost"},
        {"userRun|onedrive", AppError::not_found("startup entry 'userRun|onedrive'"),
         "Disable startup app: onedrive"},
        {"commonFolder|Shared Tool.lnk", AppError::unsupported(std::string(kCommonFolderRefusal)),
         "Disable startup app: Shared Tool.lnk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->disable_startup_item(c.id, *activity), fail(c.error)) << c.id;
    const auto history = activity->entries();
    // Stops here if the sizes differ, because the loop indexes history and cases with the same i.
    ASSERT_EQ(history.size(), std::size(cases));
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].title, cases[i].title);
        EXPECT_EQ(history[i].detail, app_error_message(cases[i].error));
    }
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_TRUE(fs::exists(native(join_windows_path(kCommonFolder, "Shared Tool.lnk"))));
}

// The deletion itself fails, so the value was never lost. The entry can be closed as rolled back,
// and the caller gets the original error.
TEST_F(StartupTest, RefusedDeletionRollsBackAndKeepsTheValue) {
    seed_every_source();
    // A user value is deleted by the user system inside this process, not by the helper, so a
    // failure set on user reaches it.
    user->fail_next(emulated::Operation::DeleteRegistryValue, AppError::os("injected"));
    auto result = manager->disable_startup_item("userRun|Updater", *activity);
    EXPECT_EQ(result, fail(AppError::os("injected")));
    const auto entry = journal->entries().at(0);
    EXPECT_EQ(entry.status, JournalStatus::RolledBack);
    EXPECT_EQ(entry.message, "Windows reported an error: injected");
    EXPECT_EQ(get(RegHive::CurrentUser, kUserRunKey, "Updater"),
              RegValue(RegExpandSz{R"(%LOCALAPPDATA%\Updater\updater.exe -b)"}));
    EXPECT_EQ(activity->entries().at(0).outcome, persistence::ActivityOutcome::Failed);
}

// When the value is gone and cannot be written back, the entry must not be closed: the journal
// then holds the only copy, and start-up recovery puts it back from there.
TEST_F(StartupTest, LostValueThatCannotBeWrittenBackStaysPending) {
    seed_every_source();
    // Counts the reads of one listing instead of fixing a number, so the test holds when the
    // seeded entries change. If a listing took 5 reads, 6 would be let through and the seventh,
    // the check after the deletion, would fail.
    const auto reads_before = user->call_count(emulated::Operation::ReadRegistryValue);
    manager->list_startup_items();
    const auto listing_reads = user->call_count(emulated::Operation::ReadRegistryValue) - reads_before;
    // Disabling lists, reads the value, deletes it, and then its check read fails.
    user->fail_next(emulated::Operation::ReadRegistryValue, AppError::os("read failed"), listing_reads + 1);
    // The failed check makes the manager write the value back, and this makes that write fail too.
    // Both are needed for the value to be really lost.
    user->fail_next(emulated::Operation::WriteRegistryValue, AppError::os("write failed"));
    auto result = manager->disable_startup_item("userRun|Updater", *activity);
    EXPECT_EQ(result, fail(AppError::os("read failed")));
    EXPECT_FALSE(get(RegHive::CurrentUser, kUserRunKey, "Updater"));

    const auto entry = journal->entries().at(0);
    EXPECT_EQ(entry.status, JournalStatus::Pending);
    // Both errors are kept, first the one that stopped the change and then the one that stopped
    // the repair. The caller received only the first.
    EXPECT_EQ(entry.message,
              "Windows reported an error: read failed; the value could not be written back: "
              "Windows reported an error: write failed");
    // Undoes the pending entry directly from the change stored in the journal. The injected write
    // failure has been used up by now, so this write succeeds and restores type and text.
    auto undone =
        manager->undo_startup_disabled(entry, std::get<recovery::StartupDisabledChange>(entry.change));
    ASSERT_TRUE(undone) << app_error_debug(undone.error());
    EXPECT_EQ(get(RegHive::CurrentUser, kUserRunKey, "Updater"),
              RegValue(RegExpandSz{R"(%LOCALAPPDATA%\Updater\updater.exe -b)"}));
}

// Three ways in which the helper can fail to deliver a result. What matters is whether it may have
// acted, since that decides if the journal entry can be closed.
TEST_F(StartupTest, MachineEntryOutcomes) {
    seed_every_source();
    // Sleeps for 3 seconds against a timeout of 200 ms, so the runner gives up long before it
    // ends. The script needs the execute permission set below to be started at all.
    const fs::path sleeper = dir / "slow-helper.sh";
    test::write_text(sleeper, "#!/bin/sh\nsleep 3\n");
    fs::permissions(sleeper, fs::perms::owner_all);
    // The runner's options are made in the loop: GCC 12 at -O3 takes the environment map of
    // options braced inside a case for uninitialised.
    const struct {
        const char* label;
        bool decline;
        fs::path executable;
        std::chrono::milliseconds timeout;
        // RolledBack if permission was declined, because then the helper did not run. Pending
        // after a timeout or a missing reply, because the helper could have made the change before
        // it was lost.
        JournalStatus status;
        std::string message;
    } cases[] = {
        {"declined",
         true,
         {},
         sys::kHelperTimeout,
         JournalStatus::RolledBack,
         "Cancelled: Administrator permission was not granted. Nothing was changed."},
        {"timed out", false, sleeper, std::chrono::milliseconds(200), JournalStatus::Pending,
         "Windows reported an error: elevated helper timed out"},
        {"no reply", false, "/bin/true", sys::kHelperTimeout, JournalStatus::Pending,
         "Windows reported an error: The elevated helper did not report a result."},
    };
    for (const auto& c : cases) {
        sys::ElevatedRunnerOptions options;
        options.executable = c.executable;
        options.timeout = c.timeout;
        options.decline = c.decline;
        // The journal outlives the new manager, so back() is the entry of the present case. The
        // value survives each case, which lets the next one disable the same id again.
        make_manager(options);
        EXPECT_FALSE(manager->disable_startup_item("machineRun|SecurityHealth", *activity)) << c.label;
        const auto entry = journal->entries().back();
        EXPECT_EQ(entry.status, c.status) << c.label;
        EXPECT_EQ(entry.message, c.message) << c.label;
        EXPECT_EQ(entry.description, "Disable startup app (all users): SecurityHealth");
    }
    EXPECT_TRUE(get(RegHive::LocalMachine, kMachineRunKey, "SecurityHealth"));
}

// A second disable of a name whose earlier backup is still kept must not replace that backup.
TEST_F(StartupTest, SecondMachineDisableKeepsTheFirstBackup) {
    // First the old value is moved to the backup key, then a different value takes its name in the
    // Run key. From there on neither copy may overwrite the other.
    seed_every_source();
    const RegValue first = RegExpandSz{R"(%windir%\system32\SecurityHealthSystray.exe)"};
    const RegValue second = RegSz{R"(C:\Other\other.exe)"};
    const auto entry = manager->disable_startup_item("machineRun|SecurityHealth", *activity).value();
    put(RegHive::LocalMachine, kMachineRunKey, "SecurityHealth", second);

    auto again = manager->disable_startup_item("machineRun|SecurityHealth", *activity);
    ASSERT_FALSE(again);
    // The conflict comes back as an OS error whose text begins with "Conflict:", so the test
    // compares that text and not a conflict kind.
    EXPECT_EQ(again.error(),
              AppError::os("Conflict: a backup of another startup entry named 'SecurityHealth' is "
                           "already kept; nothing was changed"));
    EXPECT_EQ(journal->entries().back().status, JournalStatus::RolledBack);
    EXPECT_EQ(get(RegHive::LocalMachine, kBackupNative, "SecurityHealth"), first);
    EXPECT_EQ(get(RegHive::LocalMachine, kMachineRunKey, "SecurityHealth"), second);

    // Restoring does not overwrite the new value either; the first entry stays active.
    auto revert = recovery::revert_entry(revert_context(), entry);
    ASSERT_FALSE(revert);
    EXPECT_EQ(revert.error(),
              AppError::os("Conflict: a different startup entry named 'SecurityHealth' already exists"));
    // A refused revert leaves the entry Applied, so the backup still has an entry that leads to it
    // and the revert can be tried again once the name is free.
    EXPECT_EQ(journal->find_entry(entry)->status, JournalStatus::Applied);
    EXPECT_EQ(get(RegHive::LocalMachine, kBackupNative, "SecurityHealth"), first);
}

TEST_F(StartupTest, FileUndoRefusals) {
    seed_every_source();
    // Writes a journal entry straight into the journal, with paths that the manager itself would
    // not produce, and marks it Applied so that revert treats it as a finished change.
    const auto record = [&](std::string original, std::string stored) {
        const auto id =
            journal
                ->record_journal_change("Disable startup app: x",
                                        recovery::StartupDisabledChange{recovery::FileStartupBackup{
                                            std::move(original), std::move(stored)}},
                                        std::nullopt, false)
                .value();
        EXPECT_TRUE(journal->set_entry_status(id, JournalStatus::Applied, std::nullopt));
        return id;
    };
    // The original place is taken again: nothing moves.
    const auto entry = manager->disable_startup_item("userFolder|Notes.lnk", *activity).value();
    file(join_windows_path(kUserFolder, "Notes.lnk"), "new one");
    EXPECT_EQ(recovery::revert_entry(revert_context(), entry),
              fail(AppError::conflict(fmt::format("{} already exists; it was left unchanged.",
                                                  join_windows_path(kUserFolder, "Notes.lnk")))));
    EXPECT_EQ(test::read_text(native(join_windows_path(kUserFolder, "Notes.lnk"))), "new one");
    // The backup is still in the store, so the refused revert lost neither the old file nor the
    // new one.
    EXPECT_EQ(files_in(kDisabledFolder).size(), 1u);

    // The file has to exist, or the refusal could simply come from a missing source.
    file(R"(C:\Users\tester\Documents\secret.txt)");
    // The second path begins with the store's own text and then climbs out of it, so comparing
    // prefixes alone would accept it. The third is the store's parent folder, and the fourth is
    // relative and lies in no folder at all.
    const std::string outside[] = {
        R"(C:\Users\tester\Documents\secret.txt)",
        join_windows_path(kDisabledFolder, R"(..\..\..\Documents\secret.txt)"),
        join_windows_path(kDisabledFolder, ".."),
        "secret.txt",
    };
    for (const auto& stored : outside) {
        // The target Moved.lnk does not exist, so the refusal cannot be the "already exists"
        // conflict tested above.
        const auto id = record(join_windows_path(kUserFolder, "Moved.lnk"), stored);
        EXPECT_EQ(recovery::revert_entry(revert_context(), id),
                  fail(AppError::forbidden("backup is outside Veltra's store")))
            << stored;
    }
    EXPECT_TRUE(fs::exists(native(R"(C:\Users\tester\Documents\secret.txt)")));
    EXPECT_FALSE(fs::exists(native(join_windows_path(kUserFolder, "Moved.lnk"))));
}

// /dev/shm is its own file system, so the move is a copy, a size check and a removal.
TEST_F(StartupTest, StartupFileMovedAcrossFileSystems) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm on this machine";
    // /dev/shm is shared by the whole system and lies outside the temporary folder. The UUID keeps
    // parallel runs apart, and the test has to remove the folder itself.
    const fs::path shm = fs::path("/dev/shm") / fmt::format("veltra-startup-{}", new_uuid_v4());
    fs::create_directories(shm);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm.c_str(), &a), 0);
    ASSERT_EQ(::stat(machine->drive().c_str(), &b), 0);
    // Equal device numbers mean one file system, where a plain rename would work and the copy
    // would not be exercised. The test is then skipped, after removing its folder.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm is on the same file system as " << machine->drive();
    }
    test::write_text(shm / "Tool.lnk", std::string(100000, 's'));
    // The folder becomes a path on Z:, which the resolver turns back into the same Linux path. The
    // manager needs no special case for it.
    folders.user = emulated::PathMap(*machine).to_windows(shm).value();
    make_manager({});

    auto entry = manager->disable_startup_item("userFolder|Tool.lnk", *activity);
    ASSERT_TRUE(entry) << app_error_debug(entry.error());
    EXPECT_FALSE(fs::exists(shm / "Tool.lnk"));
    const auto stored = files_in(kDisabledFolder);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(test::read_text(native(join_windows_path(kDisabledFolder, stored[0]))),
              std::string(100000, 's'));

    // The way back crosses the file systems again, now from the store to /dev/shm. The store must
    // be empty afterwards, which shows that the copy was followed by a removal.
    auto outcome = recovery::revert_entry(revert_context(), *entry);
    ASSERT_TRUE(outcome) << app_error_debug(outcome.error());
    EXPECT_EQ(test::read_text(shm / "Tool.lnk"), std::string(100000, 's'));
    EXPECT_TRUE(files_in(kDisabledFolder).empty());
    fs::remove_all(shm);
}

// Calls the move directly with Linux paths, without a machine or a journal.
TEST(MoveFileVerified, NeverReplacesAndKeepsOneCopyOnFailure) {
    test::TempDir dir;
    test::write_text(dir / "a", "first");
    test::write_text(dir / "b", "second");
    // The target exists, so the move fails and both files keep their content. A plain rename on
    // Linux would have replaced b without any error.
    auto moved = move_file_verified(dir / "a", dir / "b");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), ErrorKind::Io);
    EXPECT_EQ(test::read_text(dir / "a"), "first");
    EXPECT_EQ(test::read_text(dir / "b"), "second");

    // The missing parent folders of the target are created on the way.
    ASSERT_TRUE(move_file_verified(dir / "a", dir / "deep" / "er" / "a"));
    EXPECT_EQ(test::read_text(dir / "deep" / "er" / "a"), "first");
    EXPECT_FALSE(fs::exists(dir / "a"));
    // The source was moved away above. The failure must not leave an empty target behind, which
    // would look like a moved file.
    EXPECT_FALSE(move_file_verified(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "c"));
}

}  // namespace
}  // namespace veltra::startup
