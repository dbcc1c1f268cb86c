/*
 * Runs the desktop shell around one message-only window. The thread that creates it owns the
 * browser windows, the tray icon and the mini monitor, and other threads hand it work through the
 * queue. become_primary() has to return true before run(): it claims the single instance, creates
 * the window, attaches the queue and starts the server. run() then serves on a second thread while
 * it dispatches messages, and tears things down once exit_loop() has ended the loop. Browser
 * windows are kept by label, "main" or "mini", and their closing comes back as a posted message.
 */
#include "platform/windows/windows_host.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/windows/browser_window.h"
#include "platform/windows/command_line.h"
#include "platform/windows/open_dialog.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_dialogs.h"
#include "platform/windows/windows_displays.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/headless_host.h"
#include "shell/headless_server.h"
#include "shell/logo_icon.h"
#include "shell/main_thread_queue.h"
#include "shell/mini_monitor.h"
#include "shell/tray_menu.h"

namespace veltra::platform::windows {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::shell::windows");
}

// Private messages from the WM_APP range, which Windows leaves to programs: one from the tray
// icon, one asking for the queue to be drained, and one reporting a closed browser window, with
// its number in wparam.
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr UINT kWorkPosted = WM_APP + 2;
constexpr UINT kWindowClosed = WM_APP + 3;
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kMiniFitTimer = 1;
constexpr UINT kMiniFitInterval = 100;  // ms
// How long a mini window that has not shown yet is looked for; Edge may start slowly.
constexpr auto kMiniFitPatience = std::chrono::seconds(30);
// How long a second launch looks for the first one's window, which may still be starting.
constexpr int kFindWindowAttempts = 50;
// In milliseconds: 50 attempts with this pause make about 5 seconds.
constexpr DWORD kFindWindowPause = 100;

// The per-user data folder, known before setup has made the services object.
std::optional<fs::path> own_data_folder() {
    // The shell allocates this string and the caller frees it, whether or not the call succeeded.
    // The path takes its copy first. Without a folder, open_window() fails, since the browser
    // profiles live there.
    wchar_t* folder = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<fs::path> path;
    if (SUCCEEDED(hr) && folder)
        path = fs::path(folder) / std::string(shell::kIdentifier);
    ::CoTaskMemFree(folder);
    return path;
}

// Turns the drawn pixels into an icon by way of a 32-bit bitmap; null when nothing was drawn or a
// step fails. The caller owns the icon, and the tray's is destroyed in ~WindowsHost.
HICON make_logo_icon(int size) {
    const auto pixels = shell::draw_logo_icon(size);
    if (pixels.empty())
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down rows, as drawn
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // A pixel is one 32-bit value with alpha on top: 0xFF112233 is opaque, with red 0x11, green
    // 0x22 and blue 0x33. The version 5 header has a field for the alpha mask, which the plain
    // BITMAPINFOHEADER lacks.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour =
        ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!colour || !bits) {
        if (colour)
            ::DeleteObject(colour);
        return nullptr;
    }
    // The bitmap holds size × size values of 4 bytes, and the drawing must not hold more. At size
    // 16 that is 256 values, or 1024 bytes.
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof(std::uint32_t));
    // The alpha channel draws the shape; the mask is only required to exist.
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    // The system copies both bitmaps into the icon, so they are deleted afterwards whether or not
    // this worked.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    if (mask)
        ::DeleteObject(mask);
    return icon;
}

// The screen's scale factor (its DPI over 96), as this process sees it.
double screen_scale() {
    HDC screen = ::GetDC(nullptr);
    // 144 DPI gives 1.5; without a device context the scale counts as 1.0.
    const double scale = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) / 96.0 : 1.0;
    if (screen)
        ::ReleaseDC(nullptr, screen);
    return scale;
}

bool primary_button_down() {
    // GetAsyncKeyState knows the physical buttons, so with swapped buttons the primary one is the
    // right one. The top bit of its result tells whether the button is down at this moment.
    const int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (::GetAsyncKeyState(button) & 0x8000) != 0;
}

shell::CommandReply refused(std::string text) {
    return {false, json::Json(std::move(text))};
}

// Fills a fixed array and keeps the last place for the terminator, so at most N - 1 units are
// copied. N comes from the array's type, which rules out a wrong length. The texts passed in have
// been shortened by balloon_text(), so no surrogate pair is split here.
template <std::size_t N>
void copy_text(wchar_t (&target)[N], const std::wstring& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::wmemcpy(target, text.data(), length);
    target[length] = L'\0';
}

}  // namespace

// A command id is the base plus the item's place in the menu: the item at index 3 has
// kTrayCommandBase + 3. The places come from a menu built with a default status, and WM_COMMAND is
// decoded in the same way. The menu must therefore keep the number and order of its items whatever
// the status. An empty or unknown id gives none.
std::optional<unsigned> tray_command_id(std::string_view item_id) {
    const auto items = shell::build_tray_menu(shell::TrayStatus{});
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!item_id.empty() && items[i].id == item_id)
            return kTrayCommandBase + static_cast<unsigned>(i);
    return std::nullopt;
}

// The limit counts UTF-16 units, without a terminator. With a limit of 3, the units a, b, D83D,
// DE00, c would be cut after D83D; the cut moves back by one and leaves "ab".
std::wstring balloon_text(std::string_view text, std::size_t max_units) {
    std::wstring wide = to_wide(text);
    if (wide.size() <= max_units)
        return wide;
    std::size_t cut = max_units;
    // Never half of a surrogate pair.
    if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
        --cut;
    wide.resize(cut);
    return wide;
}

// The host's state and the work done on it. The window map, the tray state and the mini monitor's
// placement have no lock: they belong to the main loop's thread, and calls that may come from
// elsewhere reach them through the queue.
struct WindowsHost::Impl {
    Impl(shell::HeadlessServer& server, std::shared_ptr<shell::EventHub> events)
        : server(server), events(std::move(events)) {}

    // Held by reference, so the server has to outlive the host.
    shell::HeadlessServer& server;
    std::shared_ptr<shell::EventHub> events;
    // Null until set_app(); the tray and closing paths check it and go on without it.
    shell::DesktopApp* app = nullptr;
    shell::MainThreadQueue queue;

    // While this handle is open, another launch finds the mutex and steps back.
    Handle instance_mutex;
    HWND window = nullptr;
    UINT show_message = 0;
    UINT taskbar_created = 0;
    HICON icon = nullptr;
    bool tray_wanted = false;
    bool tray_shown = false;
    std::wstring tooltip;

    std::optional<fs::path> data_folder = own_data_folder();
    // Empty when Edge was not found; windows then open in the default browser.
    std::optional<fs::path> browser;
    // At most one window for each label. std::less<> allows a lookup by string_view without
    // building a string.
    std::map<std::string, std::unique_ptr<BrowserWindow>, std::less<>> windows;
    // Atomic because is_mini_monitor_open() reads it without the queue; the writes happen on the
    // main loop.
    std::atomic<bool> mini_open{false};
    // The mini window's place until it has been fitted (placed, sized and kept on top), and
    // when to stop looking for it.
    std::optional<shell::Place> mini_place;
    std::chrono::steady_clock::time_point mini_fit_until;
    // Only records the wish. The new process is started by WindowsHost::restart(), a separate
    // call.
    std::atomic<bool> restart{false};

    bool on_main() const { return queue.on_main(); }
    // Work for the main loop; dropped (false) once the loop has ended.
    bool post(std::function<void()> work) { return queue.post(std::move(work)); }
    void run_on_main(std::function<void()> work) { queue.run_on_main(std::move(work)); }
    template <class T>
    std::optional<T> call_on_main(std::function<T()> work) {
        // Empty when the loop has stopped and the work did not run.
        return queue.call_on_main<T>(std::move(work));
    }
    void drain() { queue.drain(); }
    void close_queue() { queue.close(); }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

    // --- main thread only --------------------------------------------------------------------
    NOTIFYICONDATAW icon_data(UINT flags) const;
    void add_tray_icon();
    void show_tray_menu();
    void on_tray_item(std::string_view id);
    void show_main();
    Result<> open_window(std::string_view label, std::uint32_t width, std::uint32_t height,
                         std::optional<shell::Place> place);
    Result<> open_mini();
    void fit_mini();
    void close_mini();
    void window_operation(std::string_view label, std::string_view op, shell::ReplyFn& reply);
    void save_mini_position();
    void on_window_closed(std::string_view label);
    void exit_loop();
};

// CreateWindowExW gets the Impl as its last argument, and WM_NCCREATE carries it here, where it is
// stored with the window. Later messages fetch it and go to on_message(). Messages that arrive
// before it is stored get the default handling.
LRESULT CALLBACK WindowsHost::Impl::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* impl = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!impl || message == WM_NCCREATE)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return impl->on_message(message, wparam, lparam);
}

LRESULT WindowsHost::Impl::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kWorkPosted) {
        drain();
        return 0;
    }
    if (message == kTrayCallback) {
        // The first icon version: the mouse message itself is the low word.
        const UINT mouse = LOWORD(lparam);
        if (mouse == WM_LBUTTONUP)
            show_main();
        else if (mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU)
            show_tray_menu();
        return 0;
    }
    if (message == WM_COMMAND) {
        const unsigned command = LOWORD(wparam);
        // The command carries only a position, so the item list is built again to find the id. The
        // range check drops commands that are not from this menu.
        const auto items = shell::build_tray_menu(shell::TrayStatus{});
        if (command >= kTrayCommandBase && command - kTrayCommandBase < items.size())
            on_tray_item(items[command - kTrayCommandBase].id);
        return 0;
    }
    // The timer repeats until fit_mini() stops it.
    if (message == WM_TIMER && wparam == kMiniFitTimer) {
        fit_mini();
        return 0;
    }
    if (message == kWindowClosed) {
        // The numbers are those chosen in open_window(): 0 is "main".
        on_window_closed(wparam == 0 ? "main" : "mini");
        return 0;
    }
    // The check for 0 matters because WM_NULL has the value 0 and would otherwise count as a
    // request to show the window.
    if (show_message != 0 && message == show_message) {
        logger()->info("a second launch asked for the main window");
        show_main();
        return 0;
    }
    if (taskbar_created != 0 && message == taskbar_created) {
        // The taskbar was (re)started: icons added before are gone.
        tray_shown = false;
        if (tray_wanted)
            add_tray_icon();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// `flags` tells the shell which of the members to read, so a call can change one part and leave
// the others alone. The window and the id together name the icon; changing or deleting it needs
// the same pair that added it.
NOTIFYICONDATAW WindowsHost::Impl::icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = icon;
    copy_text(data.szTip, tooltip);
    return data;
}

void WindowsHost::Impl::add_tray_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // Remembered because tooltip changes, balloons and the removal of the icon make sense only
    // while the area holds it.
    tray_shown = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (tray_shown)
        logger()->info("tray icon added to the notification area");
    else
        logger()->warn(
            "the notification area did not take the tray icon; it is added when the taskbar starts");
}

void WindowsHost::Impl::show_tray_menu() {
    // Before set_app() the menu shows the default status.
    const shell::TrayStatus status = app ? app->tray_status() : shell::TrayStatus{};
    // Built anew from the current state each time it opens.
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return;
    const auto items = shell::build_tray_menu(status);
    // Separators use up an index too, so ids stay equal to positions in the list.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.kind == shell::TrayItemKind::Separator) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (!item.enabled)
            flags |= MF_GRAYED;
        if (item.kind == shell::TrayItemKind::Check && item.checked)
            flags |= MF_CHECKED;
        ::AppendMenuW(menu, flags, kTrayCommandBase + i, to_wide(item.text).c_str());
    }
    // TrackPopupMenuEx is not told to return the choice, so it arrives in on_message() as
    // WM_COMMAND. The id is all that is needed then, and the menu can be destroyed as soon as the
    // call returns.
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes on a click elsewhere only while its owner is in the foreground.
    ::SetForegroundWindow(window);
    ::TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window, nullptr);
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
}

// Acts on an item by its id, not by its position. "mini" is a toggle driven by mini_open, and an
// id that is not listed does nothing.
void WindowsHost::Impl::on_tray_item(std::string_view id) {
    if (id == "open") {
        show_main();
    } else if (id == "mini") {
        // Opening starts a browser process and closing posts a message: neither blocks the loop.
        if (mini_open)
            close_mini();
        else if (auto opened = open_mini(); !opened)
            log::get("veltra_lib::tray")->warn("{}", opened.error().detail());
    } else if (id == "keep_awake") {
        if (app)
            app->tray_toggle_keep_awake();
    } else if (id == "stop_gaming") {
        if (app)
            app->tray_stop_gaming();
    } else if (id == "quit") {
        exit_loop();
    }
}

// Opens a browser window on a new address from the server and files it under its label. Fails
// without a data folder, an address or a started browser, and then leaves the map as it was. The
// label is also the profile's folder name, so the main and the mini window do not share a profile.
Result<> WindowsHost::Impl::open_window(std::string_view label, std::uint32_t width, std::uint32_t height,
                                        std::optional<shell::Place> place) {
    if (!data_folder)
        return fail(AppError::not_found("the local application data folder"));
    auto address = TRY(server.new_address(label));
    AppWindowRequest request{
        .url = std::move(address),
        .profile = *data_folder / "browser" / std::string(label),
        .width = width,
        .height = height,
        .place = place,
    };
    // The callback captures just the window handle and a number, 0 for "main" and 1 for the mini
    // window, and touches no state of the Impl. It posts a message, so the map is changed on the
    // main loop whichever thread notices the closing.
    const WPARAM which = label == "main" ? 0 : 1;
    HWND target = window;
    auto opened = TRY(BrowserWindow::open(
        browser, request, [target, which] { ::PostMessageW(target, kWindowClosed, which, 0); }));
    // Replaces an older entry of the same label, should there be one.
    windows[std::string(label)] = std::move(opened);
    return {};
}

// Prefers the window that exists, then leaves a browser that is still starting its time, and opens
// a new window last. A window hidden to the tray has kept its entry, so it is tried first.
void WindowsHost::Impl::show_main() {
    if (auto it = windows.find("main"); it != windows.end()) {
        if (it->second->bring_forward())
            return;
        // Edge that is still starting shows its window by itself. Otherwise the window is gone
        // (an Edge kept running in the background) or cannot be found (the default browser):
        // the address opens anew.
        if (it->second->running() && it->second->just_started())
            return;
        // Erased before the new attempt, so a failed opening leaves no stale entry behind.
        windows.erase(it);
    }
    const auto size = shell::kMainWindow.inner_size;
    if (auto opened = open_window("main", size.width, size.height, std::nullopt); !opened)
        logger()->warn("could not open the main window: {}", app_error_message(opened.error()));
}

// Opens the mini monitor and starts the timer that fits it. With one already open it succeeds and
// does nothing. The flag, the timer and the event come after the opening, so a failure leaves none
// of them set.
Result<> WindowsHost::Impl::open_mini() {
    if (mini_open)
        return {};
    std::vector<shell::MonitorArea> monitors;
    const double scale = screen_scale();
    auto area_of = [scale](HMONITOR monitor) -> std::optional<shell::MonitorArea> {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!monitor || !::GetMonitorInfoW(monitor, &info))
            return std::nullopt;
        // The rectangle is in desktop coordinates, where a monitor left of the primary one has
        // negative values: from -1920 to 0 gives x = -1920 and a width of 1920.
        const RECT& r = info.rcMonitor;
        return shell::MonitorArea{
            .x = r.left, .y = r.top, .width = r.right - r.left, .height = r.bottom - r.top, .scale = scale};
    };
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            // The callback is a plain function pointer and cannot capture, so the list arrives
            // through the LPARAM and the scale is filled in after the enumeration.
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (::GetMonitorInfoW(monitor, &info)) {
                const RECT& r = info.rcMonitor;
                reinterpret_cast<std::vector<shell::MonitorArea>*>(data)->push_back(
                    {.x = r.left, .y = r.top, .width = r.right - r.left, .height = r.bottom - r.top});
            }
            // Goes on to the next monitor, even when this one could not be read.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    for (auto& m : monitors)
        m.scale = scale;
    // The desktop's origin is the primary monitor's top-left corner, so this point finds it.
    const auto primary = area_of(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const auto place = shell::mini_window_place(app, monitors, primary);
    const auto size = shell::kMiniWindow.inner_size;
    if (auto opened = open_window("mini", size.width, size.height, place); !opened)
        return fail(AppError::other(
            fmt::format("could not open the mini monitor: {}", app_error_message(opened.error()))));
    mini_open = true;
    // Edge takes only an outer size and may place the window itself: once the window shows,
    // it gets its place, its inner size and the top of the z-order.
    mini_place = place;
    // With a tick every 100 ms, 30 seconds allow about 300 looks. The steady clock keeps the limit
    // right when the system time is changed meanwhile.
    mini_fit_until = std::chrono::steady_clock::now() + kMiniFitPatience;
    ::SetTimer(window, kMiniFitTimer, kMiniFitInterval, nullptr);
    events->emit(shell::kMiniEvent, true);
    return {};
}

// Called on each timer tick until the window shows, its entry is gone or the patience runs out;
// each of these stops the timer. It then sets the size, the z-order and, where one is known, the
// place in a single call.
void WindowsHost::Impl::fit_mini() {
    auto it = windows.find("mini");
    HWND mini = it == windows.end() ? nullptr : it->second->app_window();
    if (!mini) {
        if (it == windows.end() || std::chrono::steady_clock::now() > mini_fit_until) {
            ::KillTimer(window, kMiniFitTimer);
            if (it != windows.end())
                logger()->warn("the mini monitor window did not show; it is not kept on top");
        }
        return;
    }
    ::KillTimer(window, kMiniFitTimer);
    // The timer has been stopped by now, so the window is fitted once and stays where the user
    // moves it later.
    RECT outer{}, client{};
    if (!::GetWindowRect(mini, &outer) || !::GetClientRect(mini, &client))
        return;
    const double scale = screen_scale();
    const auto size = shell::kMiniWindow.inner_size;
    // The outer size is the wanted inner size in pixels plus the frame, which is the present outer
    // size less the client area. A client rectangle starts at 0, so its right and bottom are its
    // size. An inner width of 300 at scale 1.5, with 416 outside and 400 inside now, gives 450 +
    // 16 = 466.
    const int width = static_cast<int>(size.width * scale) + (outer.right - outer.left) - client.right;
    const int height = static_cast<int>(size.height * scale) + (outer.bottom - outer.top) - client.bottom;
    // Without a place the window stays where the browser put it, and `at` is ignored.
    // SWP_NOACTIVATE leaves the keyboard focus where it is.
    const UINT flags = SWP_NOACTIVATE | (mini_place ? 0 : SWP_NOMOVE);
    const shell::Place at = mini_place.value_or(shell::Place{});
    if (!::SetWindowPos(mini, shell::kMiniWindow.always_on_top ? HWND_TOPMOST : HWND_NOTOPMOST, at.x, at.y,
                        width, height, flags))
        logger()->warn("could not place the mini monitor window: {}", system_message(::GetLastError()));
}

// Runs on the main loop for an operation that the public window_operation() has let through. Each
// path answers exactly once, and success means that the request was handed to the window, not that
// the window has already changed.
void WindowsHost::Impl::window_operation(std::string_view label, std::string_view op, shell::ReplyFn& reply) {
    auto it = windows.find(label);
    HWND target = it == windows.end() ? nullptr : it->second->app_window();
    if (!target)
        return reply(refused("the window was not found"));
    // Asynchronous: a browser that does not answer must not hold up the main loop.
    if (op == "minimize") {
        ::ShowWindowAsync(target, SW_MINIMIZE);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        ::ShowWindowAsync(target, ::IsZoomed(target) ? SW_RESTORE : SW_MAXIMIZE);
    } else if (op == "start_dragging") {
        // The move follows the press that is still held, as a drag on a title bar does.
        if (!primary_button_down())
            return reply(refused("no mouse button is held on the window"));
        ::PostMessageW(target, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    } else if (op == "close") {
        // Answered before anything closes, because the page that asked may be the one that goes
        // away.
        reply(shell::CommandReply{true, nullptr});
        if (label == "mini") {
            close_mini();
        } else if (app && app->minimize_to_tray()) {
            logger()->info("the main window was hidden to the tray");
            ::ShowWindowAsync(target, SW_HIDE);
        } else {
            logger()->info("the main window was closed");
            // Closed first, so its place is saved and listeners hear of it before the loop ends.
            close_mini();
            exit_loop();
        }
        return;
    }
    reply(shell::CommandReply{true, nullptr});
}

// Hands over the place of the mini window while it can still be measured. With no entry or no
// rectangle nothing is handed over.
void WindowsHost::Impl::save_mini_position() {
    auto it = windows.find("mini");
    if (it == windows.end())
        return;
    if (auto rect = it->second->outer_rect())
        shell::keep_mini_window_place(app, shell::Place{.x = rect->left, .y = rect->top});
}

// The order counts: the place is read while the window still exists, and the event goes out when
// flag and map already say closed. Without an entry only the flag is cleared and no event is sent.
void WindowsHost::Impl::close_mini() {
    save_mini_position();
    auto it = windows.find("mini");
    if (it == windows.end()) {
        mini_open = false;
        return;
    }
    it->second->close();
    // With the entry gone, a closing message for this window that arrives later makes
    // on_window_closed() return at once.
    windows.erase(it);
    mini_open = false;
    events->emit(shell::kMiniEvent, false);
}

// Handles the message that a window's browser process has ended. The message may be late, so the
// map decides whether it still matters: only an entry that no longer runs is acted on.
void WindowsHost::Impl::on_window_closed(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end() || it->second->running())
        return;  // an older window of that label, already replaced
    if (it->second->just_started()) {
        // Edge ran already with this profile and took the address over: the window lives on in
        // that process.
        logger()->info("window `{}` was passed to a browser that ran already", label);
        // The entry stays, so later operations on this label still look for the window.
        it->second->stop_watching();
        return;
    }
    windows.erase(it);
    if (label == "mini") {
        mini_open = false;
        return;
    }
    logger()->info("the main window was closed");
    if (app && app->minimize_to_tray())
        return;  // the tray keeps the program running; "Open Veltra" opens the window again
    // Without the tray nothing would be left to reopen the program from, so the mini monitor goes
    // too and the loop ends.
    close_mini();
    exit_loop();
}

// PostQuitMessage reaches only the calling thread's own loop, so this has to run on the main
// thread; other threads use request_exit(). The place is saved here because run() closes the
// windows without saving it.
void WindowsHost::Impl::exit_loop() {
    save_mini_position();
    ::PostQuitMessage(0);
}

// --- WindowsHost --------------------------------------------------------------------------

WindowsHost::WindowsHost(shell::HeadlessServer& server, std::shared_ptr<shell::EventHub> events)
    : m_impl(std::make_unique<Impl>(server, std::move(events))) {}

// After a completed run() the windows and the tray icon are already gone; this covers a host that
// did not get that far. The icon is removed before the window that identifies it is destroyed.
// DestroyWindow works only on the thread that created the window, so the host must be destroyed on
// the thread that called become_primary().
WindowsHost::~WindowsHost() {
    Impl& i = *m_impl;
    i.close_queue();
    if (i.tray_shown) {
        NOTIFYICONDATAW data = i.icon_data(0);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    i.windows.clear();
    if (i.window)
        ::DestroyWindow(i.window);
    if (i.icon)
        ::DestroyIcon(i.icon);
}

// Stored directly and not through the queue, so it belongs before run(), when no message is being
// handled yet.
void WindowsHost::set_app(shell::DesktopApp& app) {
    m_impl->app = &app;
}

// Gives true for the first instance, which is then ready for run(), and false for a second launch,
// which has passed its request on and should end. Errors are kept for a system call or a server
// start that failed.
Result<bool> WindowsHost::become_primary() {
    Impl& i = *m_impl;
    const std::wstring mutex_name(kInstanceMutexName);
    i.instance_mutex = Handle(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    // Read at once, before another call can overwrite it. CreateMutexW succeeds for an existing
    // mutex too, and only this code tells the two cases apart.
    const DWORD created = ::GetLastError();
    if (!i.instance_mutex)
        return fail(windows_error(created, "could not create the single-instance mutex"));
    const std::wstring show_name(kShowMessageName);
    i.show_message = ::RegisterWindowMessageW(show_name.c_str());
    const std::wstring class_name(kHostWindowClass);
    if (created == ERROR_ALREADY_EXISTS) {
        // Given up at once, so that a second launch waiting below does not keep the mutex alive
        // after the first instance has ended.
        i.instance_mutex.reset();
        HWND first = nullptr;
        for (int attempt = 0; attempt < kFindWindowAttempts && !first; ++attempt) {
            // The host window is message-only and is not among the top-level windows, so the
            // search has to name HWND_MESSAGE as the parent.
            first = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
            if (!first)
                ::Sleep(kFindWindowPause);
        }
        std::cout << "Veltra is already running." << std::endl;
        if (!first) {
            logger()->warn("Veltra is already running, but its window was not found; this start ends");
            return false;
        }
        // The first instance may take the foreground to show its window.
        DWORD first_process = 0;
        ::GetWindowThreadProcessId(first, &first_process);
        ::AllowSetForegroundWindow(first_process);
        ::PostMessageW(first, i.show_message, 0, 0);
        logger()->info("Veltra is already running; its window was asked to come forward");
        return false;
    }

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Impl::window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(windows_error(::GetLastError(), "could not register the host window class"));
    // The last argument is what window_proc() receives in WM_NCCREATE. The window has no size and
    // is not shown; it exists to receive messages.
    i.window = ::CreateWindowExW(0, class_name.c_str(), L"Veltra", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 window_class.hInstance, &i);
    if (!i.window)
        return fail(windows_error(::GetLastError(), "could not create the host window"));
    // Each drain the queue asks for is one posted message.
    i.queue.attach({.wake = [hwnd = i.window] { ::PostMessageW(hwnd, kWorkPosted, 0, 0); }, .cancel = {}});
    // A second launch without administrator rights may still reach an elevated first one.
    ::ChangeWindowMessageFilterEx(i.window, i.show_message, MSGFLT_ALLOW, nullptr);
    i.taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    ::ChangeWindowMessageFilterEx(i.window, i.taskbar_created, MSGFLT_ALLOW, nullptr);

    auto address = TRY(i.server.start());
    (void)address;  // the windows ask for addresses of their own
    i.browser = find_app_browser();
    if (i.browser)
        logger()->info("windows open in {}", i.browser->string());
    else
        logger()->info("Microsoft Edge was not found: windows open in the default browser");
    return true;
}

// Blocks until the loop ends, and must be called on the thread that created the host window, since
// that thread's queue receives its messages.
void WindowsHost::run() {
    Impl& i = *m_impl;
    std::jthread server_thread([&server = i.server] { server.run(); });
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Closed first, because nothing dispatches posted work any more; from here on post() refuses
    // it.
    i.close_queue();
    // The page's windows would only show a lost connection now.
    for (auto& [label, w] : i.windows)
        w->close();
    i.windows.clear();
    // Has to come before the join, which waits for server.run() to return.
    i.server.stop();
    server_thread.join();
    if (i.tray_shown) {
        NOTIFYICONDATAW data = i.icon_data(0);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        // Keeps the destructor from deleting the icon a second time.
        i.tray_shown = false;
    }
}

// The flag is set before the exit is asked for, so it is there when run() returns.
void WindowsHost::request_restart() {
    m_impl->restart = true;
    request_exit();
}

bool WindowsHost::restart_requested() const {
    return m_impl->restart;
}

Result<> WindowsHost::restart(const std::vector<std::string>& args) {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (length == 0)
            return fail(windows_error(::GetLastError(), "could not find the running program"));
        // A path that does not fit is cut and the returned length equals the buffer's size, so
        // only a smaller length is complete. The buffer doubles, from 260 to 520 units and on,
        // until it fits.
        if (length < exe.size()) {
            exe.resize(length);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    // The new process must find the mutex free, or it would take itself for a second launch.
    m_impl->instance_mutex.reset();
    // By convention the first argument is the program itself; `args` follow it.
    std::vector<std::wstring> argv{exe};
    for (const auto& arg : args)
        argv.push_back(to_wide(arg));
    // CreateProcessW may write into the command line, so it gets a string that can be changed.
    std::wstring command = build_command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return fail(windows_error(::GetLastError(), fmt::format("could not start {}", from_wide(exe))));
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    logger()->info("restarted as process {}", info.dwProcessId);
    return {};
}

// Gives false for an operation it does not serve and leaves `reply` untouched, so the caller can
// still use it. For a served one it returns true at once, and the answer comes later from the main
// loop.
bool WindowsHost::window_operation(std::string_view window, std::string_view op, shell::ReplyFn& reply) {
    constexpr std::array<std::string_view, 5> served{"minimize", "toggle_maximize",
                                                     "internal_toggle_maximize", "close", "start_dragging"};
    if (std::ranges::find(served, op) == served.end())
        return false;
    // Shared, because a std::function needs a copyable callable and the refusal below needs the
    // reply as well. The label and the operation are copied into strings, as the work can run
    // after this call has returned.
    auto answer = std::make_shared<shell::ReplyFn>(std::move(reply));
    if (!m_impl->post([i = m_impl.get(), label = std::string(window), op = std::string(op), answer] {
            i->window_operation(label, op, *answer);
        }))
        (*answer)(refused("the window host has stopped"));
    return true;
}

void WindowsHost::open_dialog(std::string_view window, const shell::OpenDialog& dialog,
                              shell::DialogDone done) {
    // The owner is looked up on the main loop, which holds the windows; the dialog itself
    // runs on a thread of its own.
    auto answer = std::make_shared<shell::DialogDone>(std::move(done));
    if (!m_impl->post([i = m_impl.get(), label = std::string(window), dialog, answer] {
            // The window may be gone by the time this runs; the dialog is then opened without an
            // owner.
            auto it = i->windows.find(label);
            HWND owner = it == i->windows.end() ? nullptr : it->second->app_window();
            platform::show_open_dialog(dialog, std::move(*answer), owner);
        }))
        (*answer)(fail(AppError::other("the window host has stopped")));
}

void WindowsHost::show_main_window() {
    m_impl->run_on_main([i = m_impl.get()] { i->show_main(); });
}

void WindowsHost::disable_main_window_shadow() {
    // The browser draws its own frame and shadow.
}

void WindowsHost::apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) {
    // The page draws its own colours; the browser's frame follows the system.
    logger()->info("window look {} / {}: drawn by the page", json::enum_name(theme),
                   json::enum_name(backdrop));
}

Result<> WindowsHost::create_tray(std::string_view, std::string_view tooltip) {
    auto created = m_impl->call_on_main<bool>([i = m_impl.get(), tooltip = std::string(tooltip)] {
        // Made once, at the system's small icon size, and kept for later calls.
        if (!i->icon)
            i->icon = make_logo_icon(::GetSystemMetrics(SM_CXSMICON));
        // One unit less than the array, which leaves room for the terminator.
        i->tooltip = balloon_text(tooltip, std::size(NOTIFYICONDATAW{}.szTip) - 1);
        i->tray_wanted = true;
        i->add_tray_icon();
        return true;
    });
    if (!created)
        return fail(AppError::other("the window host has stopped"));
    return {};
}

void WindowsHost::set_tray_tooltip(std::string_view tooltip) {
    m_impl->run_on_main([i = m_impl.get(), tooltip = std::string(tooltip)] {
        // Kept even while no icon is shown, since icon_data() puts it on the icon when that is
        // added.
        i->tooltip = balloon_text(tooltip, std::size(NOTIFYICONDATAW{}.szTip) - 1);
        if (!i->tray_shown)
            return;
        NOTIFYICONDATAW data = i->icon_data(NIF_TIP);
        ::Shell_NotifyIconW(NIM_MODIFY, &data);
    });
}

void WindowsHost::refresh_tray() {
    // The menu is built anew each time it opens; the tooltip is the part kept on the icon.
    m_impl->post([i = m_impl.get()] {
        // Read when the work runs, so the tooltip shows the state of that moment and not of the
        // request.
        const shell::TrayStatus status = i->app ? i->app->tray_status() : shell::TrayStatus{};
        i->tooltip = balloon_text(shell::tray_tooltip(status), std::size(NOTIFYICONDATAW{}.szTip) - 1);
        if (!i->tray_shown)
            return;
        NOTIFYICONDATAW data = i->icon_data(NIF_TIP);
        ::Shell_NotifyIconW(NIM_MODIFY, &data);
    });
}

void WindowsHost::show_notification(std::string_view title, std::string_view body) {
    m_impl->run_on_main([i = m_impl.get(), title = std::string(title), body = std::string(body)] {
        // A balloon hangs on a tray icon, so without one it cannot be shown.
        if (!i->tray_shown) {
            log::get("veltra_lib")
                ->warn("notification failed: {}", "the tray icon is not in the notification area");
            return;
        }
        // Only the balloon's members are flagged, so the icon's image and tooltip stay as they
        // are.
        NOTIFYICONDATAW data = i->icon_data(NIF_INFO);
        copy_text(data.szInfoTitle, balloon_text(title, std::size(data.szInfoTitle) - 1));
        copy_text(data.szInfo, balloon_text(body, std::size(data.szInfo) - 1));
        data.dwInfoFlags = NIIF_INFO;
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
            log::get("veltra_lib")
                ->warn("notification failed: {}", "the notification area refused the balloon");
    });
}

bool WindowsHost::is_mini_monitor_open() {
    return m_impl->mini_open;
}

Result<> WindowsHost::open_mini_monitor() {
    // Two results are nested: the outer one is empty when the loop has stopped, the inner one
    // tells whether the window opened.
    auto opened = m_impl->call_on_main<Result<>>([i = m_impl.get()] { return i->open_mini(); });
    if (!opened)
        return fail(AppError::other("could not open the mini monitor: the window host has stopped"));
    return *opened;
}

void WindowsHost::close_mini_monitor() {
    (void)m_impl->call_on_main<bool>([i = m_impl.get()] {
        i->close_mini();
        return true;
    });
}

shell::DialogAnswer WindowsHost::save_file_dialog(const shell::FileDialog& dialog) {
    // Test mode gets a prepared answer, as a real dialog would wait for a user.
    if (shell::test_mode_enabled())
        return shell::headless_dialog_answer(dialog, true);
    return run_file_dialog(FileDialogKind::Save, dialog);
}

shell::DialogAnswer WindowsHost::open_file_dialog(const shell::FileDialog& dialog) {
    if (shell::test_mode_enabled())
        return shell::headless_dialog_answer(dialog, true);
    return run_file_dialog(FileDialogKind::Open, dialog);
}

std::vector<sys::DisplayFacts> WindowsHost::list_displays() {
    return windows_displays();
}

void WindowsHost::post(std::function<void()> work) {
    m_impl->post(std::move(work));
}

void WindowsHost::request_exit() {
    // Goes through the main thread because exit_loop() can end only the loop of the thread it runs
    // on.
    m_impl->run_on_main([i = m_impl.get()] { i->exit_loop(); });
}

}  // namespace veltra::platform::windows
