#pragma once

// A DNS server of the tests' own on a loopback address: for each query it sends what its
// script says (a right answer, a wrong id, no answer bit, an error code, junk), each at its
// delay after the query came in. Queries are handled one after another.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace veltra::test {

enum class DnsReplyKind { Answer, WrongId, NoAnswerBit, ServerFailure, Junk };

struct DnsReply {
    std::chrono::milliseconds delay{0};
    DnsReplyKind kind = DnsReplyKind::Answer;
};

// What to send for the query with this index (0 for the first one it gets).
using DnsScript = std::function<std::vector<DnsReply>(std::size_t index)>;

class DnsResponder {
  public:
    // Port 0 takes a free one.
    DnsResponder(std::string address, std::uint16_t port, DnsScript script);
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    std::uint16_t port() const { return m_port; }
    std::size_t queries() const { return m_queries.load(); }

  private:
    void serve();

    int m_fd = -1;
    std::uint16_t m_port = 0;
    DnsScript m_script;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_queries{0};
    std::thread m_thread;
};

}  // namespace veltra::test
