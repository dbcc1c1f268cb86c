#pragma once

// A UDP peer on its own thread: each datagram and its sender go to `answer`, and what it
// returns (if anything) goes back to the sender. The socket is made in the constructing thread's network
// namespace.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace veltra::test {

class UdpResponder {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using Answer = std::function<std::optional<Bytes>(std::span<const std::uint8_t> datagram,
                                                      const boost::asio::ip::udp::endpoint& from)>;

    UdpResponder(const boost::asio::ip::udp::endpoint& at, Answer answer)
        : m_socket(m_io, at), m_answer(std::move(answer)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~UdpResponder() {
        // A close does not wake a thread blocked on the socket; a datagram to itself does.
        m_stop = true;
        boost::system::error_code ignored;
        m_socket.send_to(boost::asio::buffer("x", 1), m_socket.local_endpoint(), 0, ignored);
        m_thread.join();
    }
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

  private:
    void serve() {
        std::array<std::uint8_t, 2048> buffer{};
        while (true) {
            boost::asio::ip::udp::endpoint from;
            boost::system::error_code ec;
            const auto n = m_socket.receive_from(boost::asio::buffer(buffer), from, 0, ec);
            if (m_stop || ec)
                return;
            if (auto reply = m_answer(std::span<const std::uint8_t>(buffer.data(), n), from))
                m_socket.send_to(boost::asio::buffer(*reply), from, 0, ec);
        }
    }

    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace veltra::test
