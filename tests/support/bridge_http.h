#pragma once

// The HTTP and WebSocket pieces under `BridgeClient`, for tests that look at the bridge's own
// replies: the request a browser sends, and a WebSocket read that gives up after a while.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/bridge_socket.h"

namespace veltra::test {

using PageSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// `spec` as a request to the bridge on `port`.
boost::beast::http::request<boost::beast::http::string_body> bridge_request(std::uint16_t port,
                                                                            const HttpRequest& spec);

// The socket's handshake carries `cookie` and `origin`, each where it is not empty.
void send_as_page(PageSocket& socket, const std::string& cookie, const std::string& origin);

// The next message on `socket`, whose I/O runs on `ioc`; none when it closed or failed
// (`error` says why) or stayed silent for `timeout` (`error` is timed_out).
std::optional<std::string> read_within(PageSocket& socket, boost::asio::io_context& ioc,
                                       std::chrono::milliseconds timeout, boost::beast::error_code& error);

}  // namespace veltra::test
