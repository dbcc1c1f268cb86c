#pragma once

// Which programs use a local port: the system's socket tables give the owning process ids,
// the monitor's process list their names.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "monitoring/process_list.h"
#include "network/router_access.h"

namespace veltra::network {

class SocketTable {
  public:
    virtual ~SocketTable() = default;
    // Owners of TCP listeners or bound UDP endpoints on the local port: IPv4 rows first, then
    // IPv6, in table order; an id may repeat. Fails when the system's tables cannot be read
    // at all, or where this build has no way to read them.
    virtual Result<std::vector<std::uint32_t>> port_owners(MappingProtocol protocol,
                                                           std::uint16_t port) const = 0;
};

struct PortListener {
    std::uint32_t pid = 0;
    std::string name;
    bool operator==(const PortListener&) const = default;
};

// In first-seen order, TCP before UDP, each id once; named from `processes`, else "PID {}".
Result<std::vector<PortListener>> find_port_listeners(std::uint16_t port, PortProtocol protocol,
                                                      const SocketTable& table,
                                                      const std::vector<monitoring::ProcessInfo>& processes);

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::PortListener& listener);
}  // namespace veltra::json
