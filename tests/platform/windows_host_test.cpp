// The Windows desktop host: the browser window's arguments, the tray's command ids and
// balloon texts, and veltra.exe itself under Wine with its tray window, its single-instance
// guard and the menu's "Quit". Wine has no Edge and shows no balloons, so those are checked
// through the argument vector and the texts handed to the notification area.

#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/browser_window.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_dialogs.h"
#include "platform/windows/windows_host.h"
#include "support/windows_command_line.h"

namespace veltra::platform::windows {
namespace {

namespace fs = std::filesystem;

TEST(BrowserCommandLine, AppWindowArguments) {
    AppWindowRequest request{
        .url = "http://127.0.0.1:50000/?token=ff&window=main",
        .profile = fs::path(L"C:\\Users\\Ann Lee\\AppData\\Local\\com.veltra.desktop\\browser\\main"),
        .width = 1280,
        .height = 820,
        .place = std::nullopt,
    };
    const auto main = app_window_arguments(request);
    const std::vector<std::wstring> expected{
        L"--app=http://127.0.0.1:50000/?token=ff&window=main",
        L"--user-data-dir=C:\\Users\\Ann Lee\\AppData\\Local\\com.veltra.desktop\\browser\\main",
        L"--no-first-run",
        L"--no-default-browser-check",
        L"--window-size=1280,820",
    };
    EXPECT_EQ(main, expected);

    request.width = 232;
    request.height = 148;
    request.place = shell::Place{.x = -10, .y = 24};
    const auto mini = app_window_arguments(request);
    ASSERT_EQ(mini.size(), expected.size() + 1);
    EXPECT_EQ(mini[4], L"--window-size=232,148");
    EXPECT_EQ(mini[5], L"--window-position=-10,24");
    // The whole line, with the profile's space, splits back into the same words.
    std::vector<std::wstring> argv{L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"};
    argv.insert(argv.end(), mini.begin(), mini.end());
    EXPECT_EQ(test::split_like_the_system(build_command_line(argv)), argv);
}

TEST(WindowsTray, CommandIdsFollowTheMenu) {
    EXPECT_EQ(tray_command_id("open"), kTrayCommandBase);
    EXPECT_EQ(tray_command_id("mini"), kTrayCommandBase + 1);
    EXPECT_EQ(tray_command_id("quit"), kTrayCommandBase + 5);
    EXPECT_EQ(tray_command_id(""), std::nullopt);  // the separator
    EXPECT_EQ(tray_command_id("exit"), std::nullopt);
}

TEST(WindowsTray, BalloonTextsAreCutAtWholeCharacters) {
    EXPECT_EQ(balloon_text("Tweak undone", 63), L"Tweak undone");
    EXPECT_EQ(balloon_text(std::string(300, 'x'), 255), std::wstring(255, L'x'));
    // "😀" is two UTF-16 units: a cut through it leaves it out whole.
    const std::string smiles = "ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
    EXPECT_EQ(balloon_text(smiles, 3), L"ab");
    EXPECT_EQ(balloon_text(smiles, 4), L"ab\xD83D\xDE00");
    EXPECT_EQ(balloon_text("Gaming Mode: Über", 63), L"Gaming Mode: \u00DCber");
}

TEST(WindowsDialogs, FilterPattern) {
    EXPECT_EQ(filter_pattern("json"), L"*.json");
    EXPECT_EQ(filter_pattern(".json"), L"*.json");
    EXPECT_EQ(filter_pattern(""), L"*.*");
}

// --- veltra.exe under Wine ---------------------------------------------------------------

fs::path veltra_exe() {
    return fs::absolute(fs::path(VELTRA_EXE));
}

fs::path log_file() {
    wchar_t* folder = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)));
    fs::path path = fs::path(folder) / "com.veltra.desktop" / "logs" / "veltra.log";
    ::CoTaskMemFree(folder);
    return path;
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// What the log gained since `offset`.
std::string log_since(std::uintmax_t offset) {
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts veltra.exe in its desktop mode, in test mode with a browser that cannot start: no
// window opens.
Handle start_veltra() {
    ::SetEnvironmentVariableW(L"VELTRA_TEST_MODE", L"1");
    ::SetEnvironmentVariableW(L"VELTRA_BROWSER", L"C:\\nowhere\\no-browser.exe");
    ::SetEnvironmentVariableW(L"VELTRA_HEADLESS", nullptr);
    std::wstring command = L"\"" + veltra_exe().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"VELTRA_BROWSER", nullptr);
    ::SetEnvironmentVariableW(L"VELTRA_TEST_MODE", nullptr);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return Handle();
    }
    ::CloseHandle(info.hThread);
    return Handle(info.hProcess);
}

DWORD wait_for_exit(const Handle& process, DWORD milliseconds) {
    if (::WaitForSingleObject(process.get(), milliseconds) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 10000);
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

HWND find_host_window() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, std::wstring(kHostWindowClass).c_str(), nullptr);
}

// The host window exists once the single-instance guard has passed; messages posted to it
// wait until its loop runs, after setup.
HWND wait_for_host_window(const Handle& process) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (HWND window = find_host_window())
            return window;
        if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

bool has(const std::string& log, std::string_view text) {
    return log.find(text) != std::string::npos;
}

TEST(WindowsDesktop, TrayQuitSecondLaunchAndCleanUp) {
    ASSERT_EQ(find_host_window(), nullptr) << "another Veltra runs in this Wine prefix";
    const auto offset = file_size_or_zero(log_file());
    Handle first = start_veltra();
    ASSERT_TRUE(first);
    HWND host = wait_for_host_window(first);
    ASSERT_NE(host, nullptr) << log_since(offset);

    // A second launch ends at once with code 0 and asks the first for its window.
    Handle second = start_veltra();
    ASSERT_TRUE(second);
    EXPECT_EQ(wait_for_exit(second, 60000), 0u);
    EXPECT_EQ(::WaitForSingleObject(first.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The menu's "Quit", as the menu itself sends it; it ends the program after the clean-up.
    ASSERT_TRUE(::PostMessageW(host, WM_COMMAND, MAKEWPARAM(*tray_command_id("quit"), 0), 0));
    EXPECT_EQ(wait_for_exit(first, 90000), 0u);
    EXPECT_EQ(find_host_window(), nullptr);

    const std::string log = log_since(offset);
    EXPECT_TRUE(has(log, "tray icon added to the notification area")) << log;
    // The browser that cannot start is reported; the program kept running with its tray.
    EXPECT_TRUE(has(log, "could not open the main window")) << log;
    EXPECT_TRUE(has(log, "a second launch asked for the main window")) << log;
    EXPECT_TRUE(has(log, "Veltra closed after its clean-up")) << log;
}

}  // namespace
}  // namespace veltra::platform::windows
