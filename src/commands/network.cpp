#include "commands/network.h"

#include "network/adapters.h"
#include "network/dns.h"
#include "network/dns_benchmark.h"
#include "network/dns_providers.h"
#include "network/listeners.h"
#include "network/port_forwards.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

using json::Json;

template <class T>
Json array_of(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(json::to_json(item));
    return out;
}

// The DNS tools outlive the body: it holds the services object.
template <class F>
CommandOutcome run_dns(CommandContext& c, F&& body) {
    std::shared_ptr<services::Services> services = c.services();
    return c.run_blocking(
        [services, body = std::forward<F>(body)]() -> Result<Json> { return body(*services->dns); });
}

template <class F>
CommandOutcome run_ports(CommandContext& c, F&& body) {
    std::shared_ptr<services::Services> services = c.services();
    return c.run_blocking(
        [services, body = std::forward<F>(body)]() -> Result<Json> { return body(*services); });
}

// "tcp", "udp" or "both", or an object holding exactly one of those names with null.
Result<network::PortProtocol> port_protocol_arg(const Json& value) {
    if (value.is_object()) {
        if (value.size() != 1 || !value.begin().value().is_null())
            return fail(json::invalid_type(value, "a protocol name"));
        return json::read_enum<network::PortProtocol>(Json(value.begin().key()));
    }
    return json::read_enum<network::PortProtocol>(value);
}

}  // namespace

Result<> register_network_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler(
        "dns_providers", [](CommandContext&) -> CommandOutcome { return json::dns_provider_list_json(); }));

    TRY(dispatcher.register_handler("network_adapters", [](CommandContext& c) -> CommandOutcome {
        return run_dns(c, [](const network::DnsTools& dns) -> Result<Json> {
            return array_of(TRY(network::list_network_adapters(*dns.os, *dns.backups)));
        });
    }));

    TRY(dispatcher.register_handler("dns_benchmark", [](CommandContext& c) -> CommandOutcome {
        auto adapter = TRY(c.optional_arg("adapter", arg::text));
        return run_dns(c, [adapter = std::move(adapter)](const network::DnsTools& dns) -> Result<Json> {
            return array_of(TRY(network::benchmark_dns(dns, adapter)));
        });
    }));

    TRY(dispatcher.register_handler("dns_set", [](CommandContext& c) -> CommandOutcome {
        auto adapter = TRY(c.arg("adapter", arg::text));
        auto provider = TRY(c.arg("provider", arg::text));
        // Only needed when a damaged backup file may hold this adapter's original servers.
        auto confirmed = TRY(c.optional_arg("confirmed", arg::boolean));
        return run_dns(
            c,
            [adapter = std::move(adapter), provider = std::move(provider),
             confirmed = confirmed.value_or(false)](const network::DnsTools& dns) -> Result<Json> {
                return json::to_json(TRY(network::set_dns_provider(dns, adapter, provider, confirmed)));
            });
    }));

    TRY(dispatcher.register_handler("dns_restore", [](CommandContext& c) -> CommandOutcome {
        auto adapter = TRY(c.arg("adapter", arg::text));
        return run_dns(c, [adapter = std::move(adapter)](const network::DnsTools& dns) -> Result<Json> {
            return json::to_json(TRY(network::restore_dns(dns, adapter)));
        });
    }));

    TRY(dispatcher.register_handler("dns_flush_cache", [](CommandContext& c) -> CommandOutcome {
        return run_dns(c, [](const network::DnsTools& dns) -> Result<Json> {
            TRY(network::flush_dns_cache(dns));
            return Json(nullptr);
        });
    }));

    TRY(dispatcher.register_handler("ports_list", [](CommandContext& c) -> CommandOutcome {
        return array_of(c.services()->ports->clone_open_ports());
    }));

    TRY(dispatcher.register_handler("ports_status", [](CommandContext& c) -> CommandOutcome {
        return run_ports(c, [](services::Services& s) -> Result<Json> {
            return json::to_json(s.ports->read_router_status());
        });
    }));

    TRY(dispatcher.register_handler("port_open", [](CommandContext& c) -> CommandOutcome {
        auto port = TRY(c.arg("port", arg::uint16));
        auto protocol = TRY(c.arg("protocol", port_protocol_arg));
        auto minutes = TRY(c.arg("minutes", arg::uint32));
        return run_ports(c, [port, protocol, minutes](services::Services& s) -> Result<Json> {
            return json::to_json(TRY(s.ports->open_port_forward(port, protocol, minutes)));
        });
    }));

    TRY(dispatcher.register_handler("port_close", [](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        return run_ports(c, [id = std::move(id)](services::Services& s) -> Result<Json> {
            TRY(s.ports->close_port(id));
            return Json(nullptr);
        });
    }));

    TRY(dispatcher.register_handler("port_listeners", [](CommandContext& c) -> CommandOutcome {
        auto port = TRY(c.arg("port", arg::uint16));
        auto protocol = TRY(c.arg("protocol", port_protocol_arg));
        return run_ports(c, [port, protocol](services::Services& s) -> Result<Json> {
            const auto processes = monitoring::shared_process_list(*s.monitor);
            static const std::vector<monitoring::ProcessInfo> none;
            return array_of(
                TRY(network::find_port_listeners(port, protocol, *s.sockets, processes ? *processes : none)));
        });
    }));

    TRY(dispatcher.register_handler("connection_check", [](CommandContext& c) -> CommandOutcome {
        return run_ports(c, [](services::Services& s) -> Result<Json> {
            return json::to_json(TRY(network::connection_check_blocking(*s.dns->os, *s.pinger, s.internet_target)));
        });
    }));
    return {};
}

}  // namespace veltra::commands
