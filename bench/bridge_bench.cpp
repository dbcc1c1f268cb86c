// Round trip of one synchronous command over the headless bridge's WebSocket, as the page
// makes it: write a call, wait for its reply. The median of the 10,000 calls is the counter
// "median_us"; the mean is benchmark's own time.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/headless_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace veltra;

constexpr int kCalls = 10'000;

class PingCommands : public shell::CommandHandler {
  public:
    bool dispatch_command(shell::Invocation& invocation) override {
        if (invocation.command != "ping")
            return false;
        invocation.reply({true, json::Json(nullptr)});
        return true;
    }
};

class NoAssets : public shell::AssetSource {
  public:
    std::optional<shell::ServedAsset> serve(std::string_view) override { return std::nullopt; }
};

// The cookie that the one-time address gives, as "name=value".
std::optional<std::string> session_cookie(std::uint16_t port, const std::string& address) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        return std::nullopt;
    std::string host = fmt::format("127.0.0.1:{}", port);
    http::request<http::empty_body> req{http::verb::get, address.substr(address.find(host) + host.size()),
                                        11};
    req.set(http::field::host, host);
    http::write(socket, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    if (ec || res.result() != http::status::see_other)
        return std::nullopt;
    std::string cookie(res[http::field::set_cookie]);
    return cookie.substr(0, cookie.find(';'));
}

void BM_BridgeSyncRoundTrip(benchmark::State& state) {
    shell::EventHub hub;
    PingCommands commands;
    NoAssets assets;
    shell::HeadlessServer server(commands, hub, assets);
    auto address = server.start();
    if (!address) {
        state.SkipWithError(app_error_message(address.error()).c_str());
        return;
    }
    std::thread loop([&] { server.run(); });
    auto finish = [&] {
        server.stop();
        loop.join();
    };

    std::uint16_t port = server.port();
    auto cookie = session_cookie(port, *address);
    if (!cookie) {
        state.SkipWithError("the one-time address was refused");
        finish();
        return;
    }

    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    ws.next_layer().set_option(tcp::no_delay(true), ec);
    std::string origin = fmt::format("http://127.0.0.1:{}", port);
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(http::field::cookie, *cookie);
        req.set(http::field::origin, origin);
    }));
    ws.handshake(fmt::format("127.0.0.1:{}", port), "/ipc", ec);
    if (ec) {
        state.SkipWithError(fmt::format("no socket: {}", ec.message()).c_str());
        finish();
        return;
    }
    ws.text(true);

    std::vector<double> micros;
    micros.reserve(kCalls);
    beast::flat_buffer buffer;
    int id = 0;
    for (auto _ : state) {
        std::string call = fmt::format(R"({{"id":{},"cmd":"ping","args":{{}}}})", ++id);
        auto begin = std::chrono::steady_clock::now();
        ws.write(asio::buffer(call), ec);
        if (!ec)
            ws.read(buffer, ec);
        auto end = std::chrono::steady_clock::now();
        if (ec) {
            state.SkipWithError(fmt::format("the call failed: {}", ec.message()).c_str());
            break;
        }
        buffer.consume(buffer.size());
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    if (!micros.empty()) {
        auto middle = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2);
        std::nth_element(micros.begin(), middle, micros.end());
        state.counters["median_us"] = *middle;
    }

    ws.close(websocket::close_code::normal, ec);
    finish();
}

BENCHMARK(BM_BridgeSyncRoundTrip)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
