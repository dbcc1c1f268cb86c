#pragma once

// One datagram with a time limit on a socket whose io_context has no other work.

#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace veltra::network {

// The datagram's size (and its sender into `from` when given), or nothing on time-out or a
// receive error.
std::optional<std::size_t> receive_within(boost::asio::io_context& io, boost::asio::ip::udp::socket& socket,
                                          boost::asio::mutable_buffer buffer, std::chrono::milliseconds wait,
                                          boost::asio::ip::udp::endpoint* from = nullptr);

}  // namespace veltra::network
