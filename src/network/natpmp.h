#pragma once

// The NAT-PMP client (RFC 6886): one UDP socket per request, connected to the gateway, up to
// four sends with waits of 250, 500, 1000 and 2000 ms, one reply read.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "base/error.h"
#include "network/router_access.h"

namespace veltra::network {

using Ipv4 = boost::asio::ip::address_v4;

inline constexpr std::uint16_t kNatPmpPort = 5351;

// Where the requests go; tests point them at a scripted peer.
struct NatPmpTarget {
    Ipv4 gateway;
    std::uint16_t port = kNatPmpPort;
    std::chrono::milliseconds first_wait{250};
};

struct NatPmpExchange {
    std::vector<std::uint8_t> reply;
    Ipv4 local;
};

// The external address, or the problem the router reported instead.
struct NatPmpExternal {
    Ipv4 local;
    std::variant<Ipv4, std::string> address_or_problem;
};

std::string natpmp_result_text(std::uint16_t code);

std::vector<std::uint8_t> natpmp_external_request();
// A requested lifetime of 0 is sent as 1, since 0 asks for deletion.
std::vector<std::uint8_t> natpmp_map_request(MappingProtocol protocol, std::uint16_t port,
                                             std::uint32_t lifetime);
std::vector<std::uint8_t> natpmp_unmap_request(MappingProtocol protocol, std::uint16_t port);

Result<NatPmpExternal> parse_natpmp_external(std::span<const std::uint8_t> reply, Ipv4 local);
Result<PortMapping> parse_natpmp_mapping(std::span<const std::uint8_t> reply, MappingProtocol protocol);

Result<NatPmpExchange> natpmp_request(const NatPmpTarget& target, std::span<const std::uint8_t> request);
Result<NatPmpExternal> natpmp_external_address(const NatPmpTarget& target);
Result<PortMapping> natpmp_map_port(const NatPmpTarget& target, MappingProtocol protocol, std::uint16_t port,
                                    std::uint32_t lifetime);
Result<> natpmp_unmap_port(const NatPmpTarget& target, MappingProtocol protocol, std::uint16_t port);

}  // namespace veltra::network
