// The adapter order and the provider that an adapter's static servers match.

#include "network/adapters.h"

#include <gtest/gtest.h>

namespace veltra::network {
namespace {

using Servers = std::vector<std::string>;

TEST(DnsProviderMatchTest, StaticServersNameTheirProvider) {
    const struct {
        Servers ipv4;
        Servers ipv6;
        std::optional<std::string> provider;
    } cases[] = {
        {{}, {}, "automatic"},
        {{"1.1.1.1"}, {}, "cloudflare"},
        {{"1.0.0.1", "1.1.1.1"}, {}, "cloudflare"},
        {{"1.1.1.1", "1.1.1.1"}, {}, "cloudflare"},
        {{"1.1.1.1", "8.8.8.8"}, {}, std::nullopt},
        // IPv4 is compared as text; IPv6 as addresses.
        {{"001.1.1.1"}, {}, std::nullopt},
        {{"9.9.9.9"}, {"2620:FE:0:0:0:0:0:9"}, "quad9"},
        {{"9.9.9.9"}, {"2620:fe::fe", "2606:4700:4700::1111"}, std::nullopt},
        // Static IPv6 servers alone never name a provider.
        {{}, {"2606:4700:4700::1111"}, std::nullopt},
        // The first catalogue entry that holds all of them.
        {{"1.1.1.2"}, {}, "cloudflare-security"},
        {{"208.67.220.220"}, {"2620:119:35::35"}, "opendns"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_dns_provider(c.ipv4, c.ipv6), c.provider) << ::testing::PrintToString(c.ipv4);
}

TEST(AdapterOrderTest, ConnectedWithGatewayFirstThenConnectedThenTheRestByName) {
    auto adapter = [](std::string name, bool connected, bool gateway) {
        AdapterInfo a;
        a.id = name;
        a.name = std::move(name);
        a.connected = connected;
        a.has_gateway = gateway;
        return a;
    };
    std::vector<AdapterInfo> list{
        adapter("wifi", false, true),  // disconnected with a gateway: after every connected one
        adapter("b-lan", true, false),     adapter("Zeta", true, true),  // upper case sorts before lower case
        adapter("eth", true, true),        adapter("ethernet", true, true),  // a prefix comes first
        adapter("\xc3\xa9th", true, true),                                   // UTF-8 bytes after ASCII
        adapter("a-down", false, false),
    };
    list.push_back(adapter("eth", true, true));
    list.back().id = "eth-second";  // equal ones keep their order
    sort_adapters(list);
    std::vector<std::string> ids;
    for (const auto& a : list)
        ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "eth", "eth-second", "ethernet", "\xc3\xa9th", "b-lan",
                                             "a-down", "wifi"}));
}

}  // namespace
}  // namespace veltra::network
