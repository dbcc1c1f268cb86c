#pragma once

// What the network tools need of the operating system: the adapters as the system reports
// them, and the DNS resolver cache. Each build supplies one implementation.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace veltra::network {

// One adapter as found. The router code and the connection check take the gateway from here.
struct AdapterInfo {
    std::string id;  // the interface GUID, 36 characters without braces, in the system's letter case
    std::string name;
    std::string description;
    bool connected = false;
    bool has_gateway = false;            // a gateway of any address family
    std::optional<std::string> gateway;  // the first IPv4 gateway, dotted
    std::vector<std::string> dns_servers;
    std::vector<std::string> static_ipv4;
    std::vector<std::string> static_ipv6;
    bool operator==(const AdapterInfo&) const = default;
};

class NetworkOs {
  public:
    virtual ~NetworkOs() = default;
    // Every real, identifiable adapter in the system's own order (loopback and tunnels left
    // out). Only the enumeration itself can fail; a bad item is dropped.
    virtual Result<std::vector<AdapterInfo>> adapters() const = 0;
    // Clears the resolver cache. The error's detail is for the log only.
    virtual Result<> flush_dns_cache() const = 0;
};

}  // namespace veltra::network
