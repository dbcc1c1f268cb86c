#pragma once

#include <functional>

#include "shell/desktop.h"

namespace veltra::shell {

class HeadlessServer;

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
    void show_notification(std::string_view title, std::string_view body) override;
    void post(std::function<void()> work) override;
    void request_exit() override;

  private:
    HeadlessServer& m_server;
};

}  // namespace veltra::shell
