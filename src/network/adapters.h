#pragma once

// The adapter list: the system's adapters in the order that puts the Internet connection
// first, and the list the network page shows, with the DNS provider each adapter's static
// servers match and whether a DNS backup is kept for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "network/dns_backups.h"
#include "network/os.h"

namespace veltra::network {

struct NetworkAdapter {
    AdapterInfo info;
    std::optional<std::string> provider;  // a catalogue id, "automatic", or none
    bool has_backup = false;
};

// Connected with a gateway first, then the other connected ones, then the rest; by name
// (byte-wise) within each group; equal ones keep the system's order.
void sort_adapters(std::vector<AdapterInfo>& adapters);

// The system's adapters, sorted.
Result<std::vector<AdapterInfo>> list_adapters(const NetworkOs& os);

// The catalogue id whose servers the static lists hold, "automatic" for none, or nothing.
std::optional<std::string> match_dns_provider(const std::vector<std::string>& static_ipv4,
                                              const std::vector<std::string>& static_ipv6);

Result<std::vector<NetworkAdapter>> list_network_adapters(const NetworkOs& os, const DnsBackupStore& backups);
// NotFound "network adapter" when no adapter has exactly this id.
Result<NetworkAdapter> find_adapter(const NetworkOs& os, const DnsBackupStore& backups, std::string_view id);

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::NetworkAdapter& adapter);
}  // namespace veltra::json
