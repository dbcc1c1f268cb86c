#pragma once

// The desktop window host, when this build has one and a display can be opened. Without it
// the application runs headless on the loopback server.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/dispatcher.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/shell_operations.h"

namespace veltra::shell {
class HeadlessServer;
}

namespace veltra::app {

// VELTRA_HEADLESS=1 in the environment: no window, whatever the build and the display.
bool headless_requested();

class DesktopWindow {
  public:
    // None without a display, in a build without the desktop libraries, or with
    // VELTRA_HEADLESS=1 in the environment. The Windows host serves its windows from `server`.
    static std::unique_ptr<DesktopWindow> open(commands::Dispatcher& dispatcher,
                                               std::shared_ptr<shell::EventHub> events,
                                               shell::HeadlessServer& server);
    virtual ~DesktopWindow() = default;

    virtual shell::DesktopHost& host() = 0;
    // The single-instance guard. False: another instance runs and was brought forward; this
    // process ends with code 0.
    virtual Result<bool> become_primary(const std::vector<std::string>& args) = 0;
    // The main loop, until exit is requested.
    virtual void run() = 0;
    // The hooks for the loopback server's shell operations (the windows, the restart, the
    // file-open dialog), where the host's windows are that server's pages (the Windows
    // build); none where the windows have their own channel.
    virtual shell::HostOperationHooks loopback_hooks() { return {}; }
    // After the clean-up: starts the program anew when the page asked for it (after an
    // update). Returns when it did not, or when that failed (which it logs).
    virtual void restart_if_requested(const std::vector<std::string>& args) = 0;
};

}  // namespace veltra::app
