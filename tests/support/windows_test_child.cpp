/*
 * Starts copies of the test program as helper processes and carries out their jobs. The job
 * travels in an environment variable: TestChild sets it just around the process creation, and a
 * namespace-scope initializer in the child reads it, does the job and exits before main. Children
 * report through files, which the parent polls for.
 */
#include "support/windows_test_child.h"

#include <shellapi.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <thread>

namespace veltra::test {

namespace {

using platform::windows::from_wide;
using platform::windows::Handle;

// The first line is the working folder, so arguments start at the second; the program's own name
// is left out.
void record_arguments(const std::wstring& file) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::ofstream out(std::filesystem::path(file) += L".part", std::ios::binary);
    std::error_code ec;
    out << std::filesystem::current_path(ec).string() << "\n";
    for (int i = 1; words && i < count; ++i)
        out << from_wide(words[i]) << "\n";
    // Closed first, because the buffered lines must be written out and Windows refuses to rename a
    // file that an ordinary stream still holds open.
    out.close();
    ::LocalFree(words);
    // Whole or not at all: the test waits for the final name.
    std::filesystem::rename(std::filesystem::path(file) += L".part", file, ec);
}

// The browser's "--name=" argument, or empty.
std::wstring browser_argument(std::wstring_view name) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring value;
    const std::wstring prefix = L"--" + std::wstring(name) + L"=";
    // The loop does not stop at a match, so the last one wins. For `window-size`, the argument
    // `--window-size=800,600` gives `800,600`.
    for (int i = 1; words && i < count; ++i)
        if (std::wstring_view(words[i]).starts_with(prefix))
            value = words[i] + prefix.size();
    ::LocalFree(words);
    return value;
}

// "a,b" as two numbers; the fallback when it is missing or unreadable.
std::pair<int, int> number_pair(const std::wstring& text, std::pair<int, int> fallback) {
    int a = 0, b = 0;
    // Both numbers are needed: `800` alone converts one and gives the fallback, while anything
    // after the second number is ignored.
    if (::swscanf(text.c_str(), L"%d,%d", &a, &b) != 2)
        return fallback;
    return {a, b};
}

// Global because the window procedure has no parameter to carry it. It has to stay above
// `child_mode_done`: objects in one file are initialized from top to bottom, and run_browser
// assigns this one during that initializer.
std::filesystem::path g_move_marker;

LRESULT CALLBACK browser_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The system uses the low four bits of `wparam` itself. A drag by the title bar arrives as
    // 0xF012 and matches SC_MOVE (0xF010) only once they are masked off.
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MOVE) {
        std::ofstream(g_move_marker) << "move\n";
        return 0;  // recorded only: a system move loop would wait for a mouse that nobody moves
    }
    if (message == WM_DESTROY)
        ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A plain top-level window where the browser's arguments ask for it, until it is closed.
void run_browser(const std::wstring& folder) {
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    // With the process id in the names, several browsers can share one folder.
    record_arguments(folder + L"\\" + pid + L".args");
    g_move_marker = std::filesystem::path(folder) / (pid + L".moved");
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = browser_window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTestBrowserClass;
    ::RegisterClassExW(&window_class);
    const auto [width, height] = number_pair(browser_argument(L"window-size"), {800, 600});
    const auto [x, y] = number_pair(browser_argument(L"window-position"), {CW_USEDEFAULT, CW_USEDEFAULT});
    HWND window = ::CreateWindowExW(0, kTestBrowserClass, L"Test browser", WS_OVERLAPPEDWINDOW, x, y, width,
                                    height, nullptr, nullptr, window_class.hInstance, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);
    MSG message{};
    // Zero means WM_QUIT and -1 an error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Runs before main: a child does its job and ends without starting the tests.
const bool child_mode_done = [] {
    wchar_t mode[1024] = {};
    // The result is 0 when the variable is unset and the needed size when the buffer is too small.
    // Either way the program goes on as a normal test run.
    const DWORD length = ::GetEnvironmentVariableW(kTestChildVariable, mode, 1024);
    if (length == 0 || length >= 1024)
        return false;
    const std::wstring_view text(mode, length);
    if (text == L"burn") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        volatile std::uint64_t n = 0;
        while (std::chrono::steady_clock::now() < end)
            n = n + 1;
    } else if (text.starts_with(L"record:")) {
        record_arguments(std::wstring(text.substr(7)));
    } else if (text.starts_with(L"browser:")) {
        run_browser(std::wstring(text.substr(8)));
    }
    ::ExitProcess(0);
}();

}  // namespace

std::filesystem::path test_program() {
    // Room for the longest path Windows allows, then cut to the length returned; a failed call
    // returns 0 and leaves an empty path.
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

TestChild::TestChild(const std::wstring& mode) {
    (void)child_mode_done;
    const std::wstring program = test_program().wstring();
    // CreateProcessW may write into this buffer, so it is a mutable string. The quotes keep a path
    // with spaces together as one argument.
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The child copies this process's environment at creation, so the variable is needed only
    // during the call.
    const BOOL created = with_child_mode(mode, [&] {
        return ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
    });
    if (!created)
        return;
    ::CloseHandle(process.hThread);
    m_process = Handle(process.hProcess);
    m_pid = process.dwProcessId;
}

// Termination is only requested by the first call, hence the wait of up to ten seconds for the
// process to be gone.
TestChild::~TestChild() {
    if (m_process) {
        ::TerminateProcess(m_process.get(), 1);
        ::WaitForSingleObject(m_process.get(), 10000);
    }
}

std::vector<std::string> recorded_arguments(const std::filesystem::path& file, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::error_code ec;
    // The file gets its final name only when complete, so its existence is enough to wait for.
    // After a timeout the stream does not open and the result is empty.
    while (!std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace veltra::test
