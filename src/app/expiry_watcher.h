#pragma once

// The expiry watcher: once at start it closes the router port forwards that a previous run
// left open, then every 5 seconds it ends keep-awake whose time is up and closes the port
// forwards whose lease has run out.
//
// The port half talks to the port service of the network tools through `PortLeases`.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "network/port_forwards.h"
#include "persistence/activity.h"
#include "services/keep_awake.h"
#include "shell/bridge.h"

namespace veltra::app {

// --- time ------------------------------------------------------------------------------------

class Clock {
  public:
    virtual ~Clock() = default;
    virtual UtcTime now() const = 0;
    // Waits `duration`; false, at once, when stop is requested.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const = 0;
};

class SystemClock final : public Clock {
  public:
    UtcTime now() const override { return utc_now(); }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_wake;
};

// --- what the watcher tells the user ----------------------------------------------------------

class Notifier {
  public:
    virtual ~Notifier() = default;
    // A desktop notification.
    virtual void show(std::string_view title, std::string_view body) = 0;
};

// --- port leases --------------------------------------------------------------------------------

using network::kOpenPortsFileName;
using network::kPortsEvent;
using network::MappingProtocol;
using network::mapping_protocols;
using network::PortLease;
using network::PortLeases;
using network::PortProtocol;
using network::protocol_label;
using network::read_port_lease;
using network::RouterAccess;

// --- the watcher ----------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kExpiryCheckInterval{5000};

// What the watcher works on; every part but `refresh_tray` is required. A part of the
// services object is handed over with an aliasing shared_ptr that keeps the whole object
// alive.
struct ExpiryWatcherParts {
    std::shared_ptr<services::KeepAwake> keep_awake;
    std::shared_ptr<PortLeases> ports;
    std::shared_ptr<persistence::ActivityLog> activity;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<shell::EventHub> events;
    std::shared_ptr<const Clock> clock;
    // Called after keep-awake ended; may be empty.
    std::function<void()> refresh_tray;
};

// Closes what the previous run left open: every mapping of every entry, the way it was
// made; an empty list saved; then one activity entry per entry that says whether the router
// let go of it.
void run_startup_pass(const ExpiryWatcherParts& parts);
// One check: keep-awake whose time is up, then the expired leases.
void check_expiry(const ExpiryWatcherParts& parts);
// The thread body: the start-up pass, then a check every 5 s until stop is requested.
void expiry_watcher(std::stop_token stop, const ExpiryWatcherParts& parts);

}  // namespace veltra::app
