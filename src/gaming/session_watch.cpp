#include "gaming/session_watch.h"

#include <fmt/format.h>

namespace veltra::gaming {

using json::Json;

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

Json gaming_event_to_json(const GamingEvent& event) {
    return std::visit(Overloaded{
                          [](const SessionStartedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "started";
                              out["profile"] = e.profile;
                              return out;
                          },
                          [](const GameDetectedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "gameDetected";
                              out["exe"] = e.exe;
                              return out;
                          },
                          [](const SessionEndedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "ended";
                              out["summary_id"] = e.summary_id;
                              out["reason"] = e.reason;
                              out["restored_ok"] = e.restored_ok;
                              return out;
                          },
                      },
                      event);
}

std::optional<EventNotification> event_notification(const GamingEvent& event) {
    if (const auto* started = std::get_if<SessionStartedEvent>(&event))
        return EventNotification{"Gaming Mode on", fmt::format("Profile: {}", started->profile)};
    if (const auto* ended = std::get_if<SessionEndedEvent>(&event))
        return EventNotification{
            "Gaming Mode ended",
            ended->restored_ok ? fmt::format("{}. All settings were restored.", ended->reason)
                               : fmt::format("{}. Some settings could not be restored; see Activity History.",
                                             ended->reason)};
    return std::nullopt;
}

// Game sessions cannot be started yet, so there is nothing to watch.
std::vector<GamingEvent> watch_gaming_session(app::Services& /*services*/, bool /*auto_detect*/,
                                              const monitoring::SharedProcessList& /*processes*/,
                                              const monitoring::HistorySample& /*sample*/) {
    return {};
}

}  // namespace veltra::gaming
