#pragma once

#include <atomic>
#include <functional>

#include "shell/desktop.h"

namespace veltra::shell {

class HeadlessServer;

// The environment switch under which the headless host answers a file dialog with the path the
// page sent: set to "1" by the browser tests, which cannot click a native dialog.
inline constexpr const char* kTestModeVariable = "VELTRA_TEST_MODE";
bool test_mode_enabled();

// The headless dialog: refused outside test mode; in test mode no path is a cancel, and the
// path must be absolute.
DialogAnswer headless_dialog_answer(const FileDialog& dialog, bool test_mode);

// The page's file-open dialog without a window: answered as the back end's dialogs are.
DialogAnswer headless_open_dialog(const OpenDialog& dialog);

// The desktop host without a screen: window and tray calls are logged, the main loop is the
// loopback server's.
class HeadlessHost final : public DesktopHost {
  public:
    explicit HeadlessHost(HeadlessServer& server) : m_server(server) {}

    void show_main_window() override;
    void disable_main_window_shadow() override;
    void apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) override;
    Result<> create_tray(std::string_view id, std::string_view tooltip) override;
    void set_tray_tooltip(std::string_view tooltip) override;
    void refresh_tray() override;
    void show_notification(std::string_view title, std::string_view body) override;
    // No window: the state is only kept, so that the commands answer consistently.
    bool is_mini_monitor_open() override;
    Result<> open_mini_monitor() override;
    void close_mini_monitor() override;
    DialogAnswer save_file_dialog(const FileDialog& dialog) override;
    DialogAnswer open_file_dialog(const FileDialog& dialog) override;
    void post(std::function<void()> work) override;
    void request_exit() override;

  private:
    HeadlessServer& m_server;
    std::atomic<bool> m_mini_open{false};
};

}  // namespace veltra::shell
