#pragma once

// What the application asks of its desktop host: the windows, the tray, notifications and
// the main loop. The headless host answers the window and tray calls without a screen.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "persistence/settings.h"

namespace veltra::shell {

class DesktopHost {
  public:
    virtual ~DesktopHost() = default;

    virtual void show_main_window() = 0;
    // Windows 10 look: the main window without its shadow.
    virtual void disable_main_window_shadow() = 0;
    virtual void apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) = 0;
    // The tray icon with its id, tooltip and menu.
    virtual Result<> create_tray(std::string_view id, std::string_view tooltip) = 0;
    virtual void set_tray_tooltip(std::string_view tooltip) = 0;
    virtual void show_notification(std::string_view title, std::string_view body) = 0;

    // Runs `work` on the main loop's thread.
    virtual void post(std::function<void()> work) = 0;
    // Ends the main loop; `run` then returns.
    virtual void request_exit() = 0;
};

}  // namespace veltra::shell
