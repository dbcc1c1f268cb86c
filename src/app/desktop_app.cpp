#include "app/desktop_app.h"

#include <system_error>
#include <thread>
#include "services/services.h"

#include "base/log.h"
#include "gaming/session.h"
#include "gaming/session_watch.h"

namespace veltra::app {

bool ServicesDesktopApp::minimize_to_tray() const {
    auto s = m_services.get();
    return s && s->settings_snapshot().minimize_to_tray;
}

shell::TrayStatus ServicesDesktopApp::tray_status() const {
    shell::TrayStatus status;
    if (auto s = m_services.get())
        status.keep_awake = s->keep_awake->keep_awake_state().on;
    if (auto s = m_services.get())
        if (auto session = services::active_game_session(*s))
            status.game_profile = session->profile_name;
    return status;
}

void ServicesDesktopApp::tray_toggle_keep_awake() {
    auto s = m_services.get();
    if (!s)
        return;
    if (!s->keep_awake->stop_keep_awake())
        if (auto started = s->keep_awake->start_keep_awake(std::nullopt, false); !started)
            log::get("veltra_lib::tray")->warn("keep awake failed: {}", app_error_message(started.error()));
    services::emit_keep_awake(m_events, s->keep_awake->keep_awake_state());
    m_host.refresh_tray();
}

void ServicesDesktopApp::tray_stop_gaming() {
    auto s = m_services.get();
    if (!s)
        return;
    // Ending a session reverts journal entries and writes stores: never on the main loop.
    auto end = [s, &events = m_events, &host = m_host] {
        if (auto summary = gaming::stop_session(services::gaming_context(*s), gaming::kEndedFromTray))
            events.emit(gaming::kGamingEvent,
                        gaming::gaming_event_to_json(
                            gaming::SessionEndedEvent{summary->id, summary->end_reason, summary->restored_ok}));
        host.refresh_tray();
    };
    try {
        std::thread(std::move(end)).detach();
    } catch (const std::system_error& error) {
        log::get("veltra_lib::tray")->warn("could not end the gaming session: {}", error.what());
    }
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
