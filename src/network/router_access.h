#pragma once

// What the port forwards need of the home router: find it, add a mapping, remove one. The
// one real implementation is `RouterClient`; tests and the shutdown benchmark use fakes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::network {

enum class PortProtocol : std::uint8_t { Tcp, Udp, Both };
// One router mapping's protocol.
enum class MappingProtocol : std::uint8_t { Tcp, Udp };
enum class RouterMethod : std::uint8_t { Upnp, NatPmp };

// "TCP", "UDP", "TCP+UDP".
std::string_view protocol_label(PortProtocol protocol);
// "TCP", "UDP".
std::string_view mapping_protocol_name(MappingProtocol protocol);
// One mapping per protocol: tcp -> TCP; udp -> UDP; both -> TCP, then UDP.
std::vector<MappingProtocol> mapping_protocols(PortProtocol protocol);
// "UPnP", "NAT-PMP".
std::string_view router_method_name(RouterMethod method);
Result<RouterMethod> router_method_from_name(std::string_view name);

struct RouterInfo {
    std::string router;  // dotted address
    RouterMethod method = RouterMethod::Upnp;
    std::optional<std::string> error;  // a problem the router reported although it answered
    std::string local_ip;              // dotted IPv4
    std::optional<std::string> external_ip;
};

struct PortMapping {
    std::uint32_t lease = 0;  // seconds; 0 is permanent
    std::uint16_t external_port = 0;
};

class RouterAccess {
  public:
    virtual ~RouterAccess() = default;
    // Always a fresh search.
    virtual Result<RouterInfo> discover_router() = 0;
    // Through the protocol that found the router.
    virtual Result<PortMapping> add_port_mapping(RouterMethod method, MappingProtocol protocol,
                                                 std::uint16_t port, const std::string& local_ip,
                                                 std::uint32_t lease, const std::string& description) = 0;
    // Through the protocol that made the mapping: UPnP names the external port, NAT-PMP the
    // internal one.
    virtual Result<> remove_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                         std::uint16_t external_port) = 0;
};

}  // namespace veltra::network

namespace veltra::json {

template <>
struct EnumNames<network::PortProtocol> {
    static constexpr std::array<std::string_view, 3> names{"tcp", "udp", "both"};
};

}  // namespace veltra::json
