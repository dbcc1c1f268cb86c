// The real executable in its helper mode, started by hand and by our own launcher.

#include "app/elevated_helper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/log.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_network.h"
#include "platform/emulated/emulated_restore_points.h"
#include "platform/emulated/emulated_system.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sys/elevated_runner.h"

// Starts the real executable as an elevated helper against an emulated machine on disk, then
// checks its exit code, its reply file and what it did to the machine. One group of tests spawns
// the process directly, with or without a socket on descriptor 3; another goes through
// ElevatedRunner, which returns the reply's message or an error; the last test calls the helper's
// steps in this process with injected failures. Test and helper meet in two folders: the machine
// folder, passed in VELTRA_MACHINE, and the exchange folder, where replies appear. Exit code 0
// means done, 1 refused or failed with a reply, 2 no usable place for a reply.
extern char** environ;

namespace veltra::app {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using sys::RegHive;
using sys::RegView;

constexpr std::string_view kRun = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
// The 32-bit Run key is spelled out by its WOW6432Node path because the fixture's value() and
// seed() take a key but no registry view.
constexpr std::string_view kRun32 = R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Run)";

// Takes raw text so that a test can send JSON no ElevatedAction would produce, such as an unknown
// action name or text after the closing brace.
std::string encode(std::string_view json_text) {
    return base64url_encode(json_text);
}

// Builds the argument from the same JSON form the action type defines, so a case using it differs
// from a valid call just in the action's own values.
std::string encode(const sys::ElevatedAction& action) {
    return encode(json::dump_compact(json::to_json(action)));
}

// Starts a program the way a user would, from a shell: no launcher, no mark. Its exit code.
int run_process(std::vector<std::string> strings, const fs::path& machine, int fd3 = -1) {
    // The pointers lead into the strings themselves, which is why the vector is taken by value:
    // argv wants writable characters that live until the spawn.
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    // Both argv and envp must end in a null pointer, since posix_spawn is given no counts.
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        // An inherited VELTRA_MACHINE is dropped first; with two entries of the same name, which
        // one the child sees would be uncertain, and it could work on another machine folder.
        if (!std::string_view(*e).starts_with("VELTRA_MACHINE="))
            env_strings.emplace_back(*e);
    }
    env_strings.push_back("VELTRA_MACHINE=" + machine.string());
    std::vector<char*> envp;
    // Pointers are collected after the last push_back, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy happens in the child alone, and a descriptor made by dup2 stays open across exec.
    // With the default of -1, no descriptor is set up for the child.
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first string has to be a path to the program.
    const int rc = ::posix_spawn(&pid, strings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends; without the retry, status would still
    // be 0 and read as a clean exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, as a failed spawn does, so neither can be mistaken for
    // the exit codes 0, 1 or 2 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Puts the program and the helper switch before the given arguments and passes no socket, so a
// helper started here never counts as elevated, however well formed its action is.
int run_by_hand(const std::vector<std::string>& args, const fs::path& machine) {
    std::vector<std::string> strings{VELTRA_EXE, std::string(sys::kElevatedSwitch)};
    strings.insert(strings.end(), args.begin(), args.end());
    return run_process(std::move(strings), machine);
}

// Gives each test its own machine and exchange folder. The test looks at the machine through
// admin, in this process, while the helper opens the same folder in its own, so what admin reads
// after a run is what the helper left on disk.
class ElevatedHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = emulated::EmulatedMachine::open(machine_folder);
        ASSERT_TRUE(opened) << app_error_debug(opened.error());
        machine = *opened;
        admin = std::make_unique<emulated::EmulatedSystem>(machine, emulated::Elevation::Elevated);
        fs::create_directories(exchange);
        // Sinks belong to the process-wide log, not to the fixture, so TearDown has to take this
        // one out again or later tests would go on writing to it.
        log::add_sink(captured);
    }
    void TearDown() override { log::remove_sink(captured); }

    // Makes a new runner for each call, with the real executable unless the test names another.
    // The machine folder is set in either case, so the options a test passes need hold just what
    // it changes.
    sys::ElevatedRunner runner(sys::ElevatedRunnerOptions options = {}) const {
        if (options.executable.empty())
            options.executable = VELTRA_EXE;
        options.environment["VELTRA_MACHINE"] = machine_folder.string();
        return sys::ElevatedRunner(exchange, std::move(options));
    }
    // Makes a fresh name of the form the helper accepts: a UUID with a lower-case .json extension,
    // directly in a folder called "elevated". The file itself is not created.
    fs::path reply_path() const { return exchange / (new_uuid_v4() + ".json"); }

    // An empty optional means the value does not exist. A read that fails is not folded into that:
    // value() on the failed result throws and fails the test.
    std::optional<sys::RegValue> value(std::string_view key, std::string_view name) const {
        return admin->read_registry_value(RegHive::LocalMachine, key, name).value();
    }
    // A failed assertion here returns from seed() alone; the calling test is marked failed but
    // runs on.
    void seed(std::string_view key, std::string_view name, const sys::RegValue& v) const {
        ASSERT_TRUE(admin->write_registry_value(RegHive::LocalMachine, key, name, v));
    }

    // Members are built in this order and destroyed in reverse: the folders below are derived from
    // dir, and the temporary directory outlives the machine and admin that use it.
    test::TempDir dir;
    fs::path machine_folder = dir / "machine";
    fs::path exchange = dir / "data" / "elevated";
    std::shared_ptr<emulated::EmulatedMachine> machine;
    std::unique_ptr<emulated::EmulatedSystem> admin;
    // What the helper's runner logs of each run.
    std::shared_ptr<test::LogCapture> captured = std::make_shared<test::LogCapture>();
    // The lines pile up over a test, one for each helper that ran to its end within the runner's
    // wait. Tests use the count to show that a helper was started, or that none was.
    std::vector<std::string> exit_codes() { return captured->lines_of("veltra_lib::app::elevated"); }
};

// --- by hand ------------------------------------------------------------------------------

TEST_F(ElevatedHelperTest, BadArgumentsExitTwoWithoutReply) {
    const std::string action = encode(sys::CreateRestorePointAction{"Before tweaks"});
    const std::string id = new_uuid_v4();
    const fs::path good = exchange / (id + ".json");
    // Differs from the real exchange folder by the case of one letter, so on a case-sensitive file
    // system the two exist side by side and the folder name check can be tried alone.
    fs::create_directories(dir / "data" / "Elevated");
    fs::create_directories(dir / "data" / "linked");
    fs::create_directory_symlink(dir / "data" / "linked", dir / "data" / "linked-parent");
    fs::create_directories(dir / "data" / "linked-parent-holder");
    // A folder named "elevated" that is a link to another folder is not the verified folder.
    fs::create_directory_symlink(dir / "data" / "linked", dir / "data" / "linked-parent-holder" / "elevated");

    // Each row departs from a good command line in one respect, with the same valid action
    // throughout, so exit code 2 can be put down to the arguments and not to the action.
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"two arguments", {action, "--result"}},
        {"four arguments", {action, "--result", good.string(), "x"}},
        {"no --result", {action, "--reply", good.string()}},
        {"relative path", {action, "--result", "data/elevated/" + id + ".json"}},
        {"folder Elevated", {action, "--result", (dir / "data" / "Elevated" / (id + ".json")).string()}},
        {"stem not a uuid", {action, "--result", (exchange / "reply.json").string()}},
        {"upper-case extension", {action, "--result", (exchange / (id + ".JSON")).string()}},
        {"linked folder",
         {action, "--result",
          (dir / "data" / "linked-parent-holder" / "elevated" / (id + ".json")).string()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_by_hand(c.args, machine_folder), 2) << c.label;
    }
    // The target of the links is looked at too: a reply written through the linked "elevated"
    // folder would turn up in "linked".
    for (const auto& folder : {exchange, dir / "data" / "Elevated", dir / "data" / "linked"})
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    EXPECT_TRUE(emulated::restore_points(*machine).value().points.empty());
}

TEST_F(ElevatedHelperTest, RefusedActionsExitOneWithTheirReply) {
    const std::string valid = encode(sys::CreateRestorePointAction{"Before tweaks (1.2)"});
    // All rows run without elevation, yet the first five are answered with their own faults. So
    // length, encoding, JSON and the action's own check come before the elevation check, which
    // only the last row, valid in all else, gets as far as.
    const struct {
        const char* label;
        std::string action;
        std::string message;
    } cases[] = {
        {"4097 bytes", std::string(4097, 'A'), "Invalid input: action too long"},
        {"not base64url", "e30=", "Invalid input: malformed action"},
        {"text after the value", encode(R"({"action":"createRestorePoint","description":"x"} x)"),
         "Data format error: "},
        {"unknown action", encode(R"({"action":"formatDisk"})"), "Data format error: unknown variant"},
        {"check of the action", encode(sys::CreateRestorePointAction{"caf\xc3\xa9"}),
         "Invalid input: restore point description contains invalid characters"},
        {"started by hand", valid, "Administrator permission is required: helper is not elevated"},
    };
    for (const auto& c : cases) {
        const fs::path reply = reply_path();
        // Exit code 1 goes with a reply, unlike 2: here the reply path is good, so the reason can
        // be written there.
        EXPECT_EQ(run_by_hand({c.action, "--result", reply.string()}, machine_folder), 1) << c.label;
        auto parsed = json::parse_strict(test::read_text(reply));
        ASSERT_TRUE(parsed) << c.label;
        EXPECT_EQ((*parsed)["ok"], false) << c.label;
        // Compared by prefix because the text after "Data format error: " comes from the parser
        // and may carry more detail than the row spells out.
        EXPECT_TRUE((*parsed)["message"].get<std::string>().starts_with(c.message))
            << c.label << ": " << (*parsed)["message"];
        // Writing the parsed reply out again must give the same bytes, which also rules out a line
        // end or anything else after the closing brace.
        EXPECT_EQ(test::read_text(reply), json::dump_compact(*parsed)) << "compact layout";
    }
    EXPECT_TRUE(emulated::restore_points(*machine).value().points.empty());
}

// A socket handed down from some other process than the parent is no launcher's mark.
TEST_F(ElevatedHelperTest, ASocketFromElsewhereIsNotTheMark) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const fs::path reply = reply_path();
    // The "exit $?" keeps the helper from being the shell's last command. Some shells replace
    // themselves with the last command, and the helper would then be a direct child of this test,
    // which made the pair, and would count as elevated. It also hands the helper's exit code on.
    // The encoded action needs no quotes, as base64url has no characters special to the shell.
    const std::string script =
        fmt::format("\"{}\" --vel-elevated {} --result \"{}\"; exit $?", VELTRA_EXE,
                    encode(sys::CreateRestorePointAction{"Before tweaks"}), reply.string());
    // The shell is the helper's parent; the pair was made by this test.
    const int code = run_process({"/bin/sh", "-c", script}, machine_folder, pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(test::read_text(reply),
              R"({"ok":false,"message":"Administrator permission is required: helper is not elevated"})");
    EXPECT_TRUE(emulated::restore_points(*machine).value().points.empty());
}

// The reply file comes first: when it cannot be made (a link planted at its name), the
// caller could never learn the outcome, so the action does not run at all.
TEST_F(ElevatedHelperTest, ReplyIsNeverWrittenThroughAPlantedLinkAndTheActionDoesNotRun) {
    // Started by this process with a pair it made, the helper holds its rights.
    auto run_elevated = [&](const fs::path& reply) {
        // EXPECT is used because this lambda returns a value, and ASSERT would need a void
        // function. Both ends stay open until the helper has ended, so it finds a live pair whose
        // maker is its own parent.
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int code = run_process({VELTRA_EXE, std::string(sys::kElevatedSwitch),
                                      encode(sys::CreateRestorePointAction{"x"}), "--result", reply.string()},
                                     machine_folder, pair[1]);
        ::close(pair[0]);
        ::close(pair[1]);
        return code;
    };
    const fs::path victim = dir / "victim.txt";
    test::write_text(victim, "untouched");
    const fs::path reply = reply_path();
    fs::create_symlink(victim, reply);
    // The action is valid and the helper elevated, so the link at the reply's name is all that
    // stands in the way. The code is 2, as for bad arguments, since no reply could be left.
    EXPECT_EQ(run_elevated(reply), 2);
    EXPECT_EQ(test::read_text(victim), "untouched");
    EXPECT_TRUE(fs::is_symlink(reply));
    EXPECT_TRUE(emulated::restore_points(*machine).value().points.empty());

    // The same start with a free reply name does make the restore point.
    const fs::path free = reply_path();
    // The control for the run above: without it, a helper that never gained its rights would leave
    // the machine unchanged just the same.
    EXPECT_EQ(run_elevated(free), 0);
    EXPECT_EQ(emulated::restore_points(*machine).value().points.size(), 1u);
    EXPECT_THAT(test::read_text(free), ::testing::HasSubstr(R"("ok":true)"));
}

// --- through the launcher -----------------------------------------------------------------

TEST_F(ElevatedHelperTest, MachineRunDisableAndRestoreInBothViews) {
    // Both backup keys lie under the one native Veltra key, told apart by their last part, so the
    // same name can be disabled in both views without one backup overwriting the other.
    for (const auto& [view, run_key, backup_key] :
         {std::tuple{RegView::Native, kRun, R"(SOFTWARE\Veltra\DisabledStartup\Native)"},
          std::tuple{RegView::Wow64, kRun32, R"(SOFTWARE\Veltra\DisabledStartup\Wow64)"}}) {
        SCOPED_TRACE(json::enum_name(view));
        // An expandable string with an unexpanded variable and inner quotes: the move to the
        // backup and back must keep the type as well as the text, or Windows would no longer
        // expand the path.
        const sys::RegValue data = sys::RegExpandSz{R"("%ProgramFiles%\Vendor\tray.exe" /min)"};
        seed(run_key, "Vendor Tray", data);

        auto disabled = runner().run_elevated_action(sys::DisableMachineRunAction{view, "Vendor Tray"});
        ASSERT_TRUE(disabled) << app_error_debug(disabled.error());
        EXPECT_EQ(*disabled, "Disabled startup entry 'Vendor Tray'");
        EXPECT_FALSE(value(run_key, "Vendor Tray"));
        EXPECT_EQ(value(backup_key, "Vendor Tray"), data);

        auto restored = runner().run_elevated_action(sys::RestoreMachineRunAction{view, "Vendor Tray"});
        ASSERT_TRUE(restored) << app_error_debug(restored.error());
        EXPECT_EQ(*restored, "Restored startup entry 'Vendor Tray'");
        EXPECT_EQ(value(run_key, "Vendor Tray"), data);
        EXPECT_FALSE(value(backup_key, "Vendor Tray"));
    }
    // Two views with one disable and one restore each make four helper runs.
    EXPECT_EQ(exit_codes(), std::vector<std::string>(4, "elevated helper ended with exit code 0"));
    EXPECT_TRUE(fs::is_empty(exchange)) << "replies are removed once read";
}

TEST_F(ElevatedHelperTest, MachineRunRefusals) {
    constexpr std::string_view backup = R"(SOFTWARE\Veltra\DisabledStartup\Native)";
    // Restore where the Run key already holds the same data: nothing to write, backup removed.
    seed(kRun, "Same", sys::RegSz{"same.exe"});
    // This state, with the same data in both keys, is what a disable leaves if it stops between
    // writing the backup and deleting the Run value, so restore has to accept it.
    seed(backup, "Same", sys::RegSz{"same.exe"});
    EXPECT_EQ(runner().run_elevated_action(sys::RestoreMachineRunAction{RegView::Native, "Same"}).value(),
              "Restored startup entry 'Same'");
    EXPECT_FALSE(value(backup, "Same"));

    seed(kRun, "Other", sys::RegSz{"new.exe"});
    seed(backup, "Other", sys::RegSz{"old.exe"});
    // "Ghost" is in neither key. "Other" has new.exe in Run and old.exe in the backup, so restore
    // would overwrite the first and disable the second; both must refuse.
    const struct {
        sys::ElevatedAction action;
        std::string text;
    } cases[] = {
        {sys::DisableMachineRunAction{RegView::Native, "Ghost"}, "Not found: startup entry 'Ghost'"},
        {sys::RestoreMachineRunAction{RegView::Native, "Ghost"}, "Not found: backup of 'Ghost'"},
        {sys::RestoreMachineRunAction{RegView::Native, "Other"},
         "Conflict: a different startup entry named 'Other' already exists"},
        // The backup of an earlier disable is the only copy of what it took; it stays.
        {sys::DisableMachineRunAction{RegView::Native, "Other"},
         "Conflict: a backup of another startup entry named 'Other' is already kept; nothing was changed"},
    };
    for (const auto& c : cases) {
        auto result = runner().run_elevated_action(c.action);
        ASSERT_FALSE(result) << c.text;
        // The helper's refusal crosses the process border as text alone, so the client reports it
        // as a system error with "Not found" or "Conflict" in its wording, not as an error of that
        // kind.
        EXPECT_EQ(result.error(), AppError::os(c.text));
    }
    EXPECT_EQ(value(kRun, "Other"), sys::RegValue(sys::RegSz{"new.exe"}));
    EXPECT_EQ(value(backup, "Other"), sys::RegValue(sys::RegSz{"old.exe"}));
    const auto lines = exit_codes();
    // One successful restore and four refusals make five runs; the last line shows that a refusal
    // ends in exit code 1.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "elevated helper ended with exit code 1");
}

TEST_F(ElevatedHelperTest, SetDnsAppliesBothFamiliesAndReadsThemBack) {
    const std::string guid = emulated::adapter_guid(*machine, "eth0").value();
    // The IPv6 address is given with its zeros written out and read back as 2606:4700:4700::1111,
    // so comparing servers by text needs the short form.
    auto done = runner().run_elevated_action(
        sys::SetDnsAction{guid, {"1.1.1.1", "1.0.0.1"}, {"2606:4700:4700:0:0:0:0:1111"}});
    ASSERT_TRUE(done) << app_error_debug(done.error());
    EXPECT_EQ(*done, "DNS servers changed");
    EXPECT_EQ(emulated::read_dns_servers(*machine, guid, emulated::DnsFamily::IPv4).value(),
              (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(emulated::read_dns_servers(*machine, guid, emulated::DnsFamily::IPv6).value(),
              (std::vector<std::string>{"2606:4700:4700::1111"}));
    // Checked before the further runs below, which would add lines of their own.
    EXPECT_EQ(exit_codes(), std::vector<std::string>{"elevated helper ended with exit code 0"});

    // Back to automatic; an adapter the machine does not have is the system's error.
    EXPECT_TRUE(runner().run_elevated_action(sys::SetDnsAction{guid, {}, {}}));
    EXPECT_TRUE(emulated::read_dns_servers(*machine, guid, emulated::DnsFamily::IPv4).value().empty());
    // A new UUID is a well-formed adapter id, so it passes the client's check and reaches the
    // machine, which then fails to find it.
    auto unknown = runner().run_elevated_action(sys::SetDnsAction{new_uuid_v4(), {"9.9.9.9"}, {}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().detail(),
              "Windows reported an error: SetInterfaceDnsSettings (IPv4): Element not found.");
}

TEST_F(ElevatedHelperTest, RestorePointIsKeptWithDescriptionAndTime) {
    // Taken before the helper starts, so that the creation time, set in another process, can be
    // held between this moment and the check.
    const UtcTime before = utc_now();
    auto done = runner().run_elevated_action(sys::CreateRestorePointAction{"Before tweaks (1.2)"});
    ASSERT_TRUE(done) << app_error_debug(done.error());
    EXPECT_EQ(
        *done,
        "Restore point requested. Windows skips creating a new one if another restore point was created "
        "in the last 24 hours.");
    const auto points = emulated::restore_points(*machine).value().points;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].description, "Before tweaks (1.2)");
    EXPECT_GE(points[0].created_at, before);
    EXPECT_LE(points[0].created_at, utc_now());
    EXPECT_EQ(exit_codes(), std::vector<std::string>{"elevated helper ended with exit code 0"});

    // Within a day Windows answers the same and makes none.
    EXPECT_TRUE(runner().run_elevated_action(sys::CreateRestorePointAction{"Second"}));
    // The reply is a success in both cases, so the number of points is the sign that no second one
    // was made.
    EXPECT_EQ(emulated::restore_points(*machine).value().points.size(), 1u);

    ASSERT_TRUE(emulated::set_system_protection(*machine, false));
    // Still within a day of the first point, yet the answer is an error and not the usual success:
    // protection being off takes precedence over the 24-hour rule.
    auto off = runner().run_elevated_action(sys::CreateRestorePointAction{"Third"});
    ASSERT_FALSE(off);
    EXPECT_EQ(
        off.error().detail(),
        "Not supported on this system: System Protection is turned off for the system drive. Turn it on "
        "in System Properties › System Protection to create restore points.");
}

// --- the client's own answers -------------------------------------------------------------

TEST_F(ElevatedHelperTest, DeclinedPromptChangesNothing) {
    seed(kRun, "Tray", sys::RegSz{"tray.exe"});
    // The decline option stands in for a user who says no at the permission prompt; the runner
    // then gives up before it starts a process.
    auto result =
        runner({.decline = true}).run_elevated_action(sys::DisableMachineRunAction{RegView::Native, "Tray"});
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_message(result.error()),
              "Cancelled: Administrator permission was not granted. Nothing was changed.");
    EXPECT_EQ(value(kRun, "Tray"), sys::RegValue(sys::RegSz{"tray.exe"}));
    EXPECT_TRUE(exit_codes().empty()) << "no helper was started";
}

TEST_F(ElevatedHelperTest, TimeOutLeavesTheHelperToFinish) {
    seed(kRun, "Tray", sys::RegSz{"tray.exe"});
    // While this process holds the machine's lock, the helper cannot get at the machine and is
    // sure to outlast the 300 ms limit. The optional lets the lock go in the middle of the test.
    std::optional<emulated::MachineLock> lock(
        emulated::MachineLock::acquire(machine_folder / emulated::kMachineLockFile).value());
    auto result = runner({.timeout = std::chrono::milliseconds(300)})
                      .run_elevated_action(sys::DisableMachineRunAction{RegView::Native, "Tray"});
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_message(result.error()), "Windows reported an error: elevated helper timed out");
    // A timeout does not end the helper, so the caller may not tell the user that nothing was
    // changed; the lines below show the change arriving later.
    EXPECT_TRUE(sys::helper_outcome_unknown(result.error()));
    lock.reset();

    // The helper still does its work; its reply stays behind, unread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline is shared by this loop and the next, so the two together wait at most about 30
    // seconds.
    while (fs::is_empty(exchange) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(fs::is_empty(exchange));
    const auto reply = fs::directory_iterator(exchange)->path();
    // The file may still be being written; wait for the whole reply.
    std::string text;
    // The helper makes its reply file before it acts, so an empty file means that it is still at
    // work, not that it has nothing to say.
    while ((text = test::read_text(reply)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(text, R"({"ok":true,"message":"Disabled startup entry 'Tray'"})");
    EXPECT_FALSE(value(kRun, "Tray"));
}

TEST_F(ElevatedHelperTest, NoReplyOrAForeignReplyIsNoResult) {
    // A program that ends with code 0 but writes nothing: success is taken from the reply, never
    // from the exit code alone.
    auto silent = runner({.executable = "/bin/true"}).run_elevated_action(sys::CreateRestorePointAction{"x"});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), AppError::os("The elevated helper did not report a result."));
    // A process did run, so whether it changed anything cannot be known from here.
    EXPECT_TRUE(sys::helper_outcome_unknown(silent.error()));

    // A "helper" that puts a link to a forged reply where the reply belongs.
    const fs::path forged = dir / "forged.json";
    test::write_text(forged, R"({"ok":true,"message":"forged"})");
    const fs::path script = dir / "link-helper.sh";
    // The helper's arguments are the switch, the action, "--result" and the reply path, which
    // makes the path the script's fourth.
    test::write_text(script, fmt::format("#!/bin/sh\nln -s \"{}\" \"$4\"\n", forged.string()));
    fs::permissions(script, fs::perms::owner_all);
    auto linked = runner({.executable = script}).run_elevated_action(sys::CreateRestorePointAction{"x"});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), AppError::os("The elevated helper did not report a result."));
    EXPECT_TRUE(fs::is_empty(exchange)) << "the link is removed";
    // Clearing up removes the link itself and leaves the file it points to as it was.
    EXPECT_EQ(test::read_text(forged), R"({"ok":true,"message":"forged"})");

    auto missing = runner({.executable = dir / "no-such-helper"})
                       .run_elevated_action(sys::CreateRestorePointAction{"x"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(app_error_message(missing.error())
                    .starts_with("Windows reported an error: elevated helper did not start"));
    // Nothing ran, so the outcome is known: unlike the two cases above, the caller can rely on the
    // machine being unchanged.
    EXPECT_FALSE(sys::helper_outcome_unknown(missing.error()));
}

TEST_F(ElevatedHelperTest, ClientRefusesBadActionsBeforeAnyStart) {
    // One row for each kind of check: a description of 65 characters, a value name with a
    // backslash, and an adapter id that is not a GUID.
    const sys::ElevatedAction refused[] = {
        sys::CreateRestorePointAction{std::string(65, 'a')},
        sys::DisableMachineRunAction{RegView::Native, R"(a\b)"},
        sys::SetDnsAction{"not-a-guid", {}, {}},
    };
    for (const auto& action : refused) {
        auto result = runner().run_elevated_action(action);
        ASSERT_FALSE(result);
        // The kind survives here because the error is made in this process; a refusal by the
        // helper would come back as a system error.
        EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
    }
    EXPECT_TRUE(exit_codes().empty());
}

// The helper's steps stop at the first failed write, so nothing is lost on the way.
TEST(MachineRunSteps, AFailedWriteStopsBeforeAnythingIsLost) {
    test::TempDir dir;
    auto machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
    const emulated::EmulatedSystem admin(machine, emulated::Elevation::Elevated);
    const std::string_view run = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
    const std::string_view backup = disabled_startup_backup_key(RegView::Native);
    const sys::RegValue data = sys::RegSz{"tray.exe"};
    ASSERT_TRUE(admin.write_registry_value(RegHive::LocalMachine, run, "Tray", data));
    const AppError refused = AppError::os("injected");

    // The injected failure hits the next write only. Disable writes the backup first, so the Run
    // value has not been touched when it stops.
    admin.fail_next(emulated::Operation::WriteRegistryValue, refused);
    EXPECT_EQ(disable_machine_run(admin, RegView::Native, "Tray"), fail(refused));
    EXPECT_EQ(admin.read_registry_value(RegHive::LocalMachine, run, "Tray").value(), data);
    EXPECT_FALSE(admin.read_registry_value(RegHive::LocalMachine, backup, "Tray").value());

    // Now the backup is written and the delete fails, which leaves the data in both keys: a
    // duplicate, but no loss.
    admin.fail_next(emulated::Operation::DeleteRegistryValue, refused);
    EXPECT_EQ(disable_machine_run(admin, RegView::Native, "Tray"), fail(refused));
    EXPECT_EQ(admin.read_registry_value(RegHive::LocalMachine, backup, "Tray").value(), data);

    // Now the Run value is gone and the backup holds it; a failed write of the Run value on
    // restore keeps the backup.
    ASSERT_TRUE(disable_machine_run(admin, RegView::Native, "Tray"));
    admin.fail_next(emulated::Operation::WriteRegistryValue, refused);
    EXPECT_EQ(restore_machine_run(admin, RegView::Native, "Tray"), fail(refused));
    EXPECT_EQ(admin.read_registry_value(RegHive::LocalMachine, backup, "Tray").value(), data);
    // The failure was used up by the call before, so the same restore now goes through and puts
    // the value back in Run, where the last check expects it.
    EXPECT_TRUE(restore_machine_run(admin, RegView::Native, "Tray"));

    // Without elevation the machine refuses, as Windows answers access denied.
    const emulated::EmulatedSystem user(machine);
    auto denied = disable_machine_run(user, RegView::Native, "Tray");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), ErrorKind::RequiresAdmin);
    EXPECT_EQ(admin.read_registry_value(RegHive::LocalMachine, run, "Tray").value(), data);
}

}  // namespace
}  // namespace veltra::app
