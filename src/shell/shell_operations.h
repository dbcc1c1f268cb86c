#pragma once

// The shell's own operations ("plugin:{group}|{operation}") that every host shares: event
// listening, the application's facts, the updater, the restart and the file-open dialog. Every
// host answers them through one `HostOperations`; what needs its windows comes as a hook.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/page_messages.h"
#include "shell/updater_client.h"

namespace veltra::shell {

// The window events that carry an update download's progress.
inline constexpr std::string_view kDownloadEvent = "update-download";

// "plugin:window|minimize" is the group "window" and the operation "minimize".
struct OperationName {
    std::string_view group;
    std::string_view op;
};
std::optional<OperationName> split_operation(std::string_view operation);

struct HostOperationHooks {
    // The window group for the calling window. False: no such operation or window.
    std::function<bool(std::string_view window, std::string_view op, ReplyFn& reply)> window;
    // Called after the page was answered; unset where the host cannot restart the program.
    std::function<void()> restart;
    // Shows the file-open dialog for the calling window and answers `done` once, without
    // blocking the caller. Unset where the host shows none.
    std::function<void(std::string_view window, const OpenDialog& dialog, DialogDone done)> open_dialog;
    // The form in which the page gets a chosen path (the emulated machine's Windows form on
    // linux); none: the path has no such form. Unset: the path as it is.
    std::function<std::optional<std::string>(const std::filesystem::path&)> shown_path;
};

// The arguments of "plugin:dialog|open": `multiple` (only false), `directory`, `filters`
// [{name, extensions}] and, for a host in test mode, `testPath`.
Result<OpenDialog> read_open_dialog(const json::Json& args);

class HostOperations final : public ShellOperations {
  public:
    // `updater` may be null.
    HostOperations(std::shared_ptr<UpdaterClient> updater, std::shared_ptr<EventHub> events,
                   HostOperationHooks hooks);
    ~HostOperations() override;
    HostOperations(const HostOperations&) = delete;
    HostOperations& operator=(const HostOperations&) = delete;

    bool call_shell_operation(std::string_view window, std::string_view operation, const json::Json& args,
                              ReplyFn& reply) override;

    // Takes the hooks that `hooks` sets from a host made after these operations (the Windows
    // window host, whose pages are the loopback server's); the others stay. Before the first
    // call is served.
    void add_hooks(HostOperationHooks hooks);

    // Ends the updater's transfers in flight and waits for the work they were part of.
    void stop();

  private:
    void open_dialog(std::string_view window, const json::Json& args, ReplyFn& reply);
    bool updater_operation(std::string_view window, std::string_view op, const json::Json& args,
                           ReplyFn& reply);
    void spawn(std::function<void()> work);

    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::shared_ptr<UpdaterClient> m_updater;
    std::shared_ptr<EventHub> m_events;
    HostOperationHooks m_hooks;
    std::mutex m_workers_mutex;
    std::vector<Worker> m_workers;
};

// The updater of this build for the executable at `executable`.
std::shared_ptr<UpdaterClient> make_builtin_updater(std::filesystem::path executable);

}  // namespace veltra::shell
