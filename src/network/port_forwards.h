#pragma once

// Timed router port forwards: opened after their checks, kept in memory and in
// `open-ports.json`, closed on request, on expiry and at shutdown. The list's mutex is never
// held during a router call or a write of the file.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "network/router_access.h"
#include "persistence/activity.h"
#include "persistence/store_saver.h"

namespace veltra::network {

inline constexpr std::string_view kOpenPortsFileName = "open-ports.json";
inline constexpr std::string_view kPortsEvent = "ports";

// The fields of an open forward that the expiry watcher and the shutdown read, and enough
// to remove its mappings the way they were made.
struct PortLease {
    std::string id;
    std::uint16_t port = 0;
    PortProtocol protocol = PortProtocol::Tcp;
    UtcTime expires_at{};
    std::uint16_t external_port = 0;
    RouterMethod method = RouterMethod::Upnp;
    bool operator==(const PortLease&) const = default;
};

// Reads the lease fields of an open-port record; `method` and `externalPort` default to
// UPnP and the port, other keys are skipped.
Result<PortLease> read_port_lease(const json::Json& value);

class PortLeases {
  public:
    virtual ~PortLeases() = default;
    // What the previous run left in `open-ports.json`, in file order; missing or unreadable
    // is empty, a file that does not parse is set aside.
    virtual std::vector<PortLease> load_previous_run() = 0;
    // Saves an empty list; a failure is only logged.
    virtual void clear_previous_run() = 0;
    virtual RouterAccess& router() = 0;
    virtual std::vector<std::string> open_port_ids() const = 0;
    virtual std::vector<std::string> expired_port_ids(UtcTime now) const = 0;
    virtual Result<> close_port_forward(std::string_view id) = 0;
    // close_port_forward; the closed lease, or nothing when that failed (which it logs).
    virtual std::optional<PortLease> close_expired_port(std::string_view id) = 0;
};

struct OpenPort {
    std::string id;
    std::uint16_t port = 0;
    std::uint16_t external_port = 0;
    RouterMethod method = RouterMethod::Upnp;
    PortProtocol protocol = PortProtocol::Tcp;
    std::string local_ip;
    std::optional<std::string> external_ip;
    std::string router;
    UtcTime opened_at{};
    UtcTime expires_at{};
    bool router_lease = true;
    bool operator==(const OpenPort&) const = default;
};

struct RouterStatus {
    bool router_found = false;
    std::optional<std::string> router;
    std::optional<RouterMethod> method;
    std::optional<std::string> local_ip;
    std::optional<std::string> external_ip;
    bool external_public = false;
    std::optional<std::string> error;
};

// The name of what uses a port that is never forwarded.
std::optional<std::string_view> reserved_port_user(std::uint16_t port);
// A public IPv4 address: none of the special-purpose ranges; IPv6 and bad text are not.
bool is_public_ipv4(std::string_view address);

PortLease lease_of(const OpenPort& entry);

class PortService final : public PortLeases {
  public:
    PortService(std::filesystem::path file, std::shared_ptr<RouterAccess> router,
                std::shared_ptr<persistence::ActivityLog> activity,
                persistence::StoreSaver::Write write = persistence::save_json_store);

    Result<OpenPort> open_port_forward(std::uint16_t port, PortProtocol protocol, std::uint32_t minutes);
    Result<OpenPort> close_port(std::string_view id);
    RouterStatus read_router_status();
    std::vector<OpenPort> clone_open_ports() const;

    std::vector<PortLease> load_previous_run() override;
    void clear_previous_run() override;
    RouterAccess& router() override { return *m_router; }
    std::vector<std::string> open_port_ids() const override;
    std::vector<std::string> expired_port_ids(UtcTime now) const override;
    Result<> close_port_forward(std::string_view id) override;
    std::optional<PortLease> close_expired_port(std::string_view id) override;

  private:
    // A port that an open or a close is working on, between its check and its end: the
    // router calls run unlocked, and this keeps a second call off the same port meanwhile.
    struct PortClaim {
        std::uint16_t port = 0;
        PortProtocol protocol = PortProtocol::Tcp;
        bool closing = false;
    };
    class ClaimRelease;

    Result<OpenPort> open_checked(std::uint16_t port, PortProtocol protocol, std::uint32_t minutes);
    // Under m_mutex: the conflict of a new claim with one in progress, if any.
    std::optional<AppError> busy_locked(std::uint16_t port, PortProtocol protocol) const;
    void release_claim(std::uint16_t port, PortProtocol protocol);
    // Not under m_mutex: copies the list under it and writes the copy; a failure is logged.
    void save_copy();

    persistence::StoreSaver m_saver;
    std::shared_ptr<RouterAccess> m_router;
    std::shared_ptr<persistence::ActivityLog> m_activity;
    mutable std::mutex m_mutex;
    std::vector<OpenPort> m_open;
    std::vector<PortClaim> m_claims;
};

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::OpenPort& entry);
Result<network::OpenPort> open_port_from_json(const Json& value);
Json to_json(const network::RouterStatus& status);
}  // namespace veltra::json
