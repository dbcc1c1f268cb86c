/*
 * Finds a browser, starts it on an address and follows the resulting window through its process.
 * open keeps the process handle and id: the handle tells whether the browser still runs and
 * triggers the closed callback, the id picks its windows out of all those on the desktop. Without
 * a browser of its own, or after stop_watching, the object has neither, so it counts as running
 * but finds no window to move, measure or close.
 */
#include "platform/windows/browser_window.h"

#include <shellapi.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/windows/command_line.h"
#include "shell/headless_host.h"

namespace veltra::platform::windows {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::shell::window");
}

// The current user's registration wins over the machine's. The call overwrites size with the bytes
// it needed, so it is set again for each root.
std::optional<fs::path> registered_edge() {
    wchar_t value[MAX_PATH * 2]{};
    DWORD size = sizeof value;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        size = sizeof value;
        if (::RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                           nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
            value[0] != L'\0')
            return fs::path(value);
    }
    return std::nullopt;
}

std::optional<fs::path> environment_path(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2]{};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    // 0 means unset or empty. A value that does not fit gives the needed length instead, so 520 or
    // more means the buffer holds no usable path.
    if (length == 0 || length >= MAX_PATH * 2)
        return std::nullopt;
    return fs::path(value);
}

// The error code overload keeps an unreadable path from throwing; it simply counts as no file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

struct WindowSearch {
    DWORD process_id;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Dialogs and other owned windows are left out, as are hidden ones. Returning TRUE keeps the
    // enumeration going, so every match is collected.
    if (owner == search->process_id && ::IsWindowVisible(window) && !::GetWindow(window, GW_OWNER))
        search->found.push_back(window);
    return TRUE;
}

}  // namespace

// Each element is one whole argument, not yet quoted; open joins them into a command line. A width
// of 800 and a height of 600 give --window-size=800,600.
std::vector<std::wstring> app_window_arguments(const AppWindowRequest& request) {
    std::vector<std::wstring> arguments{
        to_wide(fmt::format("--app={}", request.url)),
        L"--user-data-dir=" + request.profile.wstring(),
        L"--no-first-run",
        L"--no-default-browser-check",
        to_wide(fmt::format("--window-size={},{}", request.width, request.height)),
    };
    if (request.place)
        arguments.push_back(
            to_wide(fmt::format("--window-position={},{}", request.place->x, request.place->y)));
    return arguments;
}

std::optional<fs::path> find_app_browser() {
    // Tests name a browser of their own; outside test mode the environment does not choose
    // what the program starts.
    if (shell::test_mode_enabled())
        if (auto chosen = environment_path(L"VELTRA_BROWSER"))
            return chosen;
    // A registration can outlive the program it names, so the file is checked before it is used,
    // and the Program Files folders are tried next.
    if (auto registered = registered_edge(); registered && is_file(*registered))
        return registered;
    for (const wchar_t* folder : {L"ProgramFiles(x86)", L"ProgramFiles"})
        if (auto base = environment_path(folder)) {
            fs::path edge = *base / "Microsoft" / "Edge" / "Application" / "msedge.exe";
            if (is_file(edge))
                return edge;
        }
    return std::nullopt;
}

Result<std::unique_ptr<BrowserWindow>> BrowserWindow::open(const std::optional<fs::path>& browser,
                                                           const AppWindowRequest& request,
                                                           std::function<void()> on_closed) {
    std::unique_ptr<BrowserWindow> window(new BrowserWindow());
    window->m_on_closed = std::move(on_closed);
    if (browser) {
        std::vector<std::wstring> argv{browser->wstring()};
        for (auto& argument : app_window_arguments(request))
            argv.push_back(std::move(argument));
        // CreateProcessW may write into the command line, so it needs a modifiable string of its
        // own.
        std::wstring command = build_command_line(argv);
        std::error_code ec;
        fs::create_directories(request.profile, ec);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(browser->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info))
            return fail(
                windows_error(::GetLastError(), fmt::format("could not start {}", browser->string())));
        ::CloseHandle(info.hThread);
        // While this handle is open the system does not give the process id to another process, so
        // matching windows by id stays right.
        window->m_process = Handle(info.hProcess);
        window->m_process_id = info.dwProcessId;
        logger()->info("window opened in {} (process {})", browser->filename().string(), info.dwProcessId);
    } else {
        // The default browser: a tab or window of its own choosing, often in a running process.
        const std::wstring url = to_wide(request.url);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // The first flag asks for the process handle, which then has to be closed here; the second
        // keeps the system from showing its own error box, as the failure goes back to the caller.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = url.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info))
            return fail(windows_error(::GetLastError(), "could not open the default browser"));
        // Its process is often a launcher that hands the address on and ends: not the window's.
        if (info.hProcess)
            ::CloseHandle(info.hProcess);
        logger()->info("window opened in the default browser");
    }
    // The wait gets the plain pointer, which stays valid when the unique_ptr is handed on. If
    // registering fails, on_closed never runs, but running still answers from the process handle.
    if (window->m_process) {
        auto* raw = window.get();
        if (!::RegisterWaitForSingleObject(
                &window->m_wait, window->m_process.get(),
                [](PVOID data, BOOLEAN) {
                    // Runs on a thread pool thread. on_closed must not destroy this window or call
                    // stop_watching from here: both wait for this very callback to finish and
                    // would never return.
                    auto* self = static_cast<BrowserWindow*>(data);
                    if (self->m_on_closed)
                        self->m_on_closed();
                },
                raw, INFINITE, WT_EXECUTEONLYONCE))
            window->m_wait = nullptr;
    }
    return window;
}

BrowserWindow::~BrowserWindow() {
    // Waits for a callback in flight, so none runs on a destroyed window.
    if (m_wait)
        ::UnregisterWaitEx(m_wait, INVALID_HANDLE_VALUE);
}

bool BrowserWindow::just_started() const {
    // The steady clock is not moved by changes to the system time. 9 seconds after the start this
    // is true, from 10 seconds on it is false.
    return std::chrono::steady_clock::now() - m_started < std::chrono::seconds(10);
}

void BrowserWindow::stop_watching() {
    // The wait has to end before the process handle is closed below, since a handle must not be
    // closed while a wait on it is pending.
    if (m_wait)
        ::UnregisterWaitEx(m_wait, INVALID_HANDLE_VALUE);
    m_wait = nullptr;
    m_process.reset();
    m_process_id = 0;
}

bool BrowserWindow::running() const {
    // A zero timeout only polls: WAIT_TIMEOUT means the process has not ended.
    return !m_process || ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

std::vector<HWND> BrowserWindow::top_windows() const {
    WindowSearch search{m_process_id, {}};
    // EnumWindows returns only after its last callback, so passing the address of a local is fine.
    // An id of 0 stands for no process and gives an empty list.
    if (m_process_id != 0)
        ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND BrowserWindow::app_window() const {
    if (m_process_id == 0)
        return nullptr;
    DWORD owner = 0;
    // Window handles are reused, so the remembered one must still exist and still belong to this
    // process. Checking it first is also what finds a window hidden since, because top_windows
    // lists only visible ones.
    if (m_window && ::IsWindow(m_window) && ::GetWindowThreadProcessId(m_window, &owner) &&
        owner == m_process_id)
        return m_window;
    auto windows = top_windows();
    m_window = windows.empty() ? nullptr : windows.front();
    return m_window;
}

bool BrowserWindow::bring_forward() const {
    HWND window = app_window();
    if (!window)
        return false;
    // A minimized window would stay minimized with SW_SHOW alone, so it is restored first; SW_SHOW
    // then brings back a hidden one.
    if (::IsIconic(window))
        ::ShowWindow(window, SW_RESTORE);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    return true;
}

std::optional<RECT> BrowserWindow::outer_rect() const {
    HWND window = app_window();
    RECT rect{};
    if (!window || !::GetWindowRect(window, &rect))
        return std::nullopt;
    return rect;
}

void BrowserWindow::close() const {
    auto windows = top_windows();
    // A window hidden to the tray is not among the shown ones.
    if (HWND hidden = app_window(); hidden && std::ranges::find(windows, hidden) == windows.end())
        windows.push_back(hidden);
    // Posting does not wait for the windows, so they may still be open when this returns.
    for (HWND window : windows)
        ::PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace veltra::platform::windows
