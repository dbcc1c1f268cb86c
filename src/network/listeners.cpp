#include "network/listeners.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/record_fields.h"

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

constexpr auto record_fields(json::Of<PortListener>) {
    using L = PortListener;
    const std::tuple fields{
        json::required("pid", &L::pid),
        json::required("name", &L::name),
    };
    return json::record<L>("PortListener", fields);
}

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::PortListener& listener) {
    return write_record(listener);
}
}  // namespace veltra::json
