#pragma once

// The per-adapter DNS settings of the emulated machine, in its state file's "dns" section.
// The adapters themselves are the real Linux interfaces; the machine gives each one the GUID
// that Windows would know it by, once, and keeps it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "network/dns_servers.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"

namespace veltra::platform::emulated {

using network::DnsFamily;

struct EmulatedAdapter {
    std::string guid;       // lower-case, without braces
    std::string interface;  // the Linux interface name
    std::string mac;        // its hardware address, lower-case; empty when it has none
    // Empty: the servers come from the network (DHCP or router advertisements).
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    bool operator==(const EmulatedAdapter&) const = default;
};

Result<std::vector<EmulatedAdapter>> read_adapters(const json::Json& state);
void write_adapters(json::Json& state, const std::vector<EmulatedAdapter>& adapters);

// The GUID of a Linux interface, assigned on first use.
Result<std::string> adapter_guid(const EmulatedMachine& machine, std::string_view interface,
                                 std::string_view mac = {});

struct InterfaceKey {
    std::string interface;
    std::string mac;
};
// The machine's record of each interface (same name and hardware address), in the given
// order; an interface seen for the first time gets a new GUID. Writes only for new ones.
Result<std::vector<EmulatedAdapter>> adapter_records(const EmulatedMachine& machine,
                                                     const std::vector<InterfaceKey>& interfaces);

// The linux build has no resolver cache of its own to clear where systemd-resolved does not
// run: the flush is kept in the machine (the "dns" section's "cache": "flushes", "lastFlush").
Result<> record_dns_cache_flush(const EmulatedMachine& machine);
Result<std::vector<EmulatedAdapter>> list_adapters(const EmulatedMachine& machine);

// What the interface settings call answers for one family. An unknown adapter is the Windows
// error "Element not found".
Result<std::vector<std::string>> read_dns_servers(const EmulatedMachine& machine, std::string_view guid,
                                                  DnsFamily family);
// Machine-wide: refused with access denied unless `elevation` is Elevated. Addresses are
// stored in their canonical form; one that does not parse is "The parameter is incorrect.".
Result<> write_dns_servers(const EmulatedMachine& machine, Elevation elevation, std::string_view guid,
                           DnsFamily family, const std::vector<std::string>& servers);

// The DNS change of the elevated helper: checks the adapter id, applies the IPv4 list and then
// the IPv6 list, reads both back and compares count and addresses.
Result<> set_dns_servers(const EmulatedMachine& machine, Elevation elevation, std::string_view adapter,
                         const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6);

}  // namespace veltra::platform::emulated
