#include "app/desktop_window.h"

#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "shell/app_config.h"

#if VELTRA_DESKTOP
#include "app/desktop_app.h"
#include "platform/linux/gtk_host.h"
#endif
#ifdef _WIN32
#include "app/desktop_app.h"
#include "platform/windows/windows_host.h"
#endif

namespace veltra::app {

namespace {

#if VELTRA_DESKTOP
class GtkDesktopWindow final : public DesktopWindow {
  public:
    GtkDesktopWindow(std::unique_ptr<platform::GtkHost> host, const commands::ServicesSlot& services,
                     shell::EventHub& events)
        : m_host(std::move(host)), m_app(services, events, *m_host) {
        m_host->set_app(m_app);
    }

    shell::DesktopHost& host() override { return *m_host; }
    Result<bool> become_primary(const std::vector<std::string>& args) override {
        return m_host->become_primary(args);
    }
    void run() override { m_host->run(); }
    void restart_if_requested(const std::vector<std::string>& args) override {
        if (!m_host->restart_requested())
            return;
        if (auto restarted = m_host->restart(args); !restarted)
            log::get("veltra_lib")
                ->error("could not restart Veltra: {}", app_error_message(restarted.error()));
    }

  private:
    std::unique_ptr<platform::GtkHost> m_host;
    ServicesDesktopApp m_app;
};
#endif

#ifdef _WIN32
class WindowsDesktopWindow final : public DesktopWindow {
  public:
    WindowsDesktopWindow(shell::HeadlessServer& server, std::shared_ptr<shell::EventHub> events,
                         const commands::ServicesSlot& services)
        : m_host(server, events), m_app(services, *events, m_host) {
        m_host.set_app(m_app);
    }

    shell::DesktopHost& host() override { return m_host; }
    Result<bool> become_primary(const std::vector<std::string>&) override { return m_host.become_primary(); }
    void run() override { m_host.run(); }
    shell::HostOperationHooks loopback_hooks() override {
        return shell::HostOperationHooks{
            .window = [this](std::string_view window, std::string_view op,
                             shell::ReplyFn& reply) { return m_host.window_operation(window, op, reply); },
            .restart = [this] { m_host.request_restart(); },
            .open_dialog =
                [this](std::string_view window, const shell::OpenDialog& dialog, shell::DialogDone done) {
                    m_host.open_dialog(window, dialog, std::move(done));
                },
            .shown_path = {},
        };
    }
    void restart_if_requested(const std::vector<std::string>& args) override {
        if (!m_host.restart_requested())
            return;
        if (auto restarted = m_host.restart(args); !restarted)
            log::get("veltra_lib")
                ->error("could not restart Veltra: {}", app_error_message(restarted.error()));
    }

  private:
    platform::windows::WindowsHost m_host;
    ServicesDesktopApp m_app;
};
#endif

}  // namespace

bool headless_requested() {
    const char* headless = std::getenv("VELTRA_HEADLESS");
    return headless && std::string_view(headless) == "1";
}

std::unique_ptr<DesktopWindow> DesktopWindow::open([[maybe_unused]] commands::Dispatcher& dispatcher,
                                                   [[maybe_unused]] std::shared_ptr<shell::EventHub> events,
                                                   [[maybe_unused]] shell::HeadlessServer& server) {
    if (headless_requested())
        return nullptr;
#if VELTRA_DESKTOP
    auto& hub = *events;
    auto host = platform::GtkHost::create(
        dispatcher, std::move(events),
        platform::GtkHostOptions{.application_id = std::string(shell::kIdentifier)});
    if (!host)
        return nullptr;
    return std::make_unique<GtkDesktopWindow>(std::move(host), dispatcher.services(), hub);
#elif defined(_WIN32)
    return std::make_unique<WindowsDesktopWindow>(server, std::move(events), dispatcher.services());
#else
    return nullptr;
#endif
}

}  // namespace veltra::app
