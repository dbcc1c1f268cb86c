#pragma once

// The desktop window host of the linux build: GTK 3 windows, one WebKitGTK view per window
// label sharing one web context, the page served from `veltra://app/` out of the embedded
// files, commands through a script message handler with reply, events pushed with
// evaluate_javascript, the tray, notifications and the single-instance guard. No port is
// opened. No GTK type shows here, so the application can hold it without GTK's headers.

#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/desktop.h"

namespace veltra::platform {

struct GtkHostOptions {
    std::string application_id;  // the unique name on the session bus
};

class GtkHost final : public shell::DesktopHost {
  public:
    // Null when no display can be opened; the caller then runs headless. The thread that
    // creates the host is its main loop's thread.
    static std::unique_ptr<GtkHost> create(shell::CommandHandler& commands,
                                           std::shared_ptr<shell::EventHub> events, GtkHostOptions options);
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    // Before `become_primary`; outlives the host.
    void set_app(shell::DesktopApp& app);

    // The single-instance guard. False: another instance runs, it was handed this launch's
    // arguments and working folder and brings its main window forward, and this process
    // should end with code 0. True: this is the first instance; the main window exists,
    // hidden.
    Result<bool> become_primary(const std::vector<std::string>& args);

    // Runs the main loop until exit is requested.
    void run();
    // The page asked for a restart (after an update was installed).
    bool restart_requested() const;
    // Starts the executable anew in place of this process; returns only on failure.
    Result<> restart(const std::vector<std::string>& args);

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
    std::vector<sys::DisplayFacts> list_displays() override;
    void post(std::function<void()> work) override;
    void request_exit() override;

    struct Impl;

  private:
    explicit GtkHost(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

}  // namespace veltra::platform
