// The elevated helper of the Windows build: veltra.exe in its helper mode, started directly and
// through the client's ShellExecuteExW "runas".

#include <windows.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "app/elevated_helper.h"
#include "base/ids.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_system.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "support/windows_command_line.h"
#include "sys/elevated_runner.h"

namespace veltra::app {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;
using sys::RegHive;

// Made absolute because VELTRA_EXE may be relative to the folder the tests run in.
fs::path veltra_exe() {
    return fs::absolute(fs::path(VELTRA_EXE));
}

// Runs veltra.exe with `arguments` (already quoted) and answers its exit code.
DWORD run_veltra(const std::wstring& arguments) {
    // With no separate program name, CreateProcessW takes it from this line, so the quotes keep a
    // path with spaces whole. The string is not const because the call may write to its buffer.
    std::wstring command = L"\"" + veltra_exe().wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        // Cannot be mistaken for the exit codes 0, 1 and 2 that the tests expect.
        return 0xFFFFFFFF;
    }
    const win::Handle process(info.hProcess);
    ::CloseHandle(info.hThread);
    // Not fatal, as an ASSERT cannot be used in a function that returns a value. After a timeout
    // the code read below is STILL_ACTIVE (259), which matches no expectation either.
    EXPECT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// Base64url has no spaces, quotes or backslashes, so the action can stand on a command line
// unquoted.
std::string encoded(const sys::ElevatedAction& action) {
    return base64url_encode(json::dump_compact(json::to_json(action)));
}

class WindowsHelperTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(exchange); }
    // Also runs after a fatal failure, so no test value stays in the machine's registry. Results
    // are ignored because the value is usually in one of the two keys at most.
    void TearDown() override {
        for (RegHive hive : {RegHive::LocalMachine}) {
            (void)system.delete_registry_value(hive, startup::machine_run_key(sys::RegView::Native), name);
            (void)system.delete_registry_value(hive, disabled_startup_backup_key(sys::RegView::Native), name);
        }
    }

    // A UUID with .json, in a folder called "elevated", is the form of reply path the helper
    // accepts; the bad arguments below break it in several ways.
    fs::path reply_path() const { return exchange / (new_uuid_v4() + ".json"); }

    test::TempDir dir;
    // Initialized from dir, so it has to be declared after it.
    fs::path exchange = dir / "elevated";
    // Random, so it cannot hit a real startup entry or the leftovers of another run.
    std::string name = "VeltraHelperTest-" + new_uuid_v4();
    win::WindowsSystem system;
};

TEST_F(WindowsHelperTest, BadArgumentsExitWithTwoAndWriteNoReply) {
    const std::string action = encoded(sys::DisableMachineRunAction{sys::RegView::Native, name});
    const std::wstring good_action = win::to_wide(action);
    const fs::path reply = reply_path();
    // Differs from the exchange folder in the case of one letter. Where the file system ignores
    // case both are the same folder, so this refusal depends on the name being compared exactly.
    const fs::path outside = dir / "Elevated" / (new_uuid_v4() + ".json");
    fs::create_directories(outside.parent_path());
    // In order: no action, no reply path, a wrong option name, an argument too many, the wrong
    // folder, a file name that is no UUID, and a relative path.
    const std::wstring cases[] = {
        L"--vel-elevated",
        L"--vel-elevated x --result",
        L"--vel-elevated " + good_action + L" --out \"" + reply.wstring() + L"\"",
        L"--vel-elevated " + good_action + L" --result \"" + reply.wstring() + L"\" extra",
        L"--vel-elevated " + good_action + L" --result \"" + outside.wstring() + L"\"",
        L"--vel-elevated " + good_action + L" --result \"" + (exchange / "not-a-uuid.json").wstring() + L"\"",
        L"--vel-elevated " + good_action + L" --result relative\\elevated\\" + win::to_wide(new_uuid_v4()) +
            L".json",
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(win::from_wide(arguments));
        EXPECT_EQ(run_veltra(arguments), 2u);
    }
    EXPECT_TRUE(fs::is_empty(exchange));
    EXPECT_TRUE(fs::is_empty(outside.parent_path()));
}

TEST_F(WindowsHelperTest, PerformsOneActionAndReportsIt) {
    ASSERT_TRUE(system.is_admin()) << "the helper acts only with administrator rights";
    const std::string run_key(startup::machine_run_key(sys::RegView::Native));
    // Starts the helper once and returns its exit code with the reply it wrote. A missing or
    // unreadable reply fails the test and yields a default result, so the comparison still runs.
    const auto run = [&](const sys::ElevatedAction& action) {
        const fs::path reply = reply_path();
        const DWORD code = run_veltra(L"--vel-elevated " + win::to_wide(encoded(action)) + L" --result \"" +
                                      reply.wstring() + L"\"");
        auto text = json::parse_strict(test::read_text(reply));
        EXPECT_TRUE(text);
        auto result = text ? json::read_elevated_result(*text) : fail(AppError::other("no reply"));
        EXPECT_TRUE(result);
        fs::remove(reply);
        return std::pair{code, result ? *result : sys::ElevatedResult{}};
    };

    // An action that fails exits with 1 and still writes a reply, unlike the bad arguments, which
    // exit with 2 and write none.
    EXPECT_EQ(run(sys::DisableMachineRunAction{sys::RegView::Native, name}),
              (std::pair{DWORD{1}, sys::ElevatedResult{false, "Not found: startup entry '" + name + "'"}}));

    // Has quotes, spaces and an argument, so a command altered on its way to the backup and back
    // would not compare equal.
    const sys::RegValue command = sys::RegSz{R"("C:\Program Files\Vendor\tray.exe" --quiet)"};
    ASSERT_TRUE(system.write_registry_value(RegHive::LocalMachine, run_key, name, command));
    EXPECT_EQ(run(sys::DisableMachineRunAction{sys::RegView::Native, name}),
              (std::pair{DWORD{0}, sys::ElevatedResult{true, "Disabled startup entry '" + name + "'"}}));
    EXPECT_EQ(system.read_registry_value(RegHive::LocalMachine, run_key, name),
              Result<std::optional<sys::RegValue>>(std::nullopt));
    // Disabling moves the value: gone from the run key, unchanged under the backup key, from where
    // restoring takes it.
    EXPECT_EQ(system.read_registry_value(RegHive::LocalMachine,
                                         disabled_startup_backup_key(sys::RegView::Native), name),
              Result<std::optional<sys::RegValue>>(command));

    EXPECT_EQ(run(sys::RestoreMachineRunAction{sys::RegView::Native, name}),
              (std::pair{DWORD{0}, sys::ElevatedResult{true, "Restored startup entry '" + name + "'"}}));
    EXPECT_EQ(system.read_registry_value(RegHive::LocalMachine, run_key, name),
              Result<std::optional<sys::RegValue>>(command));
}

TEST_F(WindowsHelperTest, ClientStartsTheHelperThroughTheConsentPrompt) {
    // ShellExecuteExW with "runas": Windows asks the user; Wine starts the program as it is.
    // The second folder has what a user's profile name may have: spaces, an apostrophe, and
    // a run of spaces before the file name's separator.
    for (const fs::path& folder : {exchange, dir / "Ann O'Neil  (work)" / "elevated"}) {
        SCOPED_TRACE(folder.string());
        const sys::ElevatedRunner runner(folder, sys::ElevatedRunnerOptions{.executable = veltra_exe()});
        // The entry does not exist, so the whole round trip runs without changing the machine, and
        // the helper's own message proves that its reply was read.
        const auto missing =
            runner.run_elevated_action(sys::DisableMachineRunAction{sys::RegView::Native, name});
        // A code in this form is taken to mean that the helper could not be started at all, so the
        // test is skipped.
        if (!missing && missing.error().detail().contains("(0x"))
            GTEST_SKIP() << "this system cannot start programs with \"runas\": " << missing.error().detail();
        EXPECT_EQ(missing,
                  Result<std::string>(fail(AppError::os("Not found: startup entry '" + name + "'"))));
        EXPECT_TRUE(fs::is_empty(folder)) << "the reply is removed once read";
    }
}

TEST(ElevatedHelperCommandLine, TheReplyPathSplitsBackWhole) {
    // The program's name comes first on the line ShellExecuteExW makes, quoted.
    const std::wstring program = LR"(C:\Program Files\Veltra\veltra.exe)";
    // The hard cases for quoting. A path ending in a backslash needs it doubled, since \" would
    // read as a literal quote and leave the argument open. The fourth path contains text that
    // looks like a second --result and must stay part of one argument. The last two hold a real
    // tab and a real newline.
    const std::wstring replies[] = {
        LR"(C:\Users\ann\AppData\Local\com.veltra.desktop\elevated\a.json)",
        LR"(C:\Users\Ann Lee\AppData\Local\com.veltra.desktop\elevated\a.json)",
        // No file system name holds a quote, but a path is taken as it comes.
        LR"(C:\Users\Ann "Q" Lee\elevated\a.json)",
        LR"(C:\Users\x\" --result C:\elsewhere\b.json)",
        LR"(C:\odd\trailing space \)",
        L"C:\\tab\there\\",
        L"C:\\new\nline",
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(win::from_wide(reply));
        const std::wstring line =
            L"\"" + program + L"\" " + win::helper_parameters("eyJraW5kIjoieCJ9", fs::path(reply));
        // Exactly five pieces: a path that split would add some, and one that swallowed its
        // neighbour would lose some.
        const std::vector<std::wstring> expected{program, L"--vel-elevated", L"eyJraW5kIjoieCJ9", L"--result",
                                                 reply};
        EXPECT_EQ(test::split_like_the_system(line), expected);
    }
}

}  // namespace
}  // namespace veltra::app
