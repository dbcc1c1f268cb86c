#include "commands/network.h"

#include "app/services.h"
#include "network/adapters.h"
#include "network/dns.h"
#include "network/dns_benchmark.h"
#include "network/dns_providers.h"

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
    std::shared_ptr<app::Services> services = c.services();
    return c.run_blocking(
        [services, body = std::forward<F>(body)]() -> Result<Json> { return body(*services->dns); });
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
    return {};
}

}  // namespace veltra::commands
