#pragma once

// The UPnP IGD client: SSDP search, device description, SOAP port-mapping actions. Every
// answer comes from the LAN and is treated as hostile: the LOCATION host must be the address
// that answered and lie on a local subnet, the control URL must stay on that host, hosts are
// address literals (no name lookups), replies are size-capped before parsing, a DOCTYPE is
// refused, and every exchange has connect and read limits inside one overall deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"
#include "network/router_access.h"

namespace veltra::network {

using SteadyDeadline = std::chrono::steady_clock::time_point;

struct HttpLimits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds read{3000};  // for the whole reply
    std::size_t max_reply = 256 * 1024;
};

struct HttpUrl {
    boost::asio::ip::address host;
    std::uint16_t port = 80;
    std::string target;  // path and query, starting with '/'
};

// http:// URLs whose host is an IPv4 literal or a bracketed IPv6 literal.
Result<HttpUrl> parse_http_url(std::string_view text);

struct UpnpGateway {
    boost::asio::ip::address host;
    std::uint16_t port = 80;
    std::string control_path;
    std::string service_type;  // urn:schemas-upnp-org:service:WANIPConnection:1 or the PPP one
};

// How the router's refusals reach the caller.
struct UpnpFailure {
    enum class Kind { NotAuthorized, Conflict, OnlyPermanentLeases, General } kind = Kind::General;
    std::string text;
};
template <class T = void>
using UpnpResult = std::expected<T, UpnpFailure>;

struct SsdpOptions {
    boost::asio::ip::udp::endpoint search_to{boost::asio::ip::make_address_v4("239.255.255.250"), 1900};
    std::chrono::milliseconds limit{4000};
    HttpLimits http;
    // Whether an address lies on one of this PC's subnets; empty accepts any answer whose
    // LOCATION names the sender.
    std::function<bool(const boost::asio::ip::address&)> on_local_subnet;
};

// The 133-byte search request.
std::string ssdp_search_request();
// The LOCATION of a "HTTP/1.1 200" search answer.
std::optional<std::string> ssdp_location(std::string_view answer);
// The WAN connection service of a device description fetched from `description`.
Result<UpnpGateway> parse_device_description(std::string_view xml, const HttpUrl& description);

// Searches, then fetches and checks the description of each answer until one is usable.
Result<UpnpGateway> search_upnp_gateway(const SsdpOptions& options);

// One action; the reply's values by element name.
UpnpResult<std::map<std::string, std::string>> upnp_action(
    const UpnpGateway& gateway, std::string_view action,
    const std::vector<std::pair<std::string, std::string>>& arguments, const HttpLimits& limits,
    SteadyDeadline deadline);

UpnpResult<std::string> upnp_external_address(const UpnpGateway& gateway, const HttpLimits& limits,
                                              SteadyDeadline deadline);
UpnpResult<> upnp_add_mapping(const UpnpGateway& gateway, MappingProtocol protocol, std::uint16_t port,
                              const std::string& local_ip, std::uint32_t lease,
                              const std::string& description, const HttpLimits& limits,
                              SteadyDeadline deadline);
UpnpResult<> upnp_delete_mapping(const UpnpGateway& gateway, MappingProtocol protocol, std::uint16_t port,
                                 const HttpLimits& limits, SteadyDeadline deadline);

// Exposed for the parser tests: the reply of `action` parsed from an HTTP status and body.
UpnpResult<std::map<std::string, std::string>> parse_soap_reply(unsigned status, std::string_view body,
                                                                std::string_view action);

}  // namespace veltra::network
