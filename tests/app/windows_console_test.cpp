// veltra.exe, built for the window subsystem, started headless from a console without
// redirected output, as from a Command Prompt: it writes into that console. A first one runs
// with its output in a pipe; the second start, from the console, prints the first one's
// fresh address there and ends with 0. Wine hands its console to such a child by itself, so
// there this passes also without the attach; Windows does not.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using platform::windows::Handle;

struct Started {
    Handle process;
    Handle output;  // the read end of its output pipe, when it has one
};

// veltra.exe headless; with `piped`, its output goes into a pipe, otherwise it gets no
// standard handles at all.
Started start_headless(bool piped) {
    Started out;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE write_end = nullptr;
    if (piped) {
        SECURITY_ATTRIBUTES inherit{
            .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
        HANDLE read_end = nullptr;
        // Room for all it logs while the test does not read.
        if (!::CreatePipe(&read_end, &write_end, &inherit, 1 << 20))
            return out;
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        out.output = Handle(read_end);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
    }
    std::wstring command = L"\"" + fs::absolute(fs::path(VELTRA_EXE)).wstring() + L"\"";
    ::SetEnvironmentVariableW(L"VELTRA_HEADLESS", L"1");
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, piped, 0, nullptr,
                                          nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"VELTRA_HEADLESS", nullptr);
    if (write_end)
        ::CloseHandle(write_end);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return out;
    }
    ::CloseHandle(info.hThread);
    out.process = Handle(info.hProcess);
    return out;
}

// What the pipe gave until `text` appeared or it closed.
std::string read_until(HANDLE pipe, std::string_view text) {
    std::string got;
    char buffer[512];
    DWORD n = 0;
    while (got.find(text) == std::string::npos && ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) &&
           n > 0)
        got.append(buffer, n);
    return got;
}

std::string console_text() {
    const Handle screen(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!screen || !::GetConsoleScreenBufferInfo(screen.get(), &info))
        return {};
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen.get(), cells.data(), static_cast<DWORD>(cells.size()), COORD{0, 0},
                                  &read);
    cells.resize(read);
    return platform::windows::from_wide(cells);
}

TEST(WindowsConsole, AHeadlessStartWithoutRedirectionWritesIntoTheConsoleItCameFrom) {
    // The console is this test program's own, made for the test; its own output must not be
    // that console's, or the test's report would go with it.
    if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
        GTEST_SKIP() << "this test program writes to a console itself; run it with its output redirected";
    ::FreeConsole();
    if (!::AllocConsole())
        GTEST_SKIP() << "no console could be made here: " << ::GetLastError();

    Started first = start_headless(true);
    ASSERT_TRUE(first.process && first.output);
    const std::string first_output = read_until(first.output.get(), "Veltra is running. Open ");
    ASSERT_NE(first_output.find("Veltra is running. Open "), std::string::npos) << first_output;

    Started second = start_headless(false);
    ASSERT_TRUE(second.process);
    EXPECT_EQ(::WaitForSingleObject(second.process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(second.process.get(), &code);
    EXPECT_EQ(code, 0u);
    // The console may show the text a moment after the process ended.
    std::string shown;
    for (int i = 0;
         i < 50 && shown.find("Veltra is already running. Open http://127.0.0.1:") == std::string::npos;
         ++i) {
        shown = console_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(shown.find("Veltra is already running. Open http://127.0.0.1:"), std::string::npos) << shown;
    EXPECT_EQ(::WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the first start ended";

    ::TerminateProcess(first.process.get(), 0);
    ::WaitForSingleObject(first.process.get(), 10000);
    // The console stays: later tests start console programs, which would otherwise each get
    // one of their own.
}

}  // namespace
}  // namespace veltra
