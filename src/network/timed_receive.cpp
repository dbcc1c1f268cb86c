/*
 * Runs a receive and a timer against each other on the caller's io_context until both have
 * finished, so no handler outlives the locals it writes to.
 */
#include "network/timed_receive.h"

#include <boost/asio/steady_timer.hpp>

namespace veltra::network {

namespace asio = boost::asio;

std::optional<std::size_t> receive_within(asio::io_context& io, asio::ip::udp::socket& socket,
                                          asio::mutable_buffer buffer, std::chrono::milliseconds wait,
                                          asio::ip::udp::endpoint* from) {
    if (wait <= std::chrono::milliseconds::zero())
        return std::nullopt;
    std::optional<std::size_t> received;
    asio::ip::udp::endpoint sender;
    asio::steady_timer timer(io, wait);
    socket.async_receive_from(buffer, sender, [&](const boost::system::error_code& error, std::size_t n) {
        timer.cancel();
        if (!error)
            received = n;
    });
    timer.async_wait([&](const boost::system::error_code& error) {
        if (!error)
            socket.cancel();
    });
    // A finished run leaves the context stopped, and run() would then return at once; restart()
    // lets the same context serve call after call.
    io.restart();
    io.run();
    if (received && from)
        *from = sender;
    return received;
}

}  // namespace veltra::network
