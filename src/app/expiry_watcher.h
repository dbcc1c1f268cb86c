#pragma once

// The expiry watcher: once at start it closes the router port forwards that a previous run
// left open, then every 5 seconds it ends keep-awake whose time is up and closes the port
// forwards whose lease has run out.
//
// The port half talks to the port service of the network tools through `PortLeases`, which
// that service implements; `NoPortLeases` stands in until it does.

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

#include "app/keep_awake.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "persistence/activity.h"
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

inline constexpr std::string_view kOpenPortsFileName = "open-ports.json";
inline constexpr std::string_view kPortsEvent = "ports";

enum class PortProtocol : std::uint8_t { Tcp, Udp, Both };
// One router mapping's protocol.
enum class MappingProtocol : std::uint8_t { Tcp, Udp };

// "TCP", "UDP", "TCP+UDP".
std::string_view protocol_label(PortProtocol protocol);
// One mapping per protocol: tcp -> TCP; udp -> UDP; both -> TCP, then UDP.
std::vector<MappingProtocol> mapping_protocols(PortProtocol protocol);

// The fields of an open port forward that the watcher and the shutdown clean-up read.
struct PortLease {
    std::string id;
    std::uint16_t port = 0;
    PortProtocol protocol = PortProtocol::Tcp;
    UtcTime expires_at{};
    bool operator==(const PortLease&) const = default;
};

// Reads `id`, `port`, `protocol` and `expiresAt` of an open-port record; other keys are the
// port service's and are skipped.
Result<PortLease> read_port_lease(const json::Json& value);

class RouterAccess {
  public:
    virtual ~RouterAccess() = default;
    virtual Result<> remove_port_mapping(MappingProtocol protocol, std::uint16_t port) = 0;
};

class PortLeases {
  public:
    virtual ~PortLeases() = default;

    // What the previous run left in `open-ports.json`, in file order, read with the store
    // rules: missing or unreadable is empty; a file that does not parse is set aside and
    // counts as empty.
    virtual std::vector<PortLease> load_previous_run() = 0;
    // Saves an empty list; a failure is only logged.
    virtual void clear_previous_run() = 0;
    virtual RouterAccess& router() = 0;

    // The ids of every open forward, in list order.
    virtual std::vector<std::string> open_port_ids() const = 0;
    // The ids of the forwards whose lease ends at or before `now`, in list order.
    virtual std::vector<std::string> expired_port_ids(UtcTime now) const = 0;
    // Removes the router mappings, drops the entry and saves; not found for an unknown id.
    virtual Result<> close_port_forward(std::string_view id) = 0;
    // close_port_forward; the closed entry, or nothing when that failed (which it logs).
    virtual std::optional<PortLease> close_expired_port(std::string_view id) = 0;
};

// No forwards are ever open; only the previous run's file is handled.
class NoPortLeases final : public PortLeases {
  public:
    NoPortLeases(std::filesystem::path file, std::shared_ptr<RouterAccess> router);

    std::vector<PortLease> load_previous_run() override;
    void clear_previous_run() override;
    RouterAccess& router() override { return *m_router; }
    std::vector<std::string> open_port_ids() const override { return {}; }
    std::vector<std::string> expired_port_ids(UtcTime) const override { return {}; }
    Result<> close_port_forward(std::string_view id) override;
    std::optional<PortLease> close_expired_port(std::string_view id) override;

  private:
    std::filesystem::path m_file;
    std::shared_ptr<RouterAccess> m_router;
};

// A router that cannot be reached: every removal fails.
class NoRouter final : public RouterAccess {
  public:
    Result<> remove_port_mapping(MappingProtocol protocol, std::uint16_t port) override;
};

// --- the watcher ----------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kExpiryCheckInterval{5000};

// What the watcher works on; every part but `refresh_tray` is required. A part of the
// services object is handed over with an aliasing shared_ptr that keeps the whole object
// alive.
struct ExpiryWatcherParts {
    std::shared_ptr<KeepAwake> keep_awake;
    std::shared_ptr<PortLeases> ports;
    std::shared_ptr<persistence::ActivityLog> activity;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<shell::EventHub> events;
    std::shared_ptr<const Clock> clock;
    // Called after keep-awake ended; may be empty.
    std::function<void()> refresh_tray;
};

// Closes what the previous run left open: every mapping of every entry (failures ignored),
// an empty list saved, then one activity entry per entry.
void run_startup_pass(const ExpiryWatcherParts& parts);
// One check: keep-awake whose time is up, then the expired leases.
void check_expiry(const ExpiryWatcherParts& parts);
// The thread body: the start-up pass, then a check every 5 s until stop is requested.
void expiry_watcher(std::stop_token stop, const ExpiryWatcherParts& parts);

}  // namespace veltra::app

namespace veltra::json {

template <>
struct EnumNames<app::PortProtocol> {
    static constexpr std::array<std::string_view, 3> names{"tcp", "udp", "both"};
};

}  // namespace veltra::json
