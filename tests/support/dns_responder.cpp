/*
 * Answers UDP DNS queries from a background thread, following a script that the test supplies. The
 * constructor binds the socket, learns the real port and only then starts the thread; the loop
 * turns each query into its scripted replies until the destructor raises the stop flag.
 */
#include "support/dns_responder.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace veltra::test {

namespace {

std::vector<std::uint8_t> reply_for(const std::vector<std::uint8_t>& query, DnsReplyKind kind) {
    if (kind == DnsReplyKind::Junk)
        return {0xde, 0xad};
    // Echoing the query keeps its id and question, so a reply differs only in the bytes changed
    // below.
    std::vector<std::uint8_t> out = query;
    out[2] = 0x81;  // QR, RD
    // 0x80 is the recursion-available bit; 0x82 adds response code 2, server failure.
    out[3] = kind == DnsReplyKind::ServerFailure ? 0x82 : 0x80;
    if (kind == DnsReplyKind::WrongId)
        out[1] ^= 0xff;
    if (kind == DnsReplyKind::NoAnswerBit)
        out[2] = 0x01;
    return out;
}

}  // namespace

DnsResponder::DnsResponder(std::string address, std::uint16_t port, DnsScript script)
    : m_script(std::move(script)) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
        throw std::runtime_error("cannot bind the DNS responder to " + address);
    // Read the address back, since binding port 0 leaves the choice to the system.
    socklen_t length = sizeof(at);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
    m_port = ntohs(at.sin_port);
    // Short receive waits, so the destructor's stop is seen soon.
    timeval wait{0, 20000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    m_thread = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
    m_stop = true;
    // Join before closing, as the thread still uses the socket.
    m_thread.join();
    ::close(m_fd);
}

void DnsResponder::serve() {
    std::array<std::uint8_t, 1500> buffer{};
    while (!m_stop) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n =
            ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Covers receive timeouts (-1) as well as packets shorter than a DNS header; reply_for
        // relies on those bytes.
        if (n < 12)
            continue;
        const auto received = std::chrono::steady_clock::now();
        const std::vector<std::uint8_t> query(buffer.begin(), buffer.begin() + n);
        for (const auto& reply : m_script(m_queries++)) {
            // Delays count from arrival, not from the previous reply: 50 and 80 ms send at 50 and
            // 80, not 130.
            std::this_thread::sleep_until(received + reply.delay);
            const auto bytes = reply_for(query, reply.kind);
            ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
}

}  // namespace veltra::test
