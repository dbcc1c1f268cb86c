#pragma once

#include <memory>

#include "commands/dispatcher.h"
#include "shell/bridge.h"
#include "shell/desktop.h"

namespace veltra::app {

// The desktop host's view of the application, read from the services object once setup has
// published it.
class ServicesDesktopApp final : public shell::DesktopApp {
  public:
    // `services`, `events` and `host` outlive this object.
    ServicesDesktopApp(const commands::ServicesSlot& services, shell::EventHub& events,
                       shell::DesktopHost& host)
        : m_services(services), m_events(events), m_host(host) {}

    bool minimize_to_tray() const override;
    shell::TrayStatus tray_status() const override;
    void tray_toggle_keep_awake() override;
    void tray_stop_gaming() override;
    std::optional<std::filesystem::path> data_folder() const override;
    std::uint32_t windows_build() const override;

  private:
    const commands::ServicesSlot& m_services;
    shell::EventHub& m_events;
    shell::DesktopHost& m_host;
};

}  // namespace veltra::app
