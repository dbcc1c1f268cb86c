#pragma once

// Talking to Veltra's loopback bridge as the page does: exchange a one-time address for its
// session cookie and call commands over the window's WebSocket.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace veltra::test {

using namespace std::chrono_literals;

// The parts of "http://127.0.0.1:{port}{target}".
struct BridgeAddress {
    std::uint16_t port = 0;
    std::string target;  // "/?token=...&window=main"

    std::string host() const;    // "127.0.0.1:{port}"
    std::string origin() const;  // "http://127.0.0.1:{port}"
};

std::optional<BridgeAddress> parse_bridge_address(std::string_view address);

struct HttpReply {
    unsigned status = 0;                         // 0: no answer at all
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct HttpRequest {
    std::string method = "GET";  // a "POST" carries an empty JSON object
    std::string target = "/";
    std::optional<std::string> host;  // the bridge's own unless given; "" sends none
    std::string cookie;
    std::string origin;
    bool upgrade = false;  // asks for a WebSocket
};

// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, const HttpRequest& request);

// Exchanges a one-time address for its session cookie: the "name=value" to send back, or
// nothing when the server did not answer 303 with a cookie.
std::optional<std::string> exchange_token(const BridgeAddress& address);

// One window's WebSocket. Replies are matched to calls by id; events that arrive meanwhile
// are kept for `next_event`. Every read gives up after its time-out.
class BridgeClient {
  public:
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // Exchanges the address's token and opens the socket with the right Host and Origin.
    static std::unique_ptr<BridgeClient> connect(std::string_view address);

    // The reply message ({id, ok} or {id, err}), or nothing when the socket closed or stayed
    // silent.
    std::optional<json::Json> call(std::string_view cmd, const json::Json& args = json::Json::object(),
                                   std::chrono::milliseconds timeout = 30s);
    // The `ok` member of the reply; fails the current test on an error reply or none.
    json::Json call_ok(std::string_view cmd, const json::Json& args = json::Json::object(),
                       std::chrono::milliseconds timeout = 30s);
    // The next {event, payload} message.
    std::optional<json::Json> next_event(std::chrono::milliseconds timeout = 5s);

  private:
    BridgeClient();
    // The next message, or nothing once `deadline` passed or the socket closed.
    std::optional<json::Json> read_message(std::chrono::steady_clock::time_point deadline);

    struct Socket;
    std::unique_ptr<Socket> m_socket;
    std::deque<json::Json> m_events;
    std::int64_t m_next_id = 1;
};

}  // namespace veltra::test
