#pragma once

// The platform-neutral half of changing an adapter's static DNS servers: the adapter id as an
// interface GUID, server texts as addresses of their family, and the elevated helper's change
// with its read-back. Each build supplies the two system calls.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/dns_address.h"

namespace veltra::network {

using sys::canonical_dns_server;
using sys::DnsFamily;

// An interface GUID in the layout of the Windows GUID record.
struct InterfaceGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const InterfaceGuid&) const = default;
};

// 8-4-4-4-12 hexadecimal digits in either case, without braces; anything else is InvalidInput
// "invalid network adapter id".
Result<InterfaceGuid> parse_adapter_id(std::string_view text);

// A NameServer text as Windows keeps it: split at ',', ' ' and ';', each piece trimmed of white
// space, empty pieces dropped.
std::vector<std::string> split_name_servers(std::string_view text);

// The read-back holds the requested servers: as many, and each the same address as the
// requested one at its position. Os "the DNS servers were not applied as requested" otherwise.
Result<> verify_dns_servers(const std::vector<std::string>& wanted_ipv4,
                            const std::vector<std::string>& wanted_ipv6,
                            const std::vector<std::string>& got_ipv4,
                            const std::vector<std::string>& got_ipv6);

// What the elevated helper's DNS change calls on the system.
struct DnsSettingsCalls {
    // Replaces the family's static servers; an empty list makes the family automatic again.
    std::function<Result<>(const InterfaceGuid&, const std::vector<std::string>&, DnsFamily)> apply;
    std::function<Result<std::vector<std::string>>(const InterfaceGuid&, DnsFamily)> read;
};

// Checks the adapter id, applies the IPv4 list and then the IPv6 list (an IPv4 change stays
// when the IPv6 one fails), reads both back and verifies them.
Result<> set_dns_servers(std::string_view adapter, const std::vector<std::string>& ipv4,
                         const std::vector<std::string>& ipv6, const DnsSettingsCalls& calls);

}  // namespace veltra::network
