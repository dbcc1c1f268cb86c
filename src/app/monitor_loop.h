#pragma once

// The monitor thread "veltra-monitor": one tick per refresh interval until the monitor
// state's stop flag is set. Each tick measures, publishes, tells the windows and the tray,
// raises the memory alert, watches the game session, applies the priority rules every third
// tick and expires the entries of ended processes every fifteenth.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "monitoring/monitor_state.h"
#include "monitoring/system_reader.h"

namespace veltra::services {
struct Services;
}

namespace veltra::app {

// What the loop reaches of the desktop; each may be empty.
struct MonitorHost {
    std::function<void(std::string_view event, const json::Json& payload)> emit;
    // Called only when the tray icon exists.
    std::function<void(std::string_view tooltip)> set_tray_tooltip;
    std::function<bool()> tray_exists;
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void()> refresh_tray;
};

class MonitorClock {
  public:
    virtual ~MonitorClock() = default;
    virtual monitoring::MonotonicTime now() const = 0;
    virtual UtcTime utc_now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

class SteadyMonitorClock final : public MonitorClock {
  public:
    monitoring::MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    UtcTime utc_now() const override { return veltra::utc_now(); }
    void sleep_for(std::chrono::milliseconds duration) const override;
};

inline constexpr std::chrono::milliseconds kSleepSlice{100};

// "Veltra\nCPU {:.0}%  ·  Memory {:.0}%" with the gaming suffix while a session runs.
std::string tray_tooltip(float cpu_percent, float memory_percent,
                         const std::optional<std::string>& gaming_profile);

// "Memory usage is {:.0}% (alert threshold {}%). Open the RAM Manager ..."
std::string memory_alert_message(float usage_percent, unsigned threshold);

// The alert of this tick, when memory use is at or above the threshold and the cooldown since
// the last alert has passed; updates the last alert.
std::optional<std::string> check_memory_alert(services::Services& services, float usage_percent,
                                              monitoring::MonotonicTime now);

// Sleeps what is left of the interval in slices of 100 ms; a stop, or an interval
// that became shorter than the one the sleep began with, ends it early.
void sleep_until_next_tick(const monitoring::MonitorState& state, const MonitorClock& clock,
                           monitoring::MonotonicTime tick_start);

// The thread body. `reader` is the system-information reader it owns.
void monitor_loop(const MonitorHost& host, std::shared_ptr<services::Services> services,
                  std::shared_ptr<monitoring::MonitorState> state,
                  std::unique_ptr<monitoring::SystemReader> reader, const MonitorClock& clock);

}  // namespace veltra::app
