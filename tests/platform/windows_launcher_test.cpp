// Command lines split back as they were built, and the launcher's refusals and starts, with
// this test program standing in for File Explorer and for a game.

#include <windows.h>

#include <shellapi.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_launcher.h"
#include "support/temp_dir.h"
#include "support/windows_command_line.h"
#include "support/windows_test_child.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;

// Builds a line, splits it by the system's rules and compares the words, so quoting is judged by
// its effect and not by its exact form.
TEST(WindowsCommandLineTest, EveryArgumentSplitsBackUnchanged) {
    // The hard cases are backslashes in front of a quote. In "C:\folder with space\" the last one
    // would escape the closing quote unless it is doubled, while backslashes elsewhere must stay
    // single.
    const std::vector<std::wstring> arguments{
        L"plain",
        L"with space",
        L"",
        L"/select,C:\\Program Files\\Game\\game.exe",
        L"C:\\folder\\",
        L"C:\\folder with space\\",
        L"say \"hi\"",
        L"back\\\"slash quote",
        L"tab\there",
        L"\\\\server\\share\\",
        L"a\\\\b",
        L"\"",
    };
    for (const auto& argument : arguments) {
        // The argument stands between two others, so a quote left open swallows "last" and an
        // empty argument that gets lost changes the count.
        const auto words =
            split_like_the_system(win::build_command_line({L"C:\\Windows\\explorer.exe", argument, L"last"}));
        ASSERT_EQ(words.size(), 3u) << win::from_wide(argument);
        EXPECT_EQ(words[1], argument) << win::from_wide(win::quote_argument(argument));
        EXPECT_EQ(words[2], L"last");
    }
    // Nothing is quoted that needs no quotes.
    EXPECT_EQ(win::quote_argument(L"C:\\a\\b.txt"), L"C:\\a\\b.txt");
}

TEST(WindowsLauncherTest, ShowFilePassesOneSelectArgumentToExplorer) {
    TempDir dir;
    const fs::path record = dir / "explorer.txt";
    // The test program takes Explorer's place and writes down what it was given.
    const win::WindowsLauncher launcher({.explorer = test_program()});
    // Spaces and a comma are in the path because either could break it into several arguments.
    const fs::path file = dir / "a folder, with commas" / "the game.exe";
    const auto shown =
        with_child_mode(L"record:" + record.wstring(), [&] { return launcher.show_file(file); });
    ASSERT_TRUE(shown) << app_error_message(shown.error());
    const auto lines = recorded_arguments(record);
    // The first line is the folder the child ran in, so two lines mean exactly one argument.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "/select," + file.string());
}

TEST(WindowsLauncherTest, StartProgramRunsItInItsFolderWithoutArguments) {
    TempDir dir;
    const fs::path record = dir / "game.txt";
    const win::WindowsLauncher launcher;
    const auto started = with_child_mode(L"record:" + record.wstring(),
                                         [&] { return launcher.start_program(test_program(), dir.path()); });
    ASSERT_TRUE(started) << app_error_message(started.error());
    const auto lines = recorded_arguments(record);
    // Only the working folder was recorded, which shows that no argument was passed.
    ASSERT_EQ(lines.size(), 1u);
    std::error_code ec;
    // Compared as folders and not as text, because the child may report the same folder in another
    // spelling.
    EXPECT_TRUE(fs::equivalent(fs::path(lines[0]), dir.path(), ec)) << lines[0];
}

TEST(WindowsLauncherTest, RefusesWhatCouldRunSomethingElse) {
    TempDir dir;
    const fs::path file = dir / "tool.exe";
    { std::ofstream(file) << "not a program"; }
    // This Explorer does not exist, so a request that passes the launcher's own checks fails at
    // the start with an Os error and opens nothing.
    const win::WindowsLauncher launcher({.explorer = dir / "no-explorer.exe"});

    struct Case {
        const char* label;
        Result<> result;
        ErrorKind kind;
    };
    // The calls run while this table is built. InvalidInput stands for requests refused for their
    // form, such as a relative path or a foreign scheme; Os stands for well-formed ones whose
    // program or folder is missing.
    const Case cases[] = {
        {"a page of another scheme", launcher.open_settings_page("calc.exe"), ErrorKind::InvalidInput},
        {"a Settings page with a blank", launcher.open_settings_page("ms-settings:display x.exe"),
         ErrorKind::InvalidInput},
        {"the scheme alone", launcher.open_settings_page("ms-settings:"), ErrorKind::InvalidInput},
        {"a file given as folder", launcher.open_folder(file), ErrorKind::InvalidInput},
        {"a relative folder", launcher.open_folder("Windows"), ErrorKind::InvalidInput},
        {"a relative program", launcher.start_program("game.exe", dir.path()), ErrorKind::InvalidInput},
        {"a relative file to show", launcher.show_file("game.exe"), ErrorKind::InvalidInput},
        {"a missing program", launcher.start_program(dir / "missing.exe", dir.path()), ErrorKind::Os},
        {"a missing explorer", launcher.show_file(file), ErrorKind::Os},
        {"a missing folder", launcher.open_folder(dir / "missing"), ErrorKind::Os},
    };
    for (const auto& c : cases) {
        // Must stop the test, since the lines below read the error, which a success does not have.
        ASSERT_FALSE(c.result) << c.label;
        EXPECT_EQ(c.result.error().kind(), c.kind) << c.label << ": " << app_error_message(c.result.error());
        EXPECT_FALSE(c.result.error().detail().empty()) << c.label;
    }
}

}  // namespace
}  // namespace veltra::test
