#include "support/bridge_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

extern char** environ;

namespace veltra::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json::Json;

constexpr std::string_view kAddressLine = "Veltra is running. Open ";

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

HttpReply http_request(std::uint16_t port, const HttpRequest& spec) {
    HttpReply reply;
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        return reply;
    http::request<http::string_body> req{http::string_to_verb(spec.method), spec.target, 11};
    const std::string host = spec.host.value_or(fmt::format("127.0.0.1:{}", port));
    if (!host.empty())
        req.set(http::field::host, host);
    if (!spec.cookie.empty())
        req.set(http::field::cookie, spec.cookie);
    if (!spec.origin.empty())
        req.set(http::field::origin, spec.origin);
    req.prepare_payload();
    http::write(socket, req, ec);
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
    websocket::stream<tcp::socket> ws{ioc};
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
    ws.set_option(websocket::stream_base::decorator(
        [cookie = *cookie, origin = address->origin()](websocket::request_type& req) {
            req.set(http::field::cookie, cookie);
            req.set(http::field::origin, origin);
        }));
    websocket::response_type res;
    ws.handshake(res, address->host(), "/ipc", ec);
    if (ec) {
        ADD_FAILURE() << "WebSocket handshake failed (" << res.result_int() << "): " << ec.message();
        return nullptr;
    }
    return client;
}

std::optional<Json> BridgeClient::read_message(std::chrono::milliseconds timeout) {
    auto& s = *m_socket;
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code error;
    s.ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        error = ec;
        done = true;
    });
    s.ioc.restart();
    s.ioc.run_for(timeout);
    if (!done) {
        beast::error_code ignored;
        s.ws.next_layer().cancel(ignored);
        s.ioc.restart();
        s.ioc.run();
        return std::nullopt;
    }
    if (error)
        return std::nullopt;
    auto parsed = json::parse_strict(beast::buffers_to_string(buffer.data()));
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return std::nullopt;
        auto message = read_message(left);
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return std::nullopt;
        auto message = read_message(left);
        if (!message)
            return std::nullopt;
        if (message->contains("event"))
            return message;
    }
}

VeltraProcess::VeltraProcess(std::filesystem::path exe, std::map<std::string, std::optional<std::string>> env,
                             std::vector<std::string> args) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (!env.contains(name))
            entries.emplace_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value)
            entries.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A clean signal state, whatever the test process blocks or ignores.
    sigset_t none, stop;
    sigemptyset(&none);
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stop);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = exe.string();
    std::vector<char*> argv{path.data()};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
        return;
    }
    m_pid = pid;
    m_reader = std::thread([this, fd = fds[0]] { read_output(fd); });
}

VeltraProcess::~VeltraProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        (void)wait_for_exit(10s);
    }
    // A grandchild may still hold the pipe open, so the reader is told to stop rather than
    // waited for until end of file.
    m_stop_reading = true;
    if (m_reader.joinable())
        m_reader.join();
}

void VeltraProcess::read_output(int fd) {
    char buffer[4096];
    while (!m_stop_reading) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        m_output.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    m_output_closed = true;
    m_changed.notify_all();
}

std::optional<std::string> VeltraProcess::wait_for_address(std::chrono::milliseconds timeout,
                                                           std::size_t skip) {
    std::unique_lock lock(m_mutex);
    std::optional<std::string> address;
    m_changed.wait_for(lock, timeout, [&] {
        auto start = m_output.find(kAddressLine);
        for (std::size_t i = 0; i < skip && start != std::string::npos; ++i)
            start = m_output.find(kAddressLine, start + kAddressLine.size());
        if (start != std::string::npos) {
            const auto from = start + kAddressLine.size();
            const auto end = m_output.find('\n', from);
            if (end != std::string::npos) {
                address = m_output.substr(from, end - from);
                return true;
            }
        }
        return m_output_closed;
    });
    return address;
}

std::optional<int> VeltraProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (m_status || m_pid <= 0)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = status;
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void VeltraProcess::signal(int signal_number) const {
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal_number);
}

std::string VeltraProcess::output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

}  // namespace veltra::test
