#include "network/dns_providers.h"

#include "base/record_fields.h"

namespace veltra::network {

std::vector<DnsProvider> dns_provider_catalog() {
    return {
        {"cloudflare",
         "Cloudflare",
         {"1.1.1.1", "1.0.0.1"},
         {"2606:4700:4700::1111", "2606:4700:4700::1001"},
         "Fast, privacy-focused resolver with no filtering.",
         false,
         false,
         true},
        {"cloudflare-security",
         "Cloudflare (malware blocking)",
         {"1.1.1.2", "1.0.0.2"},
         {"2606:4700:4700::1112", "2606:4700:4700::1002"},
         "Cloudflare's resolver that also blocks known malware and phishing domains.",
         true,
         false,
         true},
        {"quad9",
         "Quad9",
         {"9.9.9.9", "149.112.112.112"},
         {"2620:fe::fe", "2620:fe::9"},
         "Non-profit resolver that blocks malicious domains using threat intelligence from many security "
         "companies, and does not store your IP address.",
         true,
         false,
         true},
        {"google",
         "Google Public DNS",
         {"8.8.8.8", "8.8.4.4"},
         {"2001:4860:4860::8888", "2001:4860:4860::8844"},
         "Reliable global resolver with no filtering.",
         false,
         false,
         true},
        {"adguard",
         "AdGuard DNS",
         {"94.140.14.14", "94.140.15.15"},
         {"2a10:50c0::ad1:ff", "2a10:50c0::ad2:ff"},
         "Blocks ads, trackers and known malicious domains. Some sites may break.",
         true,
         true,
         true},
        {"opendns",
         "Cisco OpenDNS",
         {"208.67.222.222", "208.67.220.220"},
         {"2620:119:35::35", "2620:119:53::53"},
         "Long-running resolver that blocks phishing domains.",
         true,
         false,
         false},
    };
}

Result<DnsProvider> find_dns_provider(std::string_view id) {
    for (auto& provider : dns_provider_catalog()) {
        if (provider.id == id)
            return std::move(provider);
    }
    return fail(AppError::invalid_input("unknown DNS provider"));
}

constexpr auto record_fields(json::Of<DnsProvider>) {
    using P = DnsProvider;
    const std::tuple fields{
        json::required("id", &P::id),
        json::required("name", &P::name),
        json::required("ipv4", &P::ipv4),
        json::required("ipv6", &P::ipv6),
        json::required("summary", &P::summary),
        json::required("blocksMalware", &P::blocks_malware),
        json::required("blocksAds", &P::blocks_ads),
        json::required("dnssec", &P::dnssec),
    };
    return json::record<P>("DnsProvider", fields);
}

}  // namespace veltra::network

namespace veltra::json {

Json to_json(const network::DnsProvider& p) {
    return write_record(p);
}

Json dns_provider_list_json() {
    Json providers = Json::array();
    for (const auto& p : network::dns_provider_catalog())
        providers.push_back(to_json(p));
    Json out = Json::object();
    out["providers"] = std::move(providers);
    out["mostSecure"] = network::kMostSecureProvider;
    return out;
}

}  // namespace veltra::json
