#include "app/desktop_app.h"

#include "app/services.h"
#include "base/log.h"

namespace veltra::app {

bool ServicesDesktopApp::minimize_to_tray() const {
    auto s = m_services.get();
    return s && s->settings_snapshot().minimize_to_tray;
}

shell::TrayStatus ServicesDesktopApp::tray_status() const {
    shell::TrayStatus status;
    if (auto s = m_services.get())
        status.keep_awake = s->keep_awake->keep_awake_state().on;
    // No game session runs until the gaming module is part of the services object.
    return status;
}

void ServicesDesktopApp::tray_toggle_keep_awake() {
    auto s = m_services.get();
    if (!s)
        return;
    if (!s->keep_awake->stop_keep_awake())
        if (auto started = s->keep_awake->start_keep_awake(std::nullopt, false); !started)
            log::get("veltra_lib::tray")->warn("keep awake failed: {}", app_error_message(started.error()));
    emit_keep_awake(m_events, s->keep_awake->keep_awake_state());
    m_host.refresh_tray();
}

void ServicesDesktopApp::tray_stop_gaming() {
    if (!m_services.get())
        return;
    // No session can be active until the gaming module is part of the services object, and
    // ending none leaves only the refresh. Ending a real one reverts journal entries, which
    // belongs on a thread of its own, never on the main loop.
    m_host.refresh_tray();
}

std::optional<std::filesystem::path> ServicesDesktopApp::data_folder() const {
    if (auto s = m_services.get())
        return s->data_folder;
    return std::nullopt;
}

std::uint32_t ServicesDesktopApp::windows_build() const {
    auto s = m_services.get();
    return s ? s->system->build_number() : 0;
}

}  // namespace veltra::app
