// Replacing a program that runs: on Windows its file cannot be overwritten, only renamed, so
// the replacement moves it aside first. A suspended process of a copy of veltra.exe holds its
// image the way the running program does.

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"
#include "support/temp_dir.h"
#include "sys/executable_swap.h"

namespace veltra::platform {
namespace {

using namespace sys;

namespace fs = std::filesystem;

TEST(WindowsExecutableSwap, ARunningProgramIsMovedAsideAndReplaced) {
    test::TempDir dir;
    const fs::path exe = dir / "veltra.exe";
    fs::copy_file(fs::absolute(fs::path(VELTRA_EXE)), exe);
    const auto old_size = fs::file_size(exe);

    std::wstring command = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        << ::GetLastError();
    windows::Handle process(info.hProcess);
    ::CloseHandle(info.hThread);

    test::write_text(dir / "veltra.exe.update-1", "new program");
    auto replaced = replace_executable(dir / "veltra.exe.update-1", exe);
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 10000);
    ASSERT_TRUE(replaced) << replaced.error().detail();
    EXPECT_EQ(test::read_text(exe), "new program");
    EXPECT_FALSE(fs::exists(dir / "veltra.exe.update-1"));
    // The program that ran stays aside while it runs; nothing else is left.
    for (const auto& name : dir.names())
        EXPECT_TRUE(name == "veltra.exe" || name == "veltra.exe.old") << name;
    if (fs::exists(executable_aside(exe))) {
        EXPECT_EQ(fs::file_size(executable_aside(exe)), old_size);
    }

    // The next update clears what the last one left.
    test::write_text(dir / "veltra.exe.update-2", "newer program");
    ASSERT_TRUE(replace_executable(dir / "veltra.exe.update-2", exe));
    EXPECT_EQ(test::read_text(exe), "newer program");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"veltra.exe"});
}

TEST(WindowsExecutableSwap, AFailedMoveLeavesTheProgramInPlace) {
    test::TempDir dir;
    const fs::path exe = dir / "veltra.exe";
    test::write_text(exe, "old program");
    // The update file is missing: the program goes back where it was.
    auto replaced = replace_executable(dir / "veltra.exe.update-gone", exe);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(test::read_text(exe), "old program");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"veltra.exe"});
}

}  // namespace
}  // namespace veltra::platform
