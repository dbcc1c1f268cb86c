#pragma once

// The page's windows on this build: no web view is built in, so each window is the system
// browser in application mode on the loopback address. Microsoft Edge gets `--app=` and a
// profile folder of its own per window, so that its process is that window's and ends with it;
// without Edge the default browser opens the address.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/windows/win_util.h"
#include "shell/mini_monitor.h"

namespace veltra::platform::windows {

struct AppWindowRequest {
    std::string url;                // the one-time address of the window
    std::filesystem::path profile;  // the browser's user-data folder for this window
    std::uint32_t width = 0;        // logical pixels
    std::uint32_t height = 0;
    std::optional<shell::Place> place;  // outer top-left corner, physical pixels
};

// Edge's arguments after the program for one application window.
std::vector<std::wstring> app_window_arguments(const AppWindowRequest& request);

// msedge.exe from its App Paths registration, else from the Program Files folders. In test
// mode the environment's VELTRA_BROWSER names another browser of the same arguments instead.
std::optional<std::filesystem::path> find_app_browser();

class BrowserWindow {
  public:
    // Starts the window: `browser` with the arguments of `request`, or the default browser on
    // the address when there is none. `on_closed` runs on a system thread once the browser
    // process ends (never for the default browser, whose process is not the window's).
    static Result<std::unique_ptr<BrowserWindow>> open(const std::optional<std::filesystem::path>& browser,
                                                       const AppWindowRequest& request,
                                                       std::function<void()> on_closed);
    // Stops watching; the browser window stays.
    ~BrowserWindow();
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    // False once the process has ended; true when it is not known (the default browser, or
    // a process that handed the window on).
    bool running() const;
    // Started moments ago: a window may not show yet, and a process that ends now most likely
    // passed the address to a browser process that ran already.
    bool just_started() const;
    // Forgets the process: the window lives on in another one, which is not watched.
    void stop_watching();
    // Restores, shows and focuses its top-level window; false when none is found.
    bool bring_forward() const;
    // The outer rectangle of its top-level window in physical pixels.
    std::optional<RECT> outer_rect() const;
    // Asks its top-level windows to close, as their close button would.
    void close() const;
    // Its page's top-level window: the one found before while it still exists (also when
    // hidden), else the first shown one of its process; null when there is none (yet).
    HWND app_window() const;

  private:
    BrowserWindow() = default;
    std::vector<HWND> top_windows() const;

    Handle m_process;
    DWORD m_process_id = 0;
    mutable HWND m_window = nullptr;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    HANDLE m_wait = nullptr;
    std::function<void()> m_on_closed;
};

}  // namespace veltra::platform::windows
