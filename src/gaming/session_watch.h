#pragma once

// The gaming step of every monitor tick: starts a session for a running game whose profile
// allows it, notices the game, ends the session when the game is gone, samples the session
// and lowers background applications started meanwhile.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "monitoring/process_list.h"

namespace veltra::app {
struct Services;
}

namespace veltra::gaming {

inline constexpr std::string_view kGamingEvent = "gaming";
// A detected game counts as gone after this many ticks in a row without it.
inline constexpr std::uint32_t kMissingTicksToEnd = 2;
// A launched game that never shows up ends its session after this many whole seconds.
inline constexpr std::int64_t kLaunchDetectionSecs = 601;

enum class GamingEventType : std::uint8_t { Started, GameDetected, Ended };

// The payload of the event "gaming".
struct GamingEvent {
    GamingEventType type = GamingEventType::Started;
    std::string profile;     // started
    std::string exe;         // gameDetected
    std::string summary_id;  // ended
    std::string reason;      // ended
    bool restored_ok = false;
    bool operator==(const GamingEvent&) const = default;
};

GamingEvent ended_event(const std::string& summary_id, const std::string& reason, bool restored_ok);

struct GamingNotification {
    std::string title;
    std::string body;
};
// The desktop notification that goes with an event; none for a detected game.
std::optional<GamingNotification> gaming_event_notification(const GamingEvent& event);

// What a session sample takes from the tick's history sample.
struct TickMetrics {
    std::int64_t t = 0;
    float cpu = 0;
    std::optional<float> gpu;
    float mem = 0;
    std::optional<float> cpu_temp;
    std::optional<float> gpu_temp;
};

// One tick's gaming step; answers the events of the tick in order. Never fails: problems are
// logged under veltra_lib::gaming.
std::vector<GamingEvent> watch_gaming_session(app::Services& services, bool auto_detect,
                                              std::span<const monitoring::ProcessInfo> processes,
                                              const TickMetrics& tick);

}  // namespace veltra::gaming

namespace veltra::json {
// {"type", ...} with the keys of its type; `summary_id` and `restored_ok` keep their underscore.
Json to_json(const gaming::GamingEvent& event);
}  // namespace veltra::json
