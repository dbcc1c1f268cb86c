#pragma once

// The desktop host of the Windows build: a message-only window on the main thread owns the
// notification-area icon, its menu and balloons, the single-instance message and the work
// posted to the main loop; the page's windows are browser windows on the loopback server,
// which runs on a thread of its own. No <windows.h> here, so the application can hold it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/desktop.h"

namespace veltra::shell {
class HeadlessServer;
class EventHub;
}  // namespace veltra::shell

namespace veltra::platform::windows {

// The named mutex of the session ("Local\"), held while the first instance runs.
inline constexpr std::wstring_view kInstanceMutexName = L"Local\\com.veltra.desktop.instance";
// The class of the message-only window, which a second launch looks up.
inline constexpr std::wstring_view kHostWindowClass = L"VeltraHostWindow";
// The registered message a second launch posts to it: bring the main window forward.
inline constexpr std::wstring_view kShowMessageName = L"com.veltra.desktop.show-main-window";
// The menu's command ids: this base plus the item's place in `build_tray_menu`.
inline constexpr unsigned kTrayCommandBase = 100;
// The command id of a tray item by its id; none for an id the menu does not hold.
std::optional<unsigned> tray_command_id(std::string_view item_id);

// The balloon's texts as the icon takes them: at most 63 and 255 UTF-16 units, cut at a whole
// character.
std::wstring balloon_text(std::string_view text, std::size_t max_units);

class WindowsHost final : public shell::DesktopHost {
  public:
    // The thread that creates the host is its main loop's thread. `server` serves the page's
    // windows and outlives the host.
    WindowsHost(shell::HeadlessServer& server, std::shared_ptr<shell::EventHub> events);
    ~WindowsHost() override;
    WindowsHost(const WindowsHost&) = delete;
    WindowsHost& operator=(const WindowsHost&) = delete;

    // Before `become_primary`; outlives the host.
    void set_app(shell::DesktopApp& app);
    // The single-instance guard. False: another instance runs and was asked to bring its main
    // window forward; this process ends with code 0. True: the mutex is ours, the message
    // window exists and the server listens.
    Result<bool> become_primary();
    // Runs the message loop (and the server on its own thread) until exit is requested.
    void run();
    // Ends the loop and has `restart_requested` answer true (after an update was installed).
    void request_restart();
    bool restart_requested() const;
    // After the clean-up: releases the single-instance mutex and starts the executable anew
    // with `args`; this process then ends.
    Result<> restart(const std::vector<std::string>& args);

    // The page's operations on its own window ("minimize", "toggle_maximize", "close",
    // "start_dragging"), carried out on the calling window's browser window. False for
    // another operation. Any thread; `reply` is answered from the main loop.
    bool window_operation(std::string_view window, std::string_view op, shell::ReplyFn& reply);
    // The page's file-open dialog, owned by the calling window's browser window; returns at
    // once and answers `done` from the dialog's thread.
    void open_dialog(std::string_view window, const shell::OpenDialog& dialog, shell::DialogDone done);

    void show_main_window() override;
    void disable_main_window_shadow() override;
    void apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) override;
    Result<> create_tray(std::string_view id, std::string_view tooltip) override;
    void set_tray_tooltip(std::string_view tooltip) override;
    void refresh_tray() override;
    void show_notification(std::string_view title, std::string_view body) override;
    bool is_mini_monitor_open() override;
    Result<> open_mini_monitor() override;
    void close_mini_monitor() override;
    shell::DialogAnswer save_file_dialog(const shell::FileDialog& dialog) override;
    shell::DialogAnswer open_file_dialog(const shell::FileDialog& dialog) override;
    std::vector<sys::DisplayFacts> list_displays() override;
    void post(std::function<void()> work) override;
    void request_exit() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace veltra::platform::windows
