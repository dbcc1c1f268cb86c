/*
 * Builds the adapter list from a netlink link dump, the default routes in procfs and the servers
 * of the resolver file. Routes are matched to links by interface name, while the emulated
 * machine's records supply the GUID and the static DNS servers by position in the list. A netlink
 * or record failure fails the listing, but an unreadable route or resolver file only leaves its
 * fields empty. Flushing the DNS cache runs resolvectl or records the flush in the emulated
 * machine. Nothing is kept between calls, so each listing reads its sources again.
 */
#include "platform/linux/linux_network.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/route.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"
#include "network/dns_servers.h"
#include "platform/emulated/emulated_network.h"
#include "platform/linux/spawn.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using network::DnsFamily;

namespace {

constexpr std::chrono::milliseconds kFlushLimit{10000};
// One recv takes one datagram and drops whatever does not fit, so this has to hold a whole batch
// of the link dump.
constexpr std::size_t kReceiveBuffer = 32768;

// `code` is a positive errno value. Netlink reports its own errors negated, so the sign is turned
// before they come here.
AppError netlink_error(std::string_view what, int code) {
    return AppError::os(fmt::format("netlink {}: {}", what, std::strerror(code)));
}

// The payload length counts the terminating NUL, so it is cut off here: five bytes holding "eth0"
// and its NUL give the four characters. A payload of NULs alone gives an empty string.
std::string attribute_text(const rtattr* attr) {
    const auto* data = static_cast<const char*>(RTA_DATA(attr));
    std::size_t length = RTA_PAYLOAD(attr);
    while (length > 0 && data[length - 1] == '\0')
        --length;
    return {data, length};
}

// The length comes from the attribute and not from a fixed six bytes, so longer hardware addresses
// come out whole. The bytes 2, 66 and 172 give "02:42:ac".
std::string mac_text(const rtattr* attr) {
    const auto* bytes = static_cast<const unsigned char*>(RTA_DATA(attr));
    std::string out;
    for (std::size_t i = 0; i < RTA_PAYLOAD(attr); ++i)
        out += fmt::format("{}{:02x}", i == 0 ? "" : ":", bytes[i]);
    return out;
}

// The caller must have checked that the message is long enough for an ifinfomsg. Attributes the
// kernel did not send leave the record's defaults in place.
LinkRecord parse_link(const nlmsghdr* header) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    LinkRecord link;
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    // Signed on purpose: RTA_NEXT subtracts each attribute's padded size, which may take the count
    // below zero after the last one, and RTA_OK then ends the loop.
    int remaining = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr* attr = IFLA_RTA(info); RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining)) {
        switch (attr->rta_type) {
            case IFLA_IFNAME:
                link.name = attribute_text(attr);
                break;
            case IFLA_ADDRESS:
                link.mac = mac_text(attr);
                break;
            case IFLA_OPERSTATE:
                // Without a payload byte the state stays 0, which is IF_OPER_UNKNOWN, and
                // is_connected then goes by the running flag.
                if (RTA_PAYLOAD(attr) >= 1)
                    link.operstate = *static_cast<const std::uint8_t*>(RTA_DATA(attr));
                break;
            case IFLA_IFALIAS:
                link.alias = attribute_text(attr);
                break;
            case IFLA_LINKINFO: {
                // This attribute holds attributes of its own. They are walked with a separate
                // count, so that `remaining` still fits the outer loop afterwards.
                int nested = static_cast<int>(RTA_PAYLOAD(attr));
                for (const rtattr* inner = static_cast<const rtattr*>(RTA_DATA(attr)); RTA_OK(inner, nested);
                     inner = RTA_NEXT(inner, nested)) {
                    if (inner->rta_type == IFLA_INFO_KIND)
                        link.kind = attribute_text(inner);
                }
                break;
            }
            default:
                break;
        }
    }
    // A hardware address of zeros (a device without one) is no address.
    if (link.mac.find_first_not_of("0:") == std::string::npos)
        link.mac.clear();
    return link;
}

// The first text present wins: the alias, then the driver's kind, then the hardware type. A link
// of kind "bridge" without an alias becomes "bridge adapter".
std::string description_of(const LinkRecord& link) {
    if (!link.alias.empty())
        return link.alias;
    if (!link.kind.empty())
        return fmt::format("{} adapter", link.kind);
    return link.type == ARPHRD_ETHER ? "Ethernet adapter" : "Network adapter";
}

// canonical_dns_server serves only as a test of the family here; the servers that pass keep their
// order and their spelling.
std::vector<std::string> of_family(const std::vector<std::string>& servers, DnsFamily family) {
    std::vector<std::string> out;
    for (const auto& server : servers) {
        if (network::canonical_dns_server(server, family))
            out.push_back(server);
    }
    return out;
}

}  // namespace

// Sends one dump request and gathers the answers over as many recv calls as the kernel needs. An
// error on the way drops the links gathered so far and is returned instead of a partial list.
Result<std::vector<LinkRecord>> read_links() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return fail(netlink_error("socket", errno));
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    // Header and ifinfomsg take 16 bytes each, so the length comes to 32, the size of the whole
    // struct that sendto is given.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    // The port id stays 0 from the zeroing, and that is the kernel's own address.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0)
        return fail(netlink_error("send", errno));

    std::vector<LinkRecord> links;
    // Messages are read in place through nlmsghdr pointers, so the character buffer needs that
    // type's alignment.
    alignas(nlmsghdr) std::array<char, kReceiveBuffer> buffer{};
    while (true) {
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(netlink_error("receive", errno));
        }
        // An empty read holds no message and no end mark, so it is reported as a broken channel
        // instead of being waited on again.
        if (n == 0)
            return fail(netlink_error("receive", EPIPE));
        int remaining = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            // Only this message ends the dump. Running out of messages in the buffer just leads to
            // the next recv.
            if (header->nlmsg_type == NLMSG_DONE)
                return links;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // The kernel sends the errno negated, such as -1 for EPERM, and strerror needs it
                // positive.
                return fail(netlink_error("dump", -error->error));
            }
            // NLMSG_OK vouches only for the header and for the message lying within the received
            // bytes. The ifinfomsg that parse_link reads needs this length check of its own.
            if (header->nlmsg_type == RTM_NEWLINK && header->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
                links.push_back(parse_link(header));
        }
    }
}

// Tests the loopback flag, then the hardware type, then the driver's kind. The kind is needed
// because some tunnels, such as gretap and vxlan, show up with the Ethernet type. Kinds that are
// not listed, such as "veth" and "bridge", stay in the adapter list.
bool is_left_out(const LinkRecord& link) {
    if ((link.flags & IFF_LOOPBACK) != 0)
        return true;
    switch (link.type) {
        case ARPHRD_LOOPBACK:
        case ARPHRD_NONE:  // tun, wireguard
        case ARPHRD_VOID:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_IP6GRE:
            return true;
        default:
            break;
    }
    static constexpr std::array<std::string_view, 14> kTunnelKinds{
        "ipip", "gre",  "gretap",    "ip6gre", "ip6gretap", "sit",   "ip6tnl",
        "vti",  "vti6", "wireguard", "erspan", "ip6erspan", "vxlan", "geneve"};
    return std::ranges::find(kTunnelKinds, link.kind) != kTunnelKinds.end();
}

// Being set up is not enough: with an operstate such as down or dormant the link counts as
// disconnected, whatever IFF_RUNNING says.
bool is_connected(const LinkRecord& link) {
    if ((link.flags & IFF_UP) == 0)
        return false;
    if (link.operstate == IF_OPER_UP)
        return true;
    return link.operstate == IF_OPER_UNKNOWN && (link.flags & IFF_RUNNING) != 0;
}

// An IPv4 route fills both members and an IPv6 route only `any`, so an interface in `any` need not
// have an entry in `first_ipv4`.
DefaultGateways read_default_gateways(const fs::path& proc_net) {
    DefaultGateways out;
    {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses are the
        // kernel's 32-bit values in this machine's byte order.
        std::ifstream in(proc_net / "route");
        std::string line;
        // Skips the column headings. The IPv6 table has none, so its loop starts with the first
        // line.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string iface;
            std::string destination;
            std::string gateway;
            std::string flags;
            std::string refcnt;
            std::string use;
            std::string metric;
            std::string mask;
            if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
                continue;
            const unsigned long route_flags = std::strtoul(flags.c_str(), nullptr, 16);
            // A default route has both destination and mask zero. The mask has to be tested too,
            // because a route over the lower half of the address space also has a zero
            // destination. Without RTF_GATEWAY there is no gateway to report.
            if (destination != "00000000" || mask != "00000000" || (route_flags & RTF_UP) == 0 ||
                (route_flags & RTF_GATEWAY) == 0)
                continue;
            const auto value = static_cast<std::uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
            // The text is the address's memory read as one number, so copying that number back
            // into memory restores the address order. On a little-endian machine "0102000A"
            // becomes the bytes 10, 0, 2, 1.
            std::array<unsigned char, 4> bytes{};
            std::memcpy(bytes.data(), &value, bytes.size());
            out.any.insert(iface);
            // try_emplace leaves an existing entry alone, so the first matching line of the table
            // decides when an interface has several default routes.
            out.first_ipv4.try_emplace(iface,
                                       fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]));
        }
    }
    {
        // dest dest_len src src_len next_hop metric refcnt use flags iface
        std::ifstream in(proc_net / "ipv6_route");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string destination;
            std::string length;
            std::string source;
            std::string source_length;
            std::string next_hop;
            std::string metric;
            std::string refcnt;
            std::string use;
            std::string flags;
            std::string iface;
            if (!(fields >> destination >> length >> source >> source_length >> next_hop >> metric >>
                  refcnt >> use >> flags >> iface))
                continue;
            const unsigned long route_flags = std::strtoul(flags.c_str(), nullptr, 16);
            // The prefix length is zero for a default route. Entries marked RTF_REJECT refuse
            // traffic instead of passing it on, and a next hop of zeros names no router, so
            // neither counts as a gateway.
            if (length != "00" || (route_flags & RTF_UP) == 0 || (route_flags & RTF_GATEWAY) == 0 ||
                (route_flags & RTF_REJECT) != 0 || next_hop.find_first_not_of('0') == std::string::npos)
                continue;
            out.any.insert(iface);
        }
    }
    return out;
}

std::vector<std::string> read_resolver_servers(const fs::path& resolv_conf) {
    std::vector<std::string> out;
    std::ifstream in(resolv_conf);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string keyword;
        std::string server;
        // Only the first two words count, so text after the address does no harm, and comment
        // lines and other options fail the keyword test.
        if (!(fields >> keyword >> server) || keyword != "nameserver")
            continue;
        std::optional<std::string> address = network::canonical_dns_server(server, DnsFamily::IPv4);
        if (!address) {
            address = network::canonical_dns_server(server, DnsFamily::IPv6);
            // The site-local placeholders Windows lists when IPv6 has no server.
            if (address && ascii_lowered(*address).starts_with("fec0:"))
                address.reset();
        }
        if (address)
            out.push_back(std::move(*address));
    }
    return out;
}

// Lists adapters in the order of the kernel's dump. `links`, `keys` and `records` share one index,
// so the links must not be filtered or reordered once the keys are built.
Result<std::vector<network::AdapterInfo>> LinuxNetwork::adapters() const {
    if (!m_options.machine)
        return fail(AppError::os("no emulated machine to keep the adapters' settings in"));
    auto links = TRY(read_links());
    // Has to come before the keys are made, so that no records are asked for links the list leaves
    // out.
    std::erase_if(links, [](const LinkRecord& link) { return link.name.empty() || is_left_out(link); });
    std::vector<emulated::InterfaceKey> keys;
    keys.reserve(links.size());
    for (const auto& link : links)
        keys.push_back({link.name, link.mac});
    // The loop below relies on one record for each key, in the order of the keys.
    const auto records = TRY(emulated::adapter_records(*m_options.machine, keys));
    const DefaultGateways gateways = read_default_gateways(m_options.proc_net);
    const auto resolver = read_resolver_servers(m_options.resolv_conf);

    std::vector<network::AdapterInfo> out;
    out.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const LinkRecord& link = links[i];
        const emulated::EmulatedAdapter& record = records[i];
        network::AdapterInfo info;
        info.id = record.guid;
        info.name = link.name;
        info.description = description_of(link);
        info.connected = is_connected(link);
        info.has_gateway = gateways.any.contains(link.name);
        if (auto it = gateways.first_ipv4.find(link.name); it != gateways.first_ipv4.end())
            info.gateway = it->second;
        info.static_ipv4 = record.ipv4;
        info.static_ipv6 = record.ipv6;
        // Per family, the static servers replace what the network hands out, as on Windows.
        info.dns_servers = record.ipv4.empty() ? of_family(resolver, DnsFamily::IPv4) : record.ipv4;
        // The families are decided separately: with static IPv4 servers and no static IPv6 ones,
        // the list holds the static IPv4 servers followed by the resolver's IPv6 servers.
        const auto ipv6 = record.ipv6.empty() ? of_family(resolver, DnsFamily::IPv6) : record.ipv6;
        info.dns_servers.insert(info.dns_servers.end(), ipv6.begin(), ipv6.end());
        out.push_back(std::move(info));
    }
    return out;
}

// Once the resolvectl way is chosen, its failure is returned; the emulated machine is not used as
// a second try.
Result<> LinuxNetwork::flush_dns_cache() const {
    std::error_code ec;
    // With an error code passed in, exists does not throw, and a path that cannot be looked up
    // counts as missing.
    if (::access(m_options.resolvectl.c_str(), X_OK) == 0 && fs::exists(m_options.resolved_socket, ec)) {
        const int code = TRY(run_program(
            {.program = m_options.resolvectl.string(), .arguments = {"flush-caches"}, .discard_output = true},
            kFlushLimit));
        if (code != 0)
            return fail(AppError::os(fmt::format("resolvectl flush-caches ended with exit code {}", code)));
        return {};
    }
    if (!m_options.machine)
        return fail(AppError::os("no resolver cache and no emulated machine to record the flush in"));
    return emulated::record_dns_cache_flush(*m_options.machine);
}

}  // namespace veltra::platform
