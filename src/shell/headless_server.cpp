// Every Beast include of the program is in this file: it is slow to compile.

#include "shell/headless_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sodium.h>

#include "base/log.h"
#include "shell/embedded_files.h"
#include "shell/page_messages.h"
#include "sys/listen_options.h"

namespace veltra::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = json::Json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A connection's first request must come soon: an idle one holds a descriptor for nothing.
constexpr auto kFirstRequestTimeout = std::chrono::seconds(5);
// Connections that have not shown a session yet; beyond this the oldest is closed, so that
// idle ones cannot lock the page out. The page itself opens a handful at most.
constexpr std::size_t kMaxUntrustedConnections = 32;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t kLoggedTextMax = 200;

std::shared_ptr<spdlog::logger> logger() {
    return log::get("veltra_lib::shell::headless_server");
}

// 256 bits from the system's secure generator, as 64 lower-case hexadecimal digits.
Result<std::string> random_secret() {
    constexpr std::size_t kSecretBytes = 32;
    if (sodium_init() < 0)
        return fail(AppError::os("no secure random source"));
    std::array<unsigned char, kSecretBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, kSecretBytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(hex.data(), kSecretBytes * 2);
}

// No early exit, so the time taken does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Request texts are the client's: escaped and cut short before they reach the log.
std::string loggable(std::string_view text) {
    bool cut = text.size() > kLoggedTextMax;
    return fmt::format("{:?}{}", text.substr(0, kLoggedTextMax), cut ? "..." : "");
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

// Our own values are hex digits and labels, so no percent-decoding is needed.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Every value sent under `name`: other servers on 127.0.0.1 may set cookies of the same name,
// since cookies do not separate ports.
std::vector<std::string_view> cookie_values(const Request& req, std::string_view name) {
    std::vector<std::string_view> out;
    auto [first, last] = req.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field) {
        std::string_view rest = field->value();
        while (!rest.empty()) {
            auto semi = rest.find(';');
            auto pair = trim(rest.substr(0, semi));
            auto eq = pair.find('=');
            if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name)
                out.push_back(trim(pair.substr(eq + 1)));
            if (semi == std::string_view::npos)
                break;
            rest.remove_prefix(semi + 1);
        }
    }
    return out;
}

std::string cookie_name(std::string_view window) {
    return fmt::format("veltra_{}", window);
}

Response text_response(const Request& req, http::status status, std::string_view body, bool keep_alive) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

// What a browser shows for a one-time address that was used already (a reload, another tab, a
// bookmark): the way to a new one, not a bare refusal.
constexpr std::string_view kUsedAddressPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Veltra: address already "
    "used</title></head>\n<body style=\"font-family:sans-serif;max-width:40em;margin:3em auto\">\n"
    "<h1>This Veltra address was already used</h1>\n"
    "<p>Each address that Veltra prints opens Veltra once, in one browser tab. This one has been used, "
    "so it no longer opens Veltra.</p>\n"
    "<p>To get a new address, start Veltra again the way you started it. While Veltra is running, "
    "that start prints a new one-time address on its console and ends; open that address here.</p>\n"
    "</body></html>\n";

Response used_address_response(const Request& req) {
    Response res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::string(kUsedAddressPage);
    res.keep_alive(false);
    res.prepare_payload();
    return res;
}

// A readable id is a number or a text; anything else cannot be answered.
const Json* readable_id(const Json& message) {
    if (!message.is_object())
        return nullptr;
    auto it = message.find("id");
    if (it == message.end() || !(it->is_number() || it->is_string()))
        return nullptr;
    return &*it;
}

struct Pending {
    std::string token;
    std::string window;
};

struct Binding {
    std::string secret;
    std::string window;
};

// What one HTTP request comes to: a response, or a socket for a window.
struct Outcome {
    Response response;
    bool upgrade = false;
    std::string window;
    // The request carried a session (or exchanged a one-time address for one).
    bool trusted = false;
};

class NoShellOperations final : public ShellOperations {
  public:
    bool call_shell_operation(std::string_view, std::string_view, const Json&, ReplyFn&) override {
        return false;
    }
};
NoShellOperations no_shell_operations;

class WsSession;
class HttpSession;

// The way back to the loop for other threads. `impl` is cleared before the server goes, so a
// late reply from the pool is dropped instead of touching a dead loop.
struct LoopLink {
    std::mutex mutex;
    HeadlessServer::Impl* impl = nullptr;

    void run_on_loop(std::function<void(HeadlessServer::Impl&)> fn);
};

class ServerSink : public EventSink {
  public:
    explicit ServerSink(std::shared_ptr<LoopLink> link) : m_link(std::move(link)) {}
    void deliver(std::string_view window, std::string_view event, const Json& payload) override;

  private:
    std::shared_ptr<LoopLink> m_link;
};

}  // namespace

struct HeadlessServer::Impl {
    // First member, so it goes last: its pending handlers own the sessions.
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer accept_retry{ioc};
    asio::steady_timer finish_grace{ioc};
    bool finishing = false;  // loop thread only

    CommandHandler& commands;
    EventHub& events;
    AssetSource& assets;
    HeadlessServerOptions options;
    std::shared_ptr<LoopLink> link = std::make_shared<LoopLink>();
    std::shared_ptr<ServerSink> sink = std::make_shared<ServerSink>(link);

    // Set by start() before the loop runs.
    std::atomic<std::uint16_t> port{0};
    std::string host;    // "127.0.0.1:{port}"
    std::string origin;  // "http://127.0.0.1:{port}"

    std::mutex auth_mutex;  // new_address() may come from any thread
    std::vector<Pending> pending;
    std::vector<Binding> bindings;

    std::vector<std::weak_ptr<WsSession>> sockets;  // loop thread only
    // Oldest first; sessions that showed a session since are skipped. Loop thread only.
    std::deque<std::weak_ptr<HttpSession>> untrusted;

    Impl(CommandHandler& c, EventHub& e, AssetSource& a, HeadlessServerOptions o)
        : commands(c), events(e), assets(a), options(std::move(o)) {}

    bool is_window(std::string_view label) const {
        return std::find(options.windows.begin(), options.windows.end(), label) != options.windows.end();
    }

    void do_accept();
    void admit(const std::shared_ptr<HttpSession>& session);
    Outcome handle(const Request& req);
    Outcome exchange(const Request& req, std::string_view token);
    bool has_session(const Request& req, std::string_view window);
    // False: the message cannot be answered and the socket is closed.
    bool on_message(const std::shared_ptr<WsSession>& session, std::string_view text);
    ReplyFn make_reply(const std::shared_ptr<WsSession>& session, Json id);
    void broadcast(std::string_view window, const std::string& text);
    void close_all();
    void begin_finish();
    // Once finishing: stops the loop when no window has a message left to write.
    void stop_if_finished();
};

namespace {

void LoopLink::run_on_loop(std::function<void(HeadlessServer::Impl&)> fn) {
    std::unique_lock lock(mutex);
    if (!impl)
        return;
    HeadlessServer::Impl* target = impl;
    // Already on the loop (a synchronous command replying or emitting): run now, so that
    // what it sends keeps its order.
    if (target->ioc.get_executor().running_in_this_thread()) {
        lock.unlock();
        fn(*target);
        return;
    }
    asio::post(target->ioc, [target, fn = std::move(fn)] { fn(*target); });
}

void ServerSink::deliver(std::string_view window, std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    m_link->run_on_loop([window = std::string(window), text = json::dump_compact(message)](
                            HeadlessServer::Impl& impl) { impl.broadcast(window, text); });
}

class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(beast::tcp_stream stream, HeadlessServer::Impl& impl, std::string window)
        : m_ws(std::move(stream)), m_impl(impl), m_window(std::move(window)) {}

    const std::string& window() const { return m_window; }

    void start(const Request& req) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(HeadlessServer::kMaxMessageBytes);
        // A reply goes out as one frame in one write, not as a write per 4 KB frame.
        m_ws.auto_fragment(false);
        m_ws.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    void send(std::string text) {
        if (m_closing)
            return;
        m_queue.push_back(std::move(text));
        if (m_queue.size() == 1)
            do_write();
    }

    void close(websocket::close_code code) {
        if (m_closing)
            return;
        m_closing = true;
        m_ws.async_close(code, [self = shared_from_this()](beast::error_code) {});
    }

    void drop() {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    bool sending() const { return !m_queue.empty(); }

  private:
    void on_accept(beast::error_code ec) {
        if (ec)
            return;
        m_impl.sockets.push_back(weak_from_this());
        logger()->debug("Window `{}` connected to the bridge", m_window);
        do_read();
    }

    void do_read() {
        m_ws.async_read(m_buffer, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
    }

    // An error here is a closed or broken socket, a timeout, or a message over the cap (Beast
    // answers that one with a close frame itself).
    void on_read(beast::error_code ec, std::size_t) {
        if (ec || m_closing)
            return;
        if (!m_ws.got_text()) {
            m_buffer.consume(m_buffer.size());
            close(websocket::close_code::unknown_data);
            return;
        }
        std::string text = beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        if (!m_impl.on_message(shared_from_this(), text)) {
            close(websocket::close_code::policy_error);
            return;
        }
        do_read();
    }

    void do_write() {
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_queue.front()),
                         beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec) {
            m_queue.clear();
            m_closing = true;
        } else {
            m_queue.pop_front();
        }
        if (!m_queue.empty())
            do_write();
        else
            m_impl.stop_if_finished();
    }

    websocket::stream<beast::tcp_stream> m_ws;
    HeadlessServer::Impl& m_impl;
    std::string m_window;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    bool m_closing = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, HeadlessServer::Impl& impl) : m_stream(std::move(socket)), m_impl(impl) {}

    void start() { do_read(); }
    bool trusted() const { return m_trusted; }
    void drop() {
        beast::error_code ignored;
        m_stream.socket().close(ignored);
    }

  private:
    void do_read() {
        m_parser.emplace();
        m_parser->header_limit(HeadlessServer::kMaxHeaderBytes);
        m_parser->body_limit(HeadlessServer::kMaxBodyBytes);
        m_stream.expires_after(m_trusted ? kRequestTimeout : kFirstRequestTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream) {
            shut_down();
            return;
        }
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            logger()->warn("Refused a request to the bridge: {}", ec.message());
            Request blank;
            bool headers = ec == http::error::header_limit;
            send(text_response(
                blank,
                headers ? http::status::request_header_fields_too_large : http::status::payload_too_large,
                "Request too large\n", false));
            return;
        }
        if (ec)
            return;  // timed out, reset or not HTTP: the connection just ends
        Request req = m_parser->release();
        Outcome outcome = m_impl.handle(req);
        m_trusted = m_trusted || outcome.trusted;
        if (outcome.upgrade) {
            m_stream.expires_never();
            std::make_shared<WsSession>(std::move(m_stream), m_impl, std::move(outcome.window))->start(req);
            return;
        }
        send(std::move(outcome.response));
    }

    void send(Response res) {
        bool keep_alive = res.keep_alive();
        beast::async_write(m_stream, http::message_generator(std::move(res)),
                           [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                               if (ec)
                                   return;
                               if (!keep_alive) {
                                   self->shut_down();
                                   return;
                               }
                               self->do_read();
                           });
    }

    void shut_down() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream m_stream;
    HeadlessServer::Impl& m_impl;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_trusted = false;
};

}  // namespace

void HeadlessServer::Impl::do_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            logger()->warn("The bridge could not accept a connection: {}", ec.message());
            accept_retry.expires_after(kAcceptRetry);
            accept_retry.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec)
                    do_accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(std::move(socket), *this);
        admit(session);
        session->start();
        do_accept();
    });
}

// A session that was trusted once is never closed to make room.
void HeadlessServer::Impl::admit(const std::shared_ptr<HttpSession>& session) {
    std::erase_if(untrusted, [](const std::weak_ptr<HttpSession>& weak) {
        auto s = weak.lock();
        return !s || s->trusted();
    });
    if (untrusted.size() >= kMaxUntrustedConnections) {
        if (auto oldest = untrusted.front().lock())
            oldest->drop();
        untrusted.pop_front();
    }
    untrusted.push_back(session);
}

Outcome HeadlessServer::Impl::handle(const Request& req) {
    const bool upgrade = websocket::is_upgrade(req);
    auto [path, query] = split_target(req.target());

    // The log names the method, the path without its query (where the secrets travel) and the
    // reason; never a token or a cookie.
    auto refuse = [&](std::string_view reason) {
        std::string method = req.method() == http::verb::unknown ? loggable(req.method_string())
                                                                 : std::string(req.method_string());
        logger()->warn("The bridge refused {} {}: {}", method, loggable(path), reason);
        return Outcome{.response = text_response(req, http::status::forbidden, "Forbidden\n", false)};
    };

    if (!path.starts_with('/'))
        return refuse("the request target is not a path");
    if (req.count(http::field::host) != 1)
        return refuse("no single Host header");
    if (req[http::field::host] != host)
        return refuse(fmt::format("Host {} is not {}", loggable(req[http::field::host]), host));

    // A local page on another port shares our cookies; its Origin is what gives it away.
    const std::size_t origins = req.count(http::field::origin);
    if (origins > 1)
        return refuse("more than one Origin header");
    if (origins == 1 && req[http::field::origin] != origin)
        return refuse(fmt::format("foreign Origin {}", loggable(req[http::field::origin])));
    if (origins == 0 && (upgrade || req.method() == http::verb::post))
        return refuse("no Origin header");

    if (!upgrade && req.method() == http::verb::get && path == "/") {
        if (auto token = query_param(query, "token"))
            return exchange(req, *token);
    }

    // The window whose cookie the request carries; a browser that holds several names the
    // one it means with `window`, or it is the first of the configured order.
    std::string window;
    if (auto named = query_param(query, "window"); named && upgrade) {
        if (!is_window(*named))
            return refuse(fmt::format("unknown window {}", loggable(*named)));
        if (!has_session(req, *named))
            return refuse(fmt::format("no session cookie of window `{}`", *named));
        window = std::string(*named);
    } else {
        for (const auto& label : options.windows) {
            if (window.empty() && has_session(req, label))
                window = label;
        }
        if (window.empty())
            return refuse("no session cookie");
    }

    if (upgrade) {
        if (path != "/ipc")
            return Outcome{.response = text_response(req, http::status::not_found, "Not found\n", false)};
        return Outcome{.upgrade = true, .window = std::move(window), .trusted = true};
    }

    if (req.method() != http::verb::get) {
        Outcome out{.response = text_response(req, http::status::method_not_allowed, "Method not allowed\n",
                                              req.keep_alive()),
                    .trusted = true};
        out.response.set(http::field::allow, "GET");
        return out;
    }

    auto asset = assets.serve(path);
    if (!asset)
        return Outcome{
            .response = text_response(req, http::status::not_found, "Not found\n", req.keep_alive()),
            .trusted = true};
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset->content_type);
    for (const auto& [name, value] : asset->headers)
        res.set(name, value);
    res.body() = std::move(asset->body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return Outcome{.response = std::move(res), .trusted = true};
}

Outcome HeadlessServer::Impl::exchange(const Request& req, std::string_view token) {
    auto [path, query] = split_target(req.target());
    std::string window;
    {
        std::lock_guard lock(auth_mutex);
        auto match = pending.end();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (same_secret(it->token, token))
                match = it;
        }
        if (match != pending.end()) {
            window = std::move(match->window);
            pending.erase(match);  // one use only
        }
    }
    if (window.empty()) {
        logger()->warn("The bridge refused GET {}: unknown or already used token", loggable(path));
        return Outcome{.response = used_address_response(req)};
    }
    auto secret = random_secret();
    if (!secret) {
        logger()->error("The bridge could not make a session: {}", app_error_message(secret.error()));
        return Outcome{
            .response = text_response(req, http::status::internal_server_error, "Internal error\n", false)};
    }
    {
        std::lock_guard lock(auth_mutex);
        bindings.push_back(Binding{*secret, window});
    }
    logger()->info("The bridge opened a session for window `{}`", window);

    Response res{http::status::see_other, req.version()};
    res.set(http::field::location, fmt::format("/?window={}", window));
    res.set(http::field::set_cookie,
            fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", cookie_name(window), *secret));
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return Outcome{.response = std::move(res), .trusted = true};
}

bool HeadlessServer::Impl::has_session(const Request& req, std::string_view window) {
    auto values = cookie_values(req, cookie_name(window));
    if (values.empty())
        return false;
    std::lock_guard lock(auth_mutex);
    bool found = false;
    for (const auto& binding : bindings) {
        if (binding.window != window)
            continue;
        for (auto value : values)
            found = same_secret(binding.secret, value) || found;
    }
    return found;
}

bool HeadlessServer::Impl::on_message(const std::shared_ptr<WsSession>& session, std::string_view text) {
    auto parsed = parse_call_message(text);
    if (!parsed) {
        // A message the strict reader refuses (a repeated key, say) may still show its id. Only
        // the top level is kept, so a deep one is skipped instead of built.
        Json loose = Json::parse(
            text, [](int depth, Json::parse_event_t, Json&) { return depth < 2; }, false);
        const Json* id = loose.is_discarded() ? nullptr : readable_id(loose);
        if (!id) {
            logger()->warn("The bridge closed the socket of window `{}`: a message that is not JSON",
                           session->window());
            return false;
        }
        make_reply(session, *id)(
            CommandReply{false, Json(fmt::format("invalid message: {}", parsed.error().detail()))});
        return true;
    }
    Json& message = parsed->message;
    const Json* id = readable_id(message);
    if (!id) {
        logger()->warn("The bridge closed the socket of window `{}`: a message without an id",
                       session->window());
        return false;
    }
    ReplyFn reply = make_reply(session, *id);
    auto reader = json::ObjectReader::open(message, "message");
    auto command = reader->required("cmd", json::read_string);
    auto args = take_call_args(message);
    if (!command || !args) {
        const auto& error = !command ? command.error() : args.error();
        reply(CommandReply{false, Json(fmt::format("invalid message: {}", error.detail()))});
        return true;
    }

    route_call(session->window(), std::move(*command), std::move(*args), commands,
               options.shell_operations ? *options.shell_operations : no_shell_operations, std::move(reply),
               std::move(parsed->unreadable_args));
    return true;
}

ReplyFn HeadlessServer::Impl::make_reply(const std::shared_ptr<WsSession>& session, Json id) {
    return reply_once(
        [link = link, weak = std::weak_ptr<WsSession>(session), id = std::move(id)](CommandReply reply) {
            // Written out here, so that a pool thread does that work instead of the loop.
            link->run_on_loop(
                [weak, text = reply_message_text(std::move(reply), &id)](HeadlessServer::Impl&) mutable {
                    if (auto s = weak.lock())
                        s->send(std::move(text));
                });
        });
}

void HeadlessServer::Impl::broadcast(std::string_view window, const std::string& text) {
    std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : sockets) {
        auto s = weak.lock();
        if (s && (window.empty() || s->window() == window))
            s->send(text);
    }
}

void HeadlessServer::Impl::close_all() {
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    for (const auto& weak : sockets) {
        if (auto s = weak.lock())
            s->drop();
    }
    sockets.clear();
}

void HeadlessServer::Impl::begin_finish() {
    if (finishing)
        return;
    finishing = true;
    // Nobody new comes in meanwhile.
    beast::error_code ignored;
    acceptor.close(ignored);
    finish_grace.expires_after(kFinishGrace);
    finish_grace.async_wait([this](beast::error_code ec) {
        if (!ec)
            ioc.stop();
    });
    stop_if_finished();
}

void HeadlessServer::Impl::stop_if_finished() {
    if (!finishing)
        return;
    for (const auto& weak : sockets)
        if (auto s = weak.lock(); s && s->sending())
            return;
    ioc.stop();
}

HeadlessServer::HeadlessServer(CommandHandler& commands, EventHub& events, AssetSource& assets,
                               HeadlessServerOptions options)
    : m_impl(std::make_unique<Impl>(commands, events, assets, std::move(options))) {
    m_impl->link->impl = m_impl.get();
    events.add_sink(m_impl->sink);
}

HeadlessServer::~HeadlessServer() {
    m_impl->events.remove_sink(m_impl->sink);
    std::lock_guard lock(m_impl->link->mutex);
    m_impl->link->impl = nullptr;
}

Result<std::string> HeadlessServer::start() {
    Impl& d = *m_impl;
    if (d.acceptor.is_open())
        return fail(AppError::conflict("the bridge is already listening"));
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), d.options.port);
    beast::error_code ec;
    auto failed = [&](std::string_view step) {
        beast::error_code ignored;
        d.acceptor.close(ignored);
        return fail(AppError::os(
            fmt::format("the bridge could not {} 127.0.0.1:{}: {}", step, d.options.port, ec.message())));
    };
    if (d.acceptor.open(endpoint.protocol(), ec); ec)
        return failed("open a socket for");
    if (sys::listener_reuses_address())
        d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (d.acceptor.bind(endpoint, ec); ec)
        return failed("listen on");
    if (d.acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        return failed("listen on");
    auto local = d.acceptor.local_endpoint(ec);
    if (ec)
        return failed("listen on");
    d.host = fmt::format("127.0.0.1:{}", local.port());
    d.origin = "http://" + d.host;
    d.port = local.port();
    d.do_accept();
    logger()->info("The bridge listens on {}", d.origin);
    return new_address("main");
}

Result<std::string> HeadlessServer::new_address(std::string_view window) {
    Impl& d = *m_impl;
    std::uint16_t port = d.port.load();
    if (port == 0)
        return fail(AppError::conflict("the bridge is not listening"));
    if (!d.is_window(window))
        return fail(AppError::invalid_input(fmt::format("unknown window `{}`", window)));
    auto token = TRY(random_secret());
    {
        std::lock_guard lock(d.auth_mutex);
        d.pending.push_back(Pending{token, std::string(window)});
    }
    return fmt::format("http://127.0.0.1:{}/?token={}&window={}", port, token, window);
}

std::optional<ServedAsset> EmbeddedAssetSource::serve(std::string_view path) {
    auto served = m_files.serve(path);
    if (!served) {
        if (served.error().kind() != ErrorKind::NotFound)
            logger()->error("The bridge could not serve {}: {}", loggable(path),
                            app_error_message(served.error()));
        return std::nullopt;
    }
    ServedAsset asset{std::move(served->body), std::move(served->content_type), {}};
    if (served->content_security_policy)
        asset.headers.emplace_back("Content-Security-Policy", std::move(*served->content_security_policy));
    return asset;
}

std::uint16_t HeadlessServer::port() const {
    return m_impl->port.load();
}

void HeadlessServer::run() {
    m_impl->ioc.run();
    m_impl->close_all();
}

void HeadlessServer::stop() {
    m_impl->ioc.stop();
}

void HeadlessServer::finish() {
    asio::post(m_impl->ioc, [impl = m_impl.get()] { impl->begin_finish(); });
}

void HeadlessServer::post(std::function<void()> fn) {
    asio::post(m_impl->ioc, std::move(fn));
}

}  // namespace veltra::shell
