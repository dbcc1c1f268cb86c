#include "network/port_forwards.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/ip/address.hpp>

#include "base/ids.h"
#include "base/log.h"
#include "persistence/store.h"

namespace veltra::network {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

auto logger() {
    return log::get("veltra_lib::network::ports");
}

struct ReservedPort {
    std::uint16_t port;
    std::string_view user;
};

constexpr std::array<ReservedPort, 10> kReservedPorts{{
    {135, "Windows RPC"},
    {137, "NetBIOS"},
    {138, "NetBIOS"},
    {139, "NetBIOS / file sharing"},
    {445, "Windows file sharing (SMB)"},
    {1900, "UPnP discovery"},
    {3389, "Remote Desktop"},
    {5357, "Network discovery"},
    {5985, "Windows Remote Management"},
    {5986, "Windows Remote Management"},
}};

// The special-purpose IPv4 ranges that are not reachable from the internet.
struct Range {
    std::uint32_t base;
    int prefix;
};
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}
constexpr std::array<Range, 15> kNonPublic{{
    {ip(0, 0, 0, 0), 8},
    {ip(10, 0, 0, 0), 8},
    {ip(100, 64, 0, 0), 10},
    {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16},
    {ip(172, 16, 0, 0), 12},
    {ip(192, 0, 0, 0), 24},
    {ip(192, 0, 2, 0), 24},
    {ip(192, 31, 196, 0), 24},
    {ip(192, 52, 193, 0), 24},
    {ip(192, 168, 0, 0), 16},
    {ip(192, 175, 48, 0), 24},
    {ip(198, 18, 0, 0), 15},
    {ip(198, 51, 100, 0), 24},
    {ip(203, 0, 113, 0), 24},
}};

bool shares_protocol(PortProtocol a, PortProtocol b) {
    return a == b || a == PortProtocol::Both || b == PortProtocol::Both;
}

}  // namespace

Result<PortLease> read_port_lease(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "open port"));
    PortLease out;
    out.id = TRY(r.required("id", json::read_string));
    out.port = TRY(r.required("port", json::read_u16));
    out.external_port = TRY(r.optional("externalPort", json::read_u16)).value_or(out.port);
    // An unknown method still leaves the entry to be closed, over UPnP.
    if (auto method = TRY(r.optional("method", json::read_string)))
        out.method = router_method_from_name(*method).value_or(RouterMethod::Upnp);
    out.protocol = TRY(r.required("protocol", json::read_enum<PortProtocol>));
    out.expires_at = TRY(r.required("expiresAt", json::read_time));
    return out;
}

std::optional<std::string_view> reserved_port_user(std::uint16_t port) {
    for (const auto& reserved : kReservedPorts)
        if (reserved.port == port)
            return reserved.user;
    return std::nullopt;
}

bool is_public_ipv4(std::string_view address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address_v4(std::string(address), ec);
    if (ec)
        return false;
    const std::uint32_t value = parsed.to_uint();
    if (value >= ip(224, 0, 0, 0))
        return false;
    return std::ranges::none_of(kNonPublic, [value](const Range& range) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
        return (value & mask) == range.base;
    });
}

PortLease lease_of(const OpenPort& entry) {
    return PortLease{.id = entry.id,
                     .port = entry.port,
                     .protocol = entry.protocol,
                     .expires_at = entry.expires_at,
                     .external_port = entry.external_port,
                     .method = entry.method};
}

PortService::PortService(std::filesystem::path file, std::shared_ptr<RouterAccess> router,
                         std::shared_ptr<persistence::ActivityLog> activity,
                         persistence::StoreSaver::Write write)
    : m_saver(std::move(file), std::move(write)),
      m_router(std::move(router)),
      m_activity(std::move(activity)) {}

void PortService::save_copy() {
    auto saved = m_saver.save(
        m_mutex, [&] { return m_open; },
        [](const std::vector<OpenPort>& open) {
            Json list = Json::array();
            for (const auto& entry : open)
                list.push_back(json::to_json(entry));
            return list;
        });
    if (!saved)
        logger()->warn("could not save open ports: {}", app_error_message(saved.error()));
}

class PortService::ClaimRelease {
  public:
    ClaimRelease(PortService& service, std::uint16_t port, PortProtocol protocol)
        : m_service(service), m_port(port), m_protocol(protocol) {}
    ~ClaimRelease() { m_service.release_claim(m_port, m_protocol); }
    ClaimRelease(const ClaimRelease&) = delete;
    ClaimRelease& operator=(const ClaimRelease&) = delete;

  private:
    PortService& m_service;
    std::uint16_t m_port;
    PortProtocol m_protocol;
};

std::optional<AppError> PortService::busy_locked(std::uint16_t port, PortProtocol protocol) const {
    for (const auto& claim : m_claims)
        if (claim.port == port && shares_protocol(claim.protocol, protocol))
            return AppError::conflict(fmt::format("port {} is being {} right now; try again in a moment",
                                                  port, claim.closing ? "closed" : "opened"));
    return std::nullopt;
}

void PortService::release_claim(std::uint16_t port, PortProtocol protocol) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_claims,
                  [&](const PortClaim& claim) { return claim.port == port && claim.protocol == protocol; });
}

Result<OpenPort> PortService::open_checked(std::uint16_t port, PortProtocol protocol, std::uint32_t minutes) {
    if (port == 0)
        return fail(AppError::invalid_input("choose a port between 1 and 65535"));
    if (auto user = reserved_port_user(port))
        return fail(
            AppError::forbidden(fmt::format("Port {} is used by {}. Veltra does not open it to the internet "
                                            "because that would expose this PC to "
                                            "attacks.",
                                            port, *user)));
    if (minutes < 5 || minutes > 1440)
        return fail(AppError::invalid_input("choose a time between 5 minutes and 24 hours"));
    {
        std::lock_guard lock(m_mutex);
        if (auto busy = busy_locked(port, protocol))
            return fail(std::move(*busy));
        for (const auto& entry : m_open)
            if (entry.port == port && shares_protocol(entry.protocol, protocol))
                return fail(AppError::conflict(fmt::format("port {} is already open", port)));
        m_claims.push_back({port, protocol, false});
    }
    const ClaimRelease release(*this, port, protocol);

    const RouterInfo info = TRY(m_router->discover_router());
    if (info.error)
        return fail(AppError::unsupported(*info.error));

    const std::uint32_t lease = minutes * 60;
    const std::string description = fmt::format("Veltra {}", port);
    OpenPort entry{.port = port, .external_port = port, .method = info.method, .protocol = protocol};
    std::optional<MappingProtocol> made;
    // The soonest the router lets any mapping of this forward lapse.
    std::optional<std::uint32_t> shortest_grant;
    for (MappingProtocol mapping : mapping_protocols(protocol)) {
        auto added =
            m_router->add_port_mapping(info.method, mapping, port, info.local_ip, lease, description);
        if (!added) {
            if (made)
                (void)m_router->remove_port_mapping(info.method, *made, port, entry.external_port);
            return fail(std::move(added).error());
        }
        made = mapping;
        entry.external_port = added->external_port;
        if (added->lease == 0)
            entry.router_lease = false;
        else
            shortest_grant = std::min(shortest_grant.value_or(added->lease), added->lease);
    }

    entry.id = new_uuid_v4();
    entry.local_ip = info.local_ip;
    entry.external_ip = info.external_ip;
    entry.router = info.router;
    entry.opened_at = utc_now();
    auto seconds = std::chrono::seconds(lease);
    // A router that grants less than asked closes the mapping sooner; the entry says so.
    if (shortest_grant && *shortest_grant < lease)
        seconds = std::chrono::seconds(*shortest_grant);
    entry.expires_at = entry.opened_at + seconds;

    {
        std::lock_guard lock(m_mutex);
        m_open.push_back(entry);
    }
    save_copy();
    return entry;
}

Result<OpenPort> PortService::open_port_forward(std::uint16_t port, PortProtocol protocol,
                                                std::uint32_t minutes) {
    auto opened = open_checked(port, protocol, minutes);
    const std::string title =
        fmt::format("Open port {} ({}) for {} min", port, protocol_label(protocol), minutes);
    if (opened)
        persistence::record_activity(*m_activity, ActivityCategory::Network, ActivityOutcome::Success, title,
                                     "");
    else
        persistence::record_activity(*m_activity, ActivityCategory::Network, ActivityOutcome::Failed, title,
                                     app_error_message(opened.error()));
    return opened;
}

Result<> PortService::close_port_forward(std::string_view id) {
    OpenPort entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::ranges::find(m_open, id, &OpenPort::id);
        if (it == m_open.end())
            return fail(AppError::not_found("open port"));
        entry = *it;
        if (auto busy = busy_locked(entry.port, entry.protocol))
            return fail(std::move(*busy));
        m_claims.push_back({entry.port, entry.protocol, true});
    }
    const ClaimRelease release(*this, entry.port, entry.protocol);
    std::vector<std::string> problems;
    for (MappingProtocol mapping : mapping_protocols(entry.protocol)) {
        if (auto removed =
                m_router->remove_port_mapping(entry.method, mapping, entry.port, entry.external_port);
            !removed)
            problems.push_back(app_error_message(removed.error()));
    }
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_open, [&](const OpenPort& open) { return open.id == entry.id; });
    }
    save_copy();
    if (!problems.empty())
        return fail(
            AppError::os(fmt::format("Port {} was removed from Veltra, but the router reported: {}. It also "
                                     "closes by itself when its time "
                                     "is up if the router supports time limits.",
                                     entry.port, fmt::join(problems, "; "))));
    return {};
}

Result<OpenPort> PortService::close_port(std::string_view id) {
    std::optional<OpenPort> entry;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = std::ranges::find(m_open, id, &OpenPort::id); it != m_open.end())
            entry = *it;
    }
    if (!entry)
        return fail(AppError::not_found("open port"));
    auto closed = close_port_forward(id);
    const std::string label(protocol_label(entry->protocol));
    if (!closed) {
        if (closed.error().kind() != ErrorKind::NotFound)
            persistence::record_activity(*m_activity, ActivityCategory::Network, ActivityOutcome::Failed,
                                         fmt::format("Close port {} ({})", entry->port, label),
                                         app_error_message(closed.error()));
        return fail(std::move(closed).error());
    }
    persistence::record_activity(*m_activity, ActivityCategory::Network, ActivityOutcome::Success,
                                 fmt::format("Closed port {} ({})", entry->port, label), "");
    return *entry;
}

std::optional<PortLease> PortService::close_expired_port(std::string_view id) {
    std::optional<PortLease> lease;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = std::ranges::find(m_open, id, &OpenPort::id); it != m_open.end())
            lease = lease_of(*it);
    }
    auto closed = close_port_forward(id);
    if (!closed) {
        logger()->warn("closing expired port: {}", app_error_message(closed.error()));
        return std::nullopt;
    }
    return lease;
}

RouterStatus PortService::read_router_status() {
    auto info = m_router->discover_router();
    if (!info)
        return RouterStatus{.error = app_error_message(info.error())};
    return RouterStatus{.router_found = true,
                        .router = info->router,
                        .method = info->method,
                        .local_ip = info->local_ip,
                        .external_ip = info->external_ip,
                        .external_public = info->external_ip && is_public_ipv4(*info->external_ip),
                        .error = info->error};
}

std::vector<OpenPort> PortService::clone_open_ports() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::vector<PortLease> PortService::load_previous_run() {
    return persistence::load_json_store(
        m_saver.path(), [](const Json& value) { return json::read_array(value, read_port_lease); },
        std::vector<PortLease>{});
}

void PortService::clear_previous_run() {
    save_copy();
}

std::vector<std::string> PortService::open_port_ids() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& entry : m_open)
        ids.push_back(entry.id);
    return ids;
}

std::vector<std::string> PortService::expired_port_ids(UtcTime now) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& entry : m_open)
        if (entry.expires_at <= now)
            ids.push_back(entry.id);
    return ids;
}

}  // namespace veltra::network

namespace veltra::json {

Json to_json(const network::OpenPort& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["port"] = entry.port;
    out["externalPort"] = entry.external_port;
    out["method"] = network::router_method_name(entry.method);
    out["protocol"] = enum_json(entry.protocol);
    out["localIp"] = entry.local_ip;
    out["externalIp"] = optional_json(entry.external_ip);
    out["router"] = entry.router;
    out["openedAt"] = time_json(entry.opened_at);
    out["expiresAt"] = time_json(entry.expires_at);
    out["routerLease"] = entry.router_lease;
    return out;
}

Result<network::OpenPort> open_port_from_json(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "open port"));
    network::OpenPort out;
    out.id = TRY(r.required("id", read_string));
    out.port = TRY(r.required("port", read_u16));
    out.external_port = TRY(r.required("externalPort", read_u16));
    out.method = TRY(network::router_method_from_name(TRY(r.required("method", read_string))));
    out.protocol = TRY(r.required("protocol", read_enum<network::PortProtocol>));
    out.local_ip = TRY(r.required("localIp", read_string));
    out.external_ip = TRY(r.optional("externalIp", read_string));
    out.router = TRY(r.required("router", read_string));
    out.opened_at = TRY(r.required("openedAt", read_time));
    out.expires_at = TRY(r.required("expiresAt", read_time));
    out.router_lease = TRY(r.required("routerLease", read_bool));
    return out;
}

Json to_json(const network::RouterStatus& status) {
    Json out = Json::object();
    out["routerFound"] = status.router_found;
    out["router"] = optional_json(status.router);
    out["method"] = status.method ? Json(network::router_method_name(*status.method)) : Json(nullptr);
    out["localIp"] = optional_json(status.local_ip);
    out["externalIp"] = optional_json(status.external_ip);
    out["externalPublic"] = status.external_public;
    out["error"] = optional_json(status.error);
    return out;
}

}  // namespace veltra::json
