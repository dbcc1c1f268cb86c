#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "persistence/settings.h"

namespace veltra::monitoring {

// The monitor's shared state. The samples themselves arrive with the monitor; what the rest
// of the program needs now is the tick interval and the stop flag.
struct MonitorState {
    explicit MonitorState(std::uint64_t refresh_interval_ms)
        : tick_interval_ms(persistence::clamp_tick_interval(refresh_interval_ms)) {}

    std::atomic<std::uint64_t> tick_interval_ms;
    std::atomic<bool> stop{false};
    std::mutex fast_refresh_mutex;
    std::optional<std::chrono::steady_clock::time_point> fast_refresh_until;
};

}  // namespace veltra::monitoring
