/*
 * Sends ICMP echoes one after another over a single socket and times the matching replies. The
 * kind of socket that could be opened decides how a received packet is parsed and matched. Failing
 * to get a socket is an error, while an echo that is lost or cannot be sent only leaves a default
 * reply in the list. A separate function compares an address with the subnets of the local
 * interfaces.
 */
#include "platform/linux/linux_ping.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Adds the data up as big-endian 16-bit words and inverts the sum; an odd last byte counts as a
// high byte. The packet's checksum field must be zero at the call. The words 0x0800, 0, 1 and 1
// add up to 0x0802 and give 0xF7FD.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    // Folding once may carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

struct IcmpSocket {
    UniqueFd fd;
    bool raw = false;
};

Result<IcmpSocket> open_icmp_socket() {
    if (int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); fd >= 0)
        return IcmpSocket{UniqueFd(fd), false};
    if (int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); fd >= 0)
        return IcmpSocket{UniqueFd(fd), true};
    // This is the raw socket's error; the one from the datagram attempt has been overwritten.
    const int error = errno;
    if (error == EPERM || error == EACCES)
        return fail(
            AppError::requires_admin("pinging needs permission for ICMP sockets: add your group to "
                                     "net.ipv4.ping_group_range or run as "
                                     "administrator"));
    return fail(AppError::io(std::error_code(error, std::generic_category()), "ICMP socket"));
}

// One echo; its reply is the first echo reply carrying our identifier and sequence.
network::PingReply echo_once(const IcmpSocket& socket, const sockaddr_in& to, std::uint16_t id,
                             std::uint16_t seq, std::chrono::milliseconds timeout) {
    // Eight header bytes and 32 of payload. Bytes 2 and 3 stay zero until the checksum over the
    // whole packet is known.
    std::array<std::uint8_t, 8 + 32> packet{};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<std::uint8_t>(id >> 8);
    packet[5] = static_cast<std::uint8_t>(id);
    packet[6] = static_cast<std::uint8_t>(seq >> 8);
    packet[7] = static_cast<std::uint8_t>(seq);
    std::memset(packet.data() + 8, 'a', 32);
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);

    const auto start = SteadyClock::now();
    if (::sendto(socket.fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        return {};
    // Set once for the whole wait, so that unrelated packets arriving in between do not extend it.
    const auto deadline = start + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        // Less than a full millisecond rounds down to 0 and ends the wait. This also keeps a
        // negative value from poll, which would take it as no limit.
        if (left.count() <= 0)
            return {};
        pollfd wait{socket.fd.get(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return {};
        std::array<std::uint8_t, 1500> reply{};
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = ::recvfrom(socket.fd.get(), reply.data(), reply.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got <= 0 || from.sin_addr.s_addr != to.sin_addr.s_addr)
            continue;
        std::size_t offset = 0;
        // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20, so the
        // ICMP header starts at byte 20.
        if (socket.raw)
            offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4;  // the IP header comes along
        // The eight bytes past the offset cover the identifier and sequence read below, so a short
        // packet is passed over first.
        if (static_cast<std::size_t>(got) < offset + 8 || reply[offset] != ICMP_ECHOREPLY)
            continue;
        const auto reply_seq = static_cast<std::uint16_t>((reply[offset + 6] << 8) | reply[offset + 7]);
        // A datagram socket's identifier is the kernel's; only a raw socket's is ours to check.
        const auto reply_id = static_cast<std::uint16_t>((reply[offset + 4] << 8) | reply[offset + 5]);
        // The sequence test also drops a late reply to an earlier echo on the same socket, which
        // would give a false time.
        if (reply_seq != seq || (socket.raw && reply_id != id))
            continue;
        // Cut to whole milliseconds, so a reply within the first one is a success with time 0.
        const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
        return {true, static_cast<std::uint32_t>(rtt.count())};
    }
}

}  // namespace

// Gives one entry for each echo in sending order, lost ones included. At worst it blocks for
// `count` timeouts plus the intervals between them; a count of zero gives an empty list.
Result<std::vector<network::PingReply>> LinuxPinger::icmp_ping(network::Ipv4 target) const {
    const IcmpSocket socket = TRY(open_icmp_socket());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target.to_uint());
    // Only the low 16 bits fit the header field: process id 70000 becomes 4464.
    const auto id = static_cast<std::uint16_t>(::getpid());
    std::vector<network::PingReply> replies;
    for (int i = 0; i < m_options.count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(m_options.interval);
        replies.push_back(echo_once(socket, to, id, static_cast<std::uint16_t>(i + 1), m_options.timeout));
    }
    return replies;
}

// Two addresses share a subnet when they agree under the interface's mask: 0x0A00020F and
// 0x0A0002C8 both give 0x0A000200 under 0xFFFFFF00. If the interfaces cannot be listed, the answer
// is false.
bool on_local_subnet(const boost::asio::ip::address& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // Entries may come without an address or netmask, so both are tested before the family is
        // read.
        if (!entry->ifa_addr || !entry->ifa_netmask || !(entry->ifa_flags & IFF_UP))
            continue;
        if (address.is_v4() && entry->ifa_addr->sa_family == AF_INET) {
            const auto own = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            const auto mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
            found = (own & mask) == (address.to_v4().to_uint() & mask);
        } else if (address.is_v6() && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* own = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr;
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr.s6_addr;
            const auto bytes = address.to_v6().to_bytes();
            bool same = true;
            for (int i = 0; i < 16 && same; ++i)
                same = (own[i] & mask[i]) == (bytes[static_cast<std::size_t>(i)] & mask[i]);
            found = same;
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace veltra::platform
