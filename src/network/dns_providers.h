#pragma once

// The built-in catalogue of public DNS resolvers. Its order matters: provider matching and the
// benchmark's targets follow it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::network {

struct DnsProvider {
    std::string id;
    std::string name;
    std::array<std::string, 2> ipv4;  // primary first
    std::array<std::string, 2> ipv6;
    std::string summary;
    bool blocks_malware = false;
    bool blocks_ads = false;
    bool dnssec = false;
};

// Not a catalogue entry: no static servers, the router's are used.
inline constexpr std::string_view kAutomaticProvider = "automatic";
inline constexpr std::string_view kMostSecureProvider = "quad9";

std::vector<DnsProvider> dns_provider_catalog();
// InvalidInput "unknown DNS provider" when no entry has exactly this id.
Result<DnsProvider> find_dns_provider(std::string_view id);

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::DnsProvider& provider);
// {"providers": [...], "mostSecure": "quad9"}
Json dns_provider_list_json();
}  // namespace veltra::json
