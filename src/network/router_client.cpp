#include "network/router_client.h"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/log.h"

namespace veltra::network {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

auto logger() {
    return log::get("veltra_lib::network::ports");
}

constexpr std::string_view kNoUpnp =
    "No router with UPnP was found. Turn on UPnP in your router's settings, or forward the port manually "
    "there.";
constexpr std::string_view kNoRouter =
    "Your router does not offer automatic port forwarding (UPnP or NAT-PMP). Turn on UPnP in your router's "
    "settings, or forward the port manually there.";

// A mapping call through a protocol whose gateway is not known.
AppError no_gateway(RouterMethod method) {
    return AppError::unsupported(method == RouterMethod::NatPmp ? "router not discovered"
                                                                : std::string(kNoUpnp));
}

AppError upnp_add_error(std::uint16_t port, const UpnpFailure& failure) {
    switch (failure.kind) {
        case UpnpFailure::Kind::NotAuthorized:
            return AppError::forbidden(
                "Your router refused the request. Check that UPnP is allowed to change port forwarding in "
                "the "
                "router's settings.");
        case UpnpFailure::Kind::Conflict:
            return AppError::conflict(fmt::format(
                "Port {} is already forwarded on your router, probably to another device.", port));
        default:
            return AppError::os(fmt::format("The router refused the request: {}", failure.text));
    }
}

}  // namespace

std::optional<Ipv4> first_ipv4_gateway(const std::vector<AdapterInfo>& adapters) {
    for (const auto& adapter : adapters) {
        if (!adapter.connected || !adapter.gateway)
            continue;
        boost::system::error_code ec;
        const auto address = asio::ip::make_address_v4(*adapter.gateway, ec);
        if (!ec)
            return address;
    }
    return std::nullopt;
}

RouterClient::RouterClient(RouterClientOptions options) : m_options(std::move(options)) {}

NatPmpTarget RouterClient::natpmp_target(Ipv4 gateway) const {
    return NatPmpTarget{gateway, m_options.natpmp_port, m_options.natpmp_first_wait};
}

Result<UpnpGateway> RouterClient::upnp_gateway(bool force) {
    if (!force) {
        std::lock_guard lock(m_upnp_mutex);
        if (m_upnp)
            return *m_upnp;
    }
    auto found = search_upnp_gateway(m_options.ssdp);
    if (!found) {
        logger()->debug("UPnP search: {}", app_error_message(found.error()));
        return fail(no_gateway(RouterMethod::Upnp));
    }
    std::lock_guard lock(m_upnp_mutex);
    m_upnp = *found;
    return *found;
}

Result<Ipv4> RouterClient::natpmp_gateway() {
    {
        std::lock_guard lock(m_natpmp_mutex);
        if (m_natpmp_gateway)
            return *m_natpmp_gateway;
    }
    if (m_options.adapters) {
        if (auto adapters = m_options.adapters()) {
            if (auto gateway = first_ipv4_gateway(*adapters))
                return *gateway;
        }
    }
    return fail(no_gateway(RouterMethod::NatPmp));
}

Result<RouterInfo> RouterClient::discover_upnp() {
    const UpnpGateway gateway = TRY(upnp_gateway(true));
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec)
        socket.connect(asio::ip::udp::endpoint(gateway.host, gateway.port), ec);
    asio::ip::udp::endpoint local;
    if (!ec)
        local = socket.local_endpoint(ec);
    if (ec)
        return fail(AppError::io_message(ec.message()));
    if (!local.address().is_v4())
        return fail(
            AppError::unsupported("the router was found over IPv6, which UPnP port forwarding does not use"));

    RouterInfo info{.router = gateway.host.to_string(),
                    .method = RouterMethod::Upnp,
                    .local_ip = local.address().to_string()};
    const auto deadline = Clock::now() + m_options.action_limit;
    if (auto external = upnp_external_address(gateway, m_options.ssdp.http, deadline)) {
        boost::system::error_code parse_error;
        const auto address = asio::ip::make_address(*external, parse_error);
        if (!parse_error)
            info.external_ip = address.to_string();
    }
    return info;
}

Result<RouterInfo> RouterClient::discover_natpmp() {
    auto adapters = m_options.adapters
                        ? m_options.adapters()
                        : Result<std::vector<AdapterInfo>>(fail(AppError::unsupported("no adapters")));
    const auto gateway = adapters ? first_ipv4_gateway(*adapters) : std::nullopt;
    if (!gateway)
        return fail(AppError::unsupported("No router was found on this network."));
    {
        std::lock_guard lock(m_natpmp_mutex);
        m_natpmp_gateway = *gateway;
    }
    const auto external = TRY(natpmp_external_address(natpmp_target(*gateway)));
    RouterInfo info{.router = gateway->to_string(),
                    .method = RouterMethod::NatPmp,
                    .local_ip = external.local.to_string()};
    if (const auto* address = std::get_if<Ipv4>(&external.address_or_problem))
        info.external_ip = address->to_string();
    else
        info.error = std::get<std::string>(external.address_or_problem);
    return info;
}

Result<RouterInfo> RouterClient::discover_router() {
    auto upnp = discover_upnp();
    if (upnp)
        return upnp;
    logger()->info("UPnP not available: {}", app_error_message(upnp.error()));
    auto natpmp = discover_natpmp();
    if (natpmp)
        return natpmp;
    logger()->info("NAT-PMP not available: {}", app_error_message(natpmp.error()));
    return fail(AppError::unsupported(std::string(kNoRouter)));
}

Result<PortMapping> RouterClient::add_port_mapping(RouterMethod method, MappingProtocol protocol,
                                                   std::uint16_t port, const std::string& local_ip,
                                                   std::uint32_t lease, const std::string& description) {
    if (method == RouterMethod::NatPmp) {
        const Ipv4 gateway = TRY(natpmp_gateway());
        return natpmp_map_port(natpmp_target(gateway), protocol, port, lease);
    }
    const UpnpGateway gateway = TRY(upnp_gateway(false));
    const auto deadline = Clock::now() + m_options.action_limit;
    auto added = upnp_add_mapping(gateway, protocol, port, local_ip, lease, description, m_options.ssdp.http,
                                  deadline);
    if (added)
        return PortMapping{.lease = lease, .external_port = port};
    if (added.error().kind != UpnpFailure::Kind::OnlyPermanentLeases)
        return fail(upnp_add_error(port, added.error()));
    auto permanent = upnp_add_mapping(gateway, protocol, port, local_ip, 0, description, m_options.ssdp.http,
                                      Clock::now() + m_options.action_limit);
    if (!permanent)
        return fail(upnp_add_error(port, permanent.error()));
    return PortMapping{.lease = 0, .external_port = port};
}

Result<> RouterClient::remove_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                           std::uint16_t external_port) {
    if (method == RouterMethod::NatPmp) {
        const Ipv4 gateway = TRY(natpmp_gateway());
        return natpmp_unmap_port(natpmp_target(gateway), protocol, port);
    }
    const UpnpGateway gateway = TRY(upnp_gateway(false));
    auto removed = upnp_delete_mapping(gateway, protocol, external_port, m_options.ssdp.http,
                                       Clock::now() + m_options.action_limit);
    if (!removed)
        return fail(AppError::os(removed.error().text));
    return {};
}

Result<RouterInfo> AbsentRouter::discover_router() {
    return fail(AppError::unsupported(std::string(kNoRouter)));
}

Result<PortMapping> AbsentRouter::add_port_mapping(RouterMethod method, MappingProtocol, std::uint16_t,
                                                   const std::string&, std::uint32_t, const std::string&) {
    return fail(no_gateway(method));
}

Result<> AbsentRouter::remove_port_mapping(RouterMethod method, MappingProtocol, std::uint16_t,
                                           std::uint16_t) {
    return fail(no_gateway(method));
}

Result<std::shared_ptr<RouterAccess>> test_router(bool test_mode, const char* given) {
    if (!test_mode || given == nullptr || *given == '\0')
        return std::shared_ptr<RouterAccess>();
    if (std::string_view(given) != "off")
        return fail(
            AppError::invalid_input(fmt::format("{}: `{}` is not `off`", kTestRouterVariable, given)));
    return std::shared_ptr<RouterAccess>(std::make_shared<AbsentRouter>());
}

}  // namespace veltra::network
