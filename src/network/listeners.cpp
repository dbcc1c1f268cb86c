#include "network/listeners.h"

#include <algorithm>

#include <fmt/format.h>

namespace veltra::network {

Result<std::vector<PortListener>> find_port_listeners(std::uint16_t port, PortProtocol protocol,
                                                      const SocketTable& table,
                                                      const std::vector<monitoring::ProcessInfo>& processes) {
    std::vector<std::uint32_t> ids;
    for (MappingProtocol mapping : mapping_protocols(protocol)) {
        const auto owners = TRY(table.port_owners(mapping, port));
        for (std::uint32_t pid : owners)
            if (std::ranges::find(ids, pid) == ids.end())
                ids.push_back(pid);
    }
    std::vector<PortListener> out;
    out.reserve(ids.size());
    for (std::uint32_t pid : ids) {
        auto it = std::ranges::find(processes, pid, &monitoring::ProcessInfo::pid);
        out.push_back({pid, it != processes.end() ? it->name : fmt::format("PID {}", pid)});
    }
    return out;
}

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::PortListener& listener) {
    Json out = Json::object();
    out["pid"] = listener.pid;
    out["name"] = listener.name;
    return out;
}
}  // namespace veltra::json
