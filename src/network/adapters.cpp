/*
 * Builds the adapter list in steps: the system's records are fetched, sorted, then paired one by
 * one with the DNS provider their static servers match and with whether the backup map holds their
 * id. A lookup by id builds that same list and picks one entry from it, so both views agree on
 * provider and backup state. Adapters are requested from the system again on each call.
 */
#include "network/adapters.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "base/record_fields.h"
#include "base/text.h"
#include "network/dns_providers.h"

namespace veltra::network {

namespace {

// A lower number sorts earlier. A gateway counts only while the adapter is connected, so a
// disconnected adapter that still reports one lands in group 2.
int group_of(const AdapterInfo& a) {
    if (a.connected && a.has_gateway)
        return 0;
    return a.connected ? 1 : 2;
}

// The same address of the same family, or, when either does not parse, the same text
// ignoring ASCII case.
bool same_ipv6_entry(std::string_view a, std::string_view b) {
    boost::system::error_code ea;
    boost::system::error_code eb;
    const auto pa = boost::asio::ip::make_address(std::string(a), ea);
    const auto pb = boost::asio::ip::make_address(std::string(b), eb);
    // Comparing parsed addresses lets different spellings meet: 2001:db8::1 equals
    // 2001:db8:0:0:0:0:0:1, which a text comparison would miss.
    if (!ea && !eb)
        return pa == pb;
    return equals_ignoring_ascii_case(a, b);
}

// A subset is enough: one of the provider's two IPv4 servers matches, but one foreign server in
// either list does not. An empty IPv6 list passes, because all_of is true for no elements; an
// empty IPv4 list never matches.
bool provider_matches(const DnsProvider& p, const std::vector<std::string>& v4,
                      const std::vector<std::string>& v6) {
    if (v4.empty())
        return false;
    const bool v4_ok =
        std::ranges::all_of(v4, [&](const std::string& s) { return s == p.ipv4[0] || s == p.ipv4[1]; });
    const bool v6_ok = std::ranges::all_of(v6, [&](const std::string& s) {
        return same_ipv6_entry(s, p.ipv6[0]) || same_ipv6_entry(s, p.ipv6[1]);
    });
    return v4_ok && v6_ok;
}

}  // namespace

void sort_adapters(std::vector<AdapterInfo>& adapters) {
    std::ranges::stable_sort(adapters, [](const AdapterInfo& a, const AdapterInfo& b) {
        const int ga = group_of(a);
        const int gb = group_of(b);
        if (ga != gb)
            return ga < gb;
        // std::string compares as unsigned bytes, so UTF-8 names order byte by byte.
        return a.name < b.name;
    });
}

Result<std::vector<AdapterInfo>> list_adapters(const NetworkOs& os) {
    auto adapters = TRY(os.adapters());
    sort_adapters(adapters);
    return adapters;
}

std::optional<std::string> match_dns_provider(const std::vector<std::string>& static_ipv4,
                                              const std::vector<std::string>& static_ipv6) {
    // Both lists must be empty for automatic. Static IPv6 servers alone match no provider and give
    // nullopt.
    if (static_ipv4.empty() && static_ipv6.empty())
        return std::string(kAutomaticProvider);
    // The first match in catalogue order wins.
    for (const auto& provider : dns_provider_catalog()) {
        if (provider_matches(provider, static_ipv4, static_ipv6))
            return provider.id;
    }
    return std::nullopt;
}

Result<std::vector<NetworkAdapter>> list_network_adapters(const NetworkOs& os,
                                                          const DnsBackupStore& backups) {
    // Loaded once, so all adapters are checked against the same copy of the map.
    const DnsBackupMap map = backups.load();
    auto adapters = TRY(list_adapters(os));
    std::vector<NetworkAdapter> out;
    out.reserve(adapters.size());
    for (auto& info : adapters) {
        NetworkAdapter adapter;
        adapter.provider = match_dns_provider(info.static_ipv4, info.static_ipv6);
        adapter.has_backup = map.contains(info.id);
        // Moved last, because the two lines above still read info.
        adapter.info = std::move(info);
        out.push_back(std::move(adapter));
    }
    return out;
}

Result<NetworkAdapter> find_adapter(const NetworkOs& os, const DnsBackupStore& backups, std::string_view id) {
    auto adapters = TRY(list_network_adapters(os, backups));
    for (auto& adapter : adapters) {
        // Ids are compared exactly, including letter case. The move takes the entry out of the
        // local vector, which is about to be destroyed.
        if (adapter.info.id == id)
            return std::move(adapter);
    }
    return fail(AppError::not_found("network adapter"));
}

// Ties the JSON keys to the members. Renaming a member leaves the JSON alone; changing a string
// here changes what readers of the JSON see.
constexpr auto record_fields(json::Of<AdapterInfo>) {
    using A = AdapterInfo;
    const std::tuple fields{
        json::required("id", &A::id),
        json::required("name", &A::name),
        json::required("description", &A::description),
        json::required("connected", &A::connected),
        json::required("hasGateway", &A::has_gateway),
        json::optional("gateway", &A::gateway),
        json::required("dnsServers", &A::dns_servers),
        json::required("staticIpv4", &A::static_ipv4),
        json::required("staticIpv6", &A::static_ipv6),
    };
    return json::record<A>("AdapterInfo", fields);
}

// The adapter's own keys first, then what the list adds to it.
constexpr auto record_fields(json::Of<NetworkAdapter>) {
    using N = NetworkAdapter;
    const std::tuple fields{
        json::inlined(&N::info),
        json::optional("provider", &N::provider),
        json::required("hasBackup", &N::has_backup),
    };
    return json::record<N>("NetworkAdapter", fields);
}

}  // namespace veltra::network

namespace veltra::json {

Json to_json(const network::NetworkAdapter& adapter) {
    return write_record(adapter);
}

}  // namespace veltra::json
