#pragma once

// The gaming step of every monitor tick, and the payload of the "gaming" event it raises:
// starts a session for a running game whose profile allows it, notices the game, ends the
// session when the game is gone, samples the session and lowers background applications
// started meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "gaming/gaming_context.h"
#include "monitoring/process_list.h"
#include "monitoring/snapshot.h"

namespace veltra::gaming {

inline constexpr std::string_view kGamingEvent = "gaming";
// A detected game counts as gone after this many ticks in a row without it.
inline constexpr std::uint32_t kMissingTicksToEnd = 2;
// A launched game that never shows up ends its session after this many whole seconds.
inline constexpr std::int64_t kLaunchDetectionSecs = 601;

// The watch started a session for this profile.
struct SessionStartedEvent {
    std::string profile;
    bool operator==(const SessionStartedEvent&) const = default;
};

// The active session's game was seen for the first time, under this process name.
struct GameDetectedEvent {
    std::string exe;
    bool operator==(const GameDetectedEvent&) const = default;
};

// A session ended.
struct SessionEndedEvent {
    std::string summary_id;
    std::string reason;
    bool restored_ok = false;
    bool operator==(const SessionEndedEvent&) const = default;
};

using GamingEvent = std::variant<SessionStartedEvent, GameDetectedEvent, SessionEndedEvent>;

// {"type": "started", "profile"} / {"type": "gameDetected", "exe"} /
// {"type": "ended", "summary_id", "reason", "restored_ok"}: the two snake-case keys are what
// the page reads.
json::Json gaming_event_to_json(const GamingEvent& event);

// The desktop notification that goes with an event; none for a detected game.
struct EventNotification {
    std::string title;
    std::string body;
};
std::optional<EventNotification> event_notification(const GamingEvent& event);

// One tick of the game watch: may start or end a session; answers the events to send, in
// order. Runs on the monitor thread; problems are logged under veltra_lib::gaming.
std::vector<GamingEvent> watch_gaming_session(const GamingContext& context, bool auto_detect,
                                              const monitoring::SharedProcessList& processes,
                                              const monitoring::HistorySample& sample);

}  // namespace veltra::gaming
