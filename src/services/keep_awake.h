#pragma once

// Keep-awake: one power request that keeps the PC from sleeping (and, on request, the display
// from turning off) for a number of minutes or until it is turned off. Never persisted.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "shell/bridge.h"
#include "sys/power_requests.h"

namespace veltra::services {

inline constexpr std::string_view kKeepAwakeReason = "Keep awake was turned on in Veltra";
inline constexpr std::string_view kKeepAwakeEvent = "keep-awake";
inline constexpr std::uint32_t kKeepAwakeMaxMinutes = 1440;

struct KeepAwakeStatus {
    bool on = false;
    std::optional<UtcTime> since;
    // None: until turned off.
    std::optional<UtcTime> until;
    bool display = false;
    bool operator==(const KeepAwakeStatus&) const = default;
};

// {"on", "since", "until", "display"}, absent times as null.
json::Json keep_awake_status_to_json(const KeepAwakeStatus& status);

struct KeepAwakeSession {
    sys::PowerRequestHandle request = 0;
    KeepAwakeStatus status;
};

// Clears the display and the system requirement and closes the request; each failure is
// ignored (clearing a requirement that was never set may fail).
void release_power_request(const sys::PowerRequests& power, sys::PowerRequestHandle request);

// The "keep-awake" event with the status as payload, to every window.
void emit_keep_awake(shell::EventHub& events, const KeepAwakeStatus& status);

// The keep-awake session of the services object. Safe from any thread.
class KeepAwake {
  public:
    using NowFn = std::function<UtcTime()>;

    explicit KeepAwake(std::shared_ptr<const sys::PowerRequests> power, NowFn now = utc_now);
    // A session still present is released.
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Replaces any running session; the old request is released only once the new one is in
    // force. A failed start leaves the running session as it was.
    Result<KeepAwakeStatus> start_keep_awake(std::optional<std::uint32_t> minutes, bool display);
    // True when a session was running.
    bool stop_keep_awake();
    KeepAwakeStatus keep_awake_state() const;
    // Ends the session when it has an end time and `now` is at or after it; true when it did.
    bool expire_if_due(UtcTime now);

  private:
    std::shared_ptr<const sys::PowerRequests> m_power;
    NowFn m_now;
    mutable std::mutex m_mutex;
    std::optional<KeepAwakeSession> m_session;
};

}  // namespace veltra::services
