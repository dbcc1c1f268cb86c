#pragma once

// The linux build's adapters: the real interfaces (netlink, in the calling thread's network
// namespace), their default routes from procfs, and the resolver's servers; the GUID and the
// static DNS servers of each interface from the emulated machine, which only the elevated
// helper changes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "network/os.h"
#include "platform/emulated/emulated_machine.h"

namespace veltra::platform {

struct LinkRecord {
    std::string name;
    std::string mac;             // lower-case, ':'-separated; empty when the link has none
    std::uint16_t type = 0;      // ARPHRD_*
    std::uint32_t flags = 0;     // IFF_*
    std::uint8_t operstate = 0;  // IF_OPER_*
    std::string kind;            // the driver's link kind ("veth", "bridge"), when it gives one
    std::string alias;
};

// Every link of the calling thread's network namespace.
Result<std::vector<LinkRecord>> read_links();
// Loopback and tunnel links, which the adapter list leaves out.
bool is_left_out(const LinkRecord& link);
// Up, with a carrier (a driver that does not track its state counts as up when running).
bool is_connected(const LinkRecord& link);

struct DefaultGateways {
    std::map<std::string, std::string> first_ipv4;  // interface -> dotted gateway
    std::set<std::string> any;                      // interfaces with a default gateway of either family
};
// From "route" and "ipv6_route" in `proc_net`; unreadable files give none.
DefaultGateways read_default_gateways(const std::filesystem::path& proc_net);

// The "nameserver" entries of a resolv.conf, in order and in standard form; fec0:: site-local
// placeholders and unparsable entries are skipped.
std::vector<std::string> read_resolver_servers(const std::filesystem::path& resolv_conf);

struct LinuxNetworkOptions {
    std::shared_ptr<const emulated::EmulatedMachine> machine;
    std::filesystem::path resolv_conf = "/etc/resolv.conf";
    // The calling thread's view, so a thread in another network namespace sees its own.
    std::filesystem::path proc_net = "/proc/thread-self/net";
    // The resolver cache is flushed through resolvectl when systemd-resolved answers on its
    // socket; otherwise the flush is recorded in the emulated machine.
    std::filesystem::path resolvectl = "/usr/bin/resolvectl";
    std::filesystem::path resolved_socket = "/run/systemd/resolve/io.systemd.Resolve";
};

class LinuxNetwork final : public network::NetworkOs {
  public:
    explicit LinuxNetwork(LinuxNetworkOptions options) : m_options(std::move(options)) {}

    Result<std::vector<network::AdapterInfo>> adapters() const override;
    Result<> flush_dns_cache() const override;

  private:
    LinuxNetworkOptions m_options;
};

}  // namespace veltra::platform
