#include "support/bridge_socket.h"

#include "support/bridge_http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace veltra::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json::Json;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::string BridgeAddress::host() const {
    return fmt::format("127.0.0.1:{}", port);
}

std::string BridgeAddress::origin() const {
    return "http://" + host();
}

std::optional<BridgeAddress> parse_bridge_address(std::string_view address) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix))
        return std::nullopt;
    address.remove_prefix(prefix.size());
    BridgeAddress out;
    auto [end, ec] = std::from_chars(address.data(), address.data() + address.size(), out.port);
    if (ec != std::errc() || end == address.data() || out.port == 0)
        return std::nullopt;
    out.target = std::string(end, address.data() + address.size());
    if (!out.target.starts_with('/'))
        return std::nullopt;
    return out;
}

http::request<http::string_body> bridge_request(std::uint16_t port, const HttpRequest& spec) {
    http::request<http::string_body> req{http::string_to_verb(spec.method), spec.target, 11};
    const std::string host = spec.host.value_or(fmt::format("127.0.0.1:{}", port));
    if (!host.empty())
        req.set(http::field::host, host);
    if (!spec.cookie.empty())
        req.set(http::field::cookie, spec.cookie);
    if (!spec.origin.empty())
        req.set(http::field::origin, spec.origin);
    if (spec.upgrade) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
    }
    if (req.method() == http::verb::post)
        req.body() = "{}";
    req.prepare_payload();
    return req;
}

void send_as_page(PageSocket& socket, const std::string& cookie, const std::string& origin) {
    socket.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
        if (!cookie.empty())
            req.set(http::field::cookie, cookie);
        if (!origin.empty())
            req.set(http::field::origin, origin);
    }));
}

std::optional<std::string> read_within(PageSocket& socket, asio::io_context& ioc,
                                       std::chrono::milliseconds timeout, beast::error_code& error) {
    beast::flat_buffer buffer;
    bool done = false;
    socket.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        error = ec;
        done = true;
    });
    ioc.restart();
    ioc.run_for(timeout);
    if (!done) {
        beast::error_code ignored;
        socket.next_layer().cancel(ignored);
        ioc.restart();
        ioc.run();
        error = asio::error::timed_out;
        return std::nullopt;
    }
    if (error)
        return std::nullopt;
    return beast::buffers_to_string(buffer.data());
}

HttpReply http_request(std::uint16_t port, const HttpRequest& spec) {
    HttpReply reply;
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        return reply;
    http::write(socket, bridge_request(port, spec), ec);
    if (ec)
        return reply;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    if (ec)
        return reply;
    reply.status = res.result_int();
    for (const auto& field : res)
        reply.headers[lower(field.name_string())] = std::string(field.value());
    reply.body = std::move(res.body());
    return reply;
}

std::optional<std::string> exchange_token(const BridgeAddress& address) {
    auto reply = http_request(address.port, {.target = address.target});
    auto cookie = reply.headers.find("set-cookie");
    if (reply.status != 303 || cookie == reply.headers.end())
        return std::nullopt;
    return cookie->second.substr(0, cookie->second.find(';'));
}

struct BridgeClient::Socket {
    asio::io_context ioc;
    PageSocket ws{ioc};
};

BridgeClient::BridgeClient() : m_socket(std::make_unique<Socket>()) {}

BridgeClient::~BridgeClient() {
    beast::error_code ignored;
    m_socket->ws.next_layer().close(ignored);
}

std::unique_ptr<BridgeClient> BridgeClient::connect(std::string_view text) {
    auto address = parse_bridge_address(text);
    if (!address) {
        ADD_FAILURE() << "not a bridge address: " << text;
        return nullptr;
    }
    auto cookie = exchange_token(*address);
    if (!cookie) {
        ADD_FAILURE() << "the one-time address gave no cookie: " << text;
        return nullptr;
    }
    std::unique_ptr<BridgeClient> client(new BridgeClient());
    auto& ws = client->m_socket->ws;
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), address->port), ec);
    if (ec) {
        ADD_FAILURE() << "cannot connect: " << ec.message();
        return nullptr;
    }
    send_as_page(ws, *cookie, address->origin());
    websocket::response_type res;
    ws.handshake(res, address->host(), "/ipc", ec);
    if (ec) {
        ADD_FAILURE() << "WebSocket handshake failed (" << res.result_int() << "): " << ec.message();
        return nullptr;
    }
    return client;
}

std::optional<Json> BridgeClient::read_message(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero())
        return std::nullopt;
    beast::error_code error;
    auto text = read_within(m_socket->ws, m_socket->ioc, left, error);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse_strict(*text);
    if (!parsed) {
        ADD_FAILURE() << "the bridge sent a message that is not JSON";
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::optional<Json> BridgeClient::call(std::string_view cmd, const Json& args,
                                       std::chrono::milliseconds timeout) {
    const std::int64_t id = m_next_id++;
    const std::string text = json::dump_compact(Json{{"id", id}, {"cmd", cmd}, {"args", args}});
    beast::error_code ec;
    m_socket->ws.text(true);
    m_socket->ws.write(asio::buffer(text), ec);
    if (ec)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto message = read_message(deadline);
        if (!message)
            return std::nullopt;
        if (message->contains("event")) {
            m_events.push_back(std::move(*message));
            continue;
        }
        if (message->value("id", Json()) == Json(id))
            return message;
    }
}

Json BridgeClient::call_ok(std::string_view cmd, const Json& args, std::chrono::milliseconds timeout) {
    auto reply = call(cmd, args, timeout);
    if (!reply) {
        ADD_FAILURE() << cmd << ": no reply";
        return Json();
    }
    if (!reply->contains("ok")) {
        ADD_FAILURE() << cmd << " failed: " << json::dump_compact(*reply);
        return Json();
    }
    return (*reply)["ok"];
}

std::optional<Json> BridgeClient::next_event(std::chrono::milliseconds timeout) {
    if (!m_events.empty()) {
        Json event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto message = read_message(deadline);
        if (!message)
            return std::nullopt;
        if (message->contains("event"))
            return message;
    }
}

}  // namespace veltra::test
