/*
 * Runs a real HeadlessServer on a loopback port and talks to it as a browser would, over HTTP,
 * WebSockets and bare TCP connections. The fixture owns fake commands, shell operations and
 * assets, starts the server and runs its loop on a second thread, while the test's own thread
 * plays the client. A test usually trades a one-time address for a cookie with session_of(), opens
 * a socket with that cookie and compares whole replies. The server must be stopped and its loop
 * thread joined before it is destroyed, which stop_server() does in that order.
 */
#include "shell/headless_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/log.h"
#include "shell/embedded_files.h"
#include "shell/page_messages.h"
#include "support/bridge_http.h"
#include "support/log_capture.h"

namespace veltra::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Text that does not parse records a failure and yields null, so the caller's comparison fails too
// instead of reading a missing value.
Json parse(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
}

// "echo", "whoami", "written" and "unreadable" (the arguments it could not be given) answer at once on the
// calling thread; "later" answers from a thread of its own once the test releases it, as a pool
// command does.
class FakeCommands : public CommandHandler {
  public:
    struct Call {
        std::string command;
        std::string window;
        Json args;
        // Kept so that a test can prove which thread a command was dispatched on.
        std::thread::id thread;
    };

    // Releasing comes first, or join() would sit out the workers' full wait. The join is needed
    // because destroying a std::thread that is still joinable ends the process.
    ~FakeCommands() override {
        release();
        join();
    }

    // Records the call, known or not, and then answers through the invocation's reply. Returning
    // false leaves the reply unused and tells the server that the command does not exist, which it
    // reports as "Command nope not found".
    bool dispatch_command(Invocation& invocation) override {
        {
            // The lock ends with this block, before a reply is sent. The "later" branch takes the
            // same mutex again, and locking a std::mutex twice on one thread is not allowed.
            std::lock_guard lock(m_mutex);
            m_calls.push_back(
                {invocation.command, invocation.window, invocation.args, std::this_thread::get_id()});
        }
        const auto& cmd = invocation.command;
        if (cmd == "echo") {
            invocation.reply({true, invocation.args});
        } else if (cmd == "whoami") {
            invocation.reply({true, Json(invocation.window)});
        } else if (cmd == "unreadable") {
            // Pairs each argument that could not be read with the reason. For "p":{"n":1,"n":2}
            // the answer is {"p":"duplicate field `n`"}, while readable arguments are left out.
            Json out = Json::object();
            for (const auto& [key, why] : invocation.unreadable_args)
                out[key] = why;
            invocation.reply({true, out});
        } else if (cmd == "written") {
            // The call's "text", as a command that wrote its result itself answers it.
            invocation.reply({true, nullptr, invocation.args.value("text", std::string())});
        } else if (cmd == "fail") {
            invocation.reply({false, Json{{"code", "invalid_input"}, {"message", "bad value"}}});
        } else if (cmd == "later") {
            std::lock_guard lock(m_mutex);
            // The worker takes the reply and copies of the arguments and of the future, because
            // dispatch_command() returns long before the answer is sent and the invocation is only
            // borrowed from the caller.
            m_workers.emplace_back(
                [reply = std::move(invocation.reply), args = invocation.args, released = m_released] {
                    // The limit lets the thread end even in a test that does not release it.
                    released.wait_for(10s);
                    reply({true, args});
                });
        } else {
            return false;
        }
        return true;
    }

    std::vector<Call> calls() {
        // Hands out a copy made under the lock, so the loop thread can go on recording while the
        // test looks at its list.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    void release() {
        // Setting a promise twice throws. The exchange lets only the first caller through, so a
        // test may release the workers and the destructor can do it again.
        if (!m_released_once.exchange(true))
            m_release.set_value();
    }

    void join() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            // The threads are taken out under the lock but joined without it, so a dispatch that
            // needs the mutex is not held up. A second call finds an empty list and has nothing to
            // join.
            workers.swap(m_workers);
        }
        for (auto& w : workers)
            w.join();
    }

  private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_released_once{false};
    std::promise<void> m_release;
    // Initialised from m_release, so it must be declared after it. A shared future lets several
    // workers wait for the one release.
    std::shared_future<void> m_released = m_release.get_future().share();
};

// Answers "plugin:app|name" with the calling window; every other operation is unknown.
class FakeShell : public ShellOperations {
  public:
    bool call_shell_operation(std::string_view window, std::string_view operation, const Json&,
                              ReplyFn& reply) override {
        // Returning false makes the server answer that the command was not found. The "not allowed
        // by ACL" reply to plugin:fs|read_file therefore comes from the server's own check of the
        // window's allowances, not from here.
        if (operation != "plugin:app|name")
            return false;
        reply({true, Json(std::string(window))});
        return true;
    }
};

class FakeAssets : public AssetSource {
  public:
    std::optional<ServedAsset> serve(std::string_view path) override {
        // The page is asked for as "/" even when the browser requested /?window=main, so the
        // server has to cut the query before it calls this. An empty result becomes a 404.
        if (path == "/" || path == "/index.html")
            return ServedAsset{"<!doctype html><div id=root></div>",
                               "text/html",
                               {{"Content-Security-Policy", "default-src 'self'"}}};
        if (path == "/app.js")
            return ServedAsset{"console.log(1)", "text/javascript", {}};
        return std::nullopt;
    }
};

// A WebSocket client whose reads give up after a while instead of hanging the test.
class Socket {
  public:
    // The handshake's HTTP status: 101 when the socket is open.
    unsigned open(std::uint16_t port, const std::string& host, const std::string& target,
                  const std::string& cookie, const std::string& origin) {
        beast::error_code ec;
        m_ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        // Zero is no HTTP status, so a connection that failed cannot be taken for a refused
        // handshake.
        if (ec)
            return 0;
        m_ws.next_layer().set_option(tcp::no_delay(true), ec);  // as browsers do
        test::send_as_page(m_ws, cookie, origin);
        // Receives the server's answer even when the handshake is refused, which is how the status
        // can be returned instead of a bare error.
        websocket::response_type res;
        m_ws.handshake(res, host, target, ec);
        return res.result_int();
    }

    void send(std::string_view text, bool binary = false) {
        m_ws.binary(binary);
        // A write error is dropped here, because the tests judge the connection by what the next
        // read brings: a message, a close code or nothing.
        beast::error_code ec;
        m_ws.write(asio::buffer(text), ec);
    }

    void call(const Json& message) { send(json::dump_compact(message)); }

    // The next message, or nothing when the socket closed, failed or stayed silent.
    std::optional<std::string> read(std::chrono::milliseconds timeout = 5s) {
        return test::read_within(m_ws, m_ioc, timeout, m_error);
    }

    Json read_json() {
        auto text = read();
        EXPECT_TRUE(text.has_value()) << "no message: " << m_error.message();
        return text ? parse(*text) : Json();
    }

    beast::error_code error() const { return m_error; }
    // Has a meaning once a read has ended with websocket::error::closed, when the server's close
    // frame has come in.
    websocket::close_code close_code() const {
        return static_cast<websocket::close_code>(m_ws.reason().code);
    }

  private:
    // Declared before the socket that is built on it, so it is also destroyed after it.
    asio::io_context m_ioc;
    test::PageSocket m_ws{m_ioc};
    beast::error_code m_error;
};

class HeadlessServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Added before the server exists, so that lines logged during start-up are captured too
        // and can be searched for secrets.
        log::add_sink(m_log);
        m_server = std::make_unique<HeadlessServer>(m_commands, m_hub, assets(),
                                                    HeadlessServerOptions{.shell_operations = &m_shell});
        // start() runs on the test's thread, so the address and the port are known before the loop
        // thread begins.
        auto address = m_server->start();
        ASSERT_TRUE(address.has_value()) << app_error_message(address.error());
        m_address = *address;
        m_port = m_server->port();
        m_loop = std::thread([this] { m_server->run(); });
    }

    void TearDown() override {
        stop_server();
        log::remove_sink(m_log);
    }

    // stop() ends run(), the join waits until the loop thread has left the server, and only then
    // is it destroyed. A test may call this early; TearDown then finds no server and returns at
    // once.
    void stop_server() {
        if (!m_server)
            return;
        m_server->stop();
        // There is no thread to join when SetUp gave up before starting one.
        if (m_loop.joinable())
            m_loop.join();
        m_server.reset();
    }

    // Called from SetUp, when the object is complete, so an override in a derived fixture is
    // reached. A call from this class's constructor would not get there.
    virtual AssetSource& assets() { return m_assets; }

    std::string host() const { return fmt::format("127.0.0.1:{}", m_port); }
    std::string origin() const { return "http://" + host(); }
    std::string target_of(std::string_view address) const {
        auto prefix = origin();
        EXPECT_THAT(std::string(address), StartsWith(prefix));
        return std::string(address.substr(prefix.size()));
    }

    http::response<http::string_body> request(const test::HttpRequest& spec) {
        // Each request has a connection of its own, so one refusal cannot influence the next case.
        // Network errors throw here and fail the test.
        asio::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_port));
        http::write(socket, test::bridge_request(m_port, spec));
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        return res;
    }

    // Exchanges a one-time address and answers the "name=value" to send as the cookie.
    std::string exchange(const std::string& address) {
        auto res = request({.target = target_of(address)});
        EXPECT_EQ(res.result_int(), 303u);
        std::string set_cookie(res[http::field::set_cookie]);
        // Keeps the part before the attributes: "veltra_main=abc; HttpOnly; Path=/" gives
        // "veltra_main=abc".
        auto semi = set_cookie.find(';');
        return set_cookie.substr(0, semi);
    }

    std::string session_of(const std::string& window) {
        // The main window's address comes from start() and is spent by its first use, so a test
        // can ask for "main" only once and should keep the cookie. Other windows get a new address
        // with each call.
        auto address = window == "main" ? m_address : m_server->new_address(window).value();
        return exchange(address);
    }

    std::unique_ptr<Socket> open_socket(const std::string& cookie, const std::string& target = "/ipc") {
        auto socket = std::make_unique<Socket>();
        EXPECT_EQ(socket->open(m_port, host(), target, cookie, origin()), 101u);
        return socket;
    }

    // These are handed to the server's constructor, so they are declared before m_server and
    // outlive it.
    FakeCommands m_commands;
    FakeShell m_shell;
    EventHub m_hub;
    FakeAssets m_assets;
    std::shared_ptr<test::LogCapture> m_log = std::make_shared<test::LogCapture>();
    std::unique_ptr<HeadlessServer> m_server;
    std::thread m_loop;
    std::string m_address;
    std::uint16_t m_port = 0;
};

TEST_F(HeadlessServerTest, OneTimeAddressBecomesAnHttpOnlyStrictCookieOnce) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        m_address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})&window=main)")));
    EXPECT_EQ(m[1].str(), std::to_string(m_port));
    // Copied out now, because m is matched against another string below and its groups would then
    // belong to that match.
    std::string token = m[2];

    auto res = request({.target = target_of(m_address)});
    ASSERT_EQ(res.result_int(), 303u);
    // The redirect keeps the window and drops the token, so the spent token is no longer part of
    // the page's address.
    EXPECT_EQ(res[http::field::location], "/?window=main");
    std::string set_cookie(res[http::field::set_cookie]);
    // The cookie's name carries the window's label, which lets one browser hold sessions for
    // several windows side by side.
    ASSERT_TRUE(std::regex_match(
        set_cookie, m, std::regex(R"(veltra_main=([0-9a-f]{64}); HttpOnly; SameSite=Strict; Path=/)")))
        << set_cookie;
    std::string secret = m[1];
    // The cookie has a secret of its own. If it were the token, whoever saw the one-time address
    // later would also hold the session.
    EXPECT_NE(secret, token);

    // The page with the cookie, and the headers its source gave.
    auto page = request({.target = "/?window=main", .cookie = "veltra_main=" + secret});
    ASSERT_EQ(page.result_int(), 200u);
    EXPECT_EQ(page[http::field::content_type], "text/html");
    EXPECT_EQ(page["Content-Security-Policy"], "default-src 'self'");
    EXPECT_EQ(page.body(), "<!doctype html><div id=root></div>");
    auto script = request({.target = "/app.js", .cookie = "veltra_main=" + secret});
    EXPECT_EQ(script.result_int(), 200u);
    EXPECT_EQ(script[http::field::content_type], "text/javascript");
    EXPECT_EQ(request({.target = "/missing", .cookie = "veltra_main=" + secret}).result_int(), 404u);

    // The same address a second time, also with the cookie it gave: a page that says how to get
    // a new one, and no session.
    for (const std::string& cookie : {std::string(), "veltra_main=" + secret}) {
        auto again = request({.target = target_of(m_address), .cookie = cookie});
        EXPECT_EQ(again.result_int(), 403u);
        EXPECT_EQ(again[http::field::content_type], "text/html; charset=utf-8");
        // A header that is absent reads as empty text, so this says that no cookie was set.
        EXPECT_EQ(again[http::field::set_cookie], "");
        EXPECT_THAT(again.body(), HasSubstr("This Veltra address was already used"));
        EXPECT_THAT(again.body(), HasSubstr("start Veltra again"));
        EXPECT_THAT(again.body(), Not(HasSubstr(token)));
    }

    // Each address is good once; a new one for the mini window binds that window.
    auto mini = m_server->new_address("mini");
    ASSERT_TRUE(mini.has_value());
    EXPECT_THAT(*mini, HasSubstr("&window=mini"));
    EXPECT_THAT(exchange(*mini), StartsWith("veltra_mini="));
    // A label outside the known windows is refused when the address is made, before there is a
    // token to hand out.
    EXPECT_EQ(m_server->new_address("settings").error().kind(), ErrorKind::InvalidInput);
}

class HeadlessServerPageTest : public HeadlessServerTest {
  protected:
    AssetSource& assets() override { return m_page; }
    // A derived member is destroyed before the base's m_server. That order works because TearDown
    // has already destroyed the server by then.
    EmbeddedAssetSource m_page{EmbeddedFiles::builtin()};
};

TEST_F(HeadlessServerPageTest, ServesTheBuiltPageWithItsPolicy) {
    std::string cookie = session_of("main");
    const auto& files = EmbeddedFiles::builtin();
    // The expected headers and body come straight from the table's own serving rules, so this test
    // checks that the server passes them on unchanged.
    auto index = files.serve("/index.html");
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(index->content_security_policy.has_value());
    // A query that is cut off, an exact path and an unknown path that falls back must all give the
    // same index page with the same policy.
    for (const char* target : {"/?window=main", "/index.html", "/no/such/screen"}) {
        auto res = request({.target = target, .cookie = cookie});
        ASSERT_EQ(res.result_int(), 200u) << target;
        EXPECT_EQ(res[http::field::content_type], "text/html") << target;
        EXPECT_EQ(res["Content-Security-Policy"], *index->content_security_policy) << target;
        EXPECT_EQ(res.body(), index->body) << target;
    }
    for (const auto& file : files.files()) {
        if (file.path.ends_with(".html"))
            continue;
        auto res = request({.target = std::string(file.path), .cookie = cookie});
        ASSERT_EQ(res.result_int(), 200u) << file.path;
        EXPECT_EQ(res[http::field::content_type], content_type_for(file.path)) << file.path;
        // Counts the header instead of reading it, since an empty policy would read the same as
        // none.
        EXPECT_EQ(res.count("Content-Security-Policy"), 0u) << file.path;
        EXPECT_EQ(res.body(), decompress(file).value()) << file.path;
    }
}

TEST_F(HeadlessServerTest, RefusesWhatLacksTheCookieTheHostOrTheOriginAndLogsNoSecret) {
    // Skips the six characters of "token=" and takes the 64 digits after it.
    std::string token = m_address.substr(m_address.find("token=") + 6, 64);
    std::string main_cookie = session_of("main");
    std::string secret = main_cookie.substr(main_cookie.find('=') + 1);
    // Has the length and alphabet of a real secret, so it is refused for its value and not for its
    // form.
    std::string made_up(64, 'a');
    // The next port, or 1 when the server has the highest one, so the number stays valid and
    // differs from the server's.
    std::string other_port = fmt::format("127.0.0.1:{}", m_port == 65535 ? 1 : m_port + 1);
    // Not exchanged yet: a case below presents its token on a foreign Host, and the end of the
    // test shows that the refusal did not use it up.
    std::string mini_address = m_server->new_address("mini").value();
    std::string mini_token = mini_address.substr(mini_address.find("token=") + 6, 64);

    struct Case {
        const char* name;
        test::HttpRequest spec;
    };
    // Rows about the Host, the Origin or the window carry the valid main cookie, so the refusal
    // cannot be blamed on a missing session. The mini token row carries a live token instead.
    // Fields left out keep the defaults of HttpRequest.
    const std::vector<Case> cases = {
        {"page without cookie", {}},
        {"page with a wrong cookie", {.cookie = "veltra_main=" + made_up}},
        {"page with the token as cookie", {.cookie = "veltra_main=" + token}},
        {"page with main's secret under mini's name", {.cookie = "veltra_mini=" + secret}},
        {"Host localhost", {.host = fmt::format("localhost:{}", m_port), .cookie = main_cookie}},
        {"Host evil.example", {.host = "evil.example", .cookie = main_cookie}},
        {"Host of another port", {.host = other_port, .cookie = main_cookie}},
        {"no Host", {.host = "", .cookie = main_cookie}},
        {"GET from another local page", {.cookie = main_cookie, .origin = "http://" + other_port}},
        {"made-up token", {.target = "/?token=" + made_up + "&window=main"}},
        {"mini token on a foreign Host", {.target = target_of(mini_address), .host = "evil.example"}},
        {"socket without Origin", {.target = "/ipc", .cookie = main_cookie, .upgrade = true}},
        {"socket from another local page",
         {.target = "/ipc", .cookie = main_cookie, .origin = "http://" + other_port, .upgrade = true}},
        {"socket from a foreign site",
         {.target = "/ipc", .cookie = main_cookie, .origin = "http://evil.example", .upgrade = true}},
        {"socket without cookie", {.target = "/ipc", .origin = origin(), .upgrade = true}},
        {"socket as mini with main's cookie",
         {.target = "/ipc?window=mini", .cookie = main_cookie, .origin = origin(), .upgrade = true}},
        {"socket on a foreign Host",
         {.target = "/ipc",
          .host = "evil.example",
          .cookie = main_cookie,
          .origin = origin(),
          .upgrade = true}},
        {"POST from a foreign site",
         {.method = "POST", .cookie = main_cookie, .origin = "http://evil.example"}},
        {"POST without Origin", {.method = "POST", .cookie = main_cookie}},
    };
    for (const auto& c : cases) {
        std::size_t before = m_log->lines().size();
        EXPECT_EQ(request(c.spec).result_int(), 403u) << c.name;
        auto lines = m_log->lines();
        // Without a new line, back() could show the refusal of an earlier case. The log is read as
        // soon as the answer is in, so the server has to write the line before it sends the 403.
        ASSERT_GT(lines.size(), before) << c.name;
        EXPECT_THAT(lines.back(), HasSubstr("refused")) << c.name;
    }
    // Goes through all lines since start-up, not only the refusals. The made-up value is on the
    // list too: a wrong guess must not be logged either.
    for (const auto& line : m_log->lines()) {
        for (const auto& hidden : {token, secret, made_up, mini_token})
            EXPECT_THAT(line, Not(HasSubstr(hidden)));
    }

    // The refused mini address was not spent, and what passes every check gets its plain answer.
    EXPECT_THAT(exchange(mini_address), StartsWith("veltra_mini="));
    // A good session turns the refusal into the plain HTTP answer: 405 for a method the server
    // does not offer, 404 for a socket on another path. Without one, the same requests would give
    // 403 and tell nothing about what exists.
    auto put = request({.method = "PUT", .cookie = main_cookie, .origin = origin()});
    EXPECT_EQ(put.result_int(), 405u);
    EXPECT_EQ(put[http::field::allow], "GET");
    EXPECT_EQ(request({.method = "POST", .cookie = main_cookie, .origin = origin()}).result_int(), 405u);
    EXPECT_EQ(request({.target = "/other", .cookie = main_cookie, .origin = origin(), .upgrade = true})
                  .result_int(),
              404u);
    EXPECT_EQ(request({.cookie = main_cookie, .origin = origin()}).result_int(), 200u);
    // Another local server may have set a cookie of the same name; ours still counts.
    EXPECT_EQ(request({.cookie = "veltra_main=" + made_up + "; " + main_cookie}).result_int(), 200u);
}

TEST_F(HeadlessServerTest, SocketAnswersCallsWithOkOrErr) {
    auto socket = open_socket(session_of("main"));
    struct Case {
        std::string sent;
        std::string expected;  // the whole reply, or its start when it ends in "*"
    };
    // The id comes back with its own type, number or text, and missing args reach the command as
    // an empty object, as the second row shows. A broken message that still has a usable id gets
    // an err reply; one without closes the socket, which a later test covers.
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"echo","args":{"a":[1,2]}})", R"({"id":1,"ok":{"a":[1,2]}})"},
        {R"({"cmd":"echo","id":"text id"})", R"({"id":"text id","ok":{}})"},
        {R"({"id":2,"cmd":"fail","args":{}})",
         R"({"id":2,"err":{"code":"invalid_input","message":"bad value"}})"},
        {R"({"id":3,"cmd":"nope","args":{}})", R"({"id":3,"err":"Command nope not found"})"},
        {R"({"id":4,"args":{}})", R"({"id":4,"err":"invalid message: missing field `cmd`"})"},
        {R"({"id":5,"cmd":7})", R"({"id":5,"err":"invalid message: *)"},
        {R"({"id":6,"cmd":"echo","args":[1]})", R"({"id":6,"err":"invalid message: *)"},
        {R"({"id":7,"cmd":"echo","cmd":"fail"})",
         R"({"id":7,"err":"invalid message: duplicate field `cmd`"})"},
        // A key given twice inside an argument reaches the command as that argument's fault.
        {R"({"id":11,"cmd":"unreadable","args":{"p":{"n":1,"n":2},"q":{"n":1}}})",
         R"({"id":11,"ok":{"p":"duplicate field `n`"}})"},
        // Shell operations go to the host's, behind the window's allowances.
        {R"({"id":8,"cmd":"plugin:app|name"})", R"({"id":8,"ok":"main"})"},
        {R"({"id":9,"cmd":"plugin:app|version"})",
         R"({"id":9,"err":"Command plugin:app|version not found"})"},
        {R"({"id":10,"cmd":"plugin:fs|read_file"})",
         R"({"id":10,"err":"Command plugin:fs|read_file not allowed by ACL"})"},
    };
    for (const auto& c : cases) {
        socket->send(c.sent);
        auto reply = socket->read();
        ASSERT_TRUE(reply.has_value()) << c.sent;
        // Only the start is compared in these rows, because the rest is the parser's own wording
        // of the type error.
        if (c.expected.ends_with('*'))
            EXPECT_THAT(*reply, StartsWith(c.expected.substr(0, c.expected.size() - 1))) << c.sent;
        else
            EXPECT_EQ(*reply, c.expected) << c.sent;
    }
}

// A result the command wrote as text goes into the reply as it stands: not read, not escaped
// again, and whole however long it is.
TEST_F(HeadlessServerTest, WrittenResultsAreSentAsTheyStand) {
    auto socket = open_socket(session_of("main"));
    std::string long_list = "[";
    for (int i = 0; i < 20'000; ++i)
        long_list += fmt::format(R"({}{{"pid":{},"name":"n\u00e9 \"{}\""}})", i ? "," : "", i, i);
    long_list += "]";
    ASSERT_GT(long_list.size(), 500'000u);
    const struct {
        Json id;
        std::string text;
    } cases[] = {
        {12, R"([1,{"a":"ü","b":null}])"},
        {"text id", R"({"x":[]})"},
        {13, long_list},
    };
    for (const auto& c : cases) {
        socket->call({{"id", c.id}, {"cmd", "written"}, {"args", {{"text", c.text}}}});
        auto reply = socket->read();
        ASSERT_TRUE(reply.has_value()) << c.id;
        // The expected reply is put together as text, so spacing, key order and escapes count as
        // well as the values.
        EXPECT_EQ(*reply, R"({"id":)" + json::dump_compact(c.id) + R"(,"ok":)" + c.text + "}") << c.id;
    }
}

TEST_F(HeadlessServerTest, SocketClosesOnWhatItCannotAnswer) {
    // One cookie serves all the sockets below: unlike the address, a session can be used again.
    std::string cookie = session_of("main");
    struct Case {
        const char* name;
        std::string sent;
        bool binary;
        websocket::close_code code;
    };
    // The first three have no usable id, so there is nothing to address an err reply to and the
    // socket closes instead. The other two are refused for their frame: the binary one would be a
    // valid call as text, and the last is a single byte over the cap.
    const std::vector<Case> cases = {
        {"not JSON", "{\"id\":1,", false, websocket::close_code::policy_error},
        {"no id", R"({"cmd":"echo"})", false, websocket::close_code::policy_error},
        {"an object as id", R"({"id":{},"cmd":"echo"})", false, websocket::close_code::policy_error},
        {"a binary frame", R"({"id":1,"cmd":"echo"})", true, websocket::close_code::unknown_data},
        {"over the size cap", std::string(HeadlessServer::kMaxMessageBytes + 1, ' '), false,
         websocket::close_code::too_big},
    };
    for (const auto& c : cases) {
        auto socket = open_socket(cookie);
        socket->send(c.sent, c.binary);
        EXPECT_FALSE(socket->read().has_value()) << c.name;
        // An empty read alone could also be a timeout, so the error must say that the server
        // closed the socket properly.
        EXPECT_EQ(socket->error(), websocket::error::closed) << c.name << ": " << socket->error().message();
        EXPECT_EQ(socket->close_code(), c.code) << c.name;
    }
    // None of the refused messages may reach the command handler, not even the binary one that
    // names a real command.
    EXPECT_TRUE(m_commands.calls().empty());

    // A call of exactly the cap is still answered.
    std::string head = R"({"id":1,"cmd":"echo","args":{"s":")", tail = R"("}})";
    // Fills the message to exactly the cap, one byte less than the row refused above, so the two
    // together pin the limit.
    std::string padding(HeadlessServer::kMaxMessageBytes - head.size() - tail.size(), 'x');
    auto socket = open_socket(cookie);
    socket->send(head + padding + tail);
    EXPECT_EQ(socket->read_json(), Json({{"id", 1}, {"ok", {{"s", padding}}}}));
}

TEST_F(HeadlessServerTest, SynchronousCallsRunOnTheLoopInSendOrderWhileAsynchronousOnesReplyLater) {
    auto socket = open_socket(session_of("main"));
    constexpr int kCalls = 200;
    // Sent first but held back by its worker. If dispatching it blocked the loop, none of the
    // echoes behind it would come back.
    socket->call({{"id", 0}, {"cmd", "later"}, {"args", {{"n", 0}}}});
    for (int i = 1; i <= kCalls; ++i)
        socket->call({{"id", i}, {"cmd", "echo"}, {"args", {{"n", i}}}});

    // All 200 calls were sent before the first reply is read, so their order is the server's doing
    // and not forced by waiting for each answer.
    for (int i = 1; i <= kCalls; ++i) {
        Json reply = socket->read_json();
        ASSERT_EQ(reply, Json({{"id", i}, {"ok", {{"n", i}}}}));
    }
    // The slow one comes back from its own thread, after every quick one behind it.
    m_commands.release();
    EXPECT_EQ(socket->read_json(), Json({{"id", 0}, {"ok", {{"n", 0}}}}));

    auto calls = m_commands.calls();
    // 201 calls, recorded in the order sent, so the index into the list is also the value of n.
    ASSERT_EQ(calls.size(), kCalls + 1u);
    for (int i = 0; i <= kCalls; ++i) {
        EXPECT_EQ(calls[i].args, Json({{"n", i}}));
        EXPECT_EQ(calls[i].window, "main");
        // Holds for the slow call too: it is dispatched on the loop thread, and only its reply
        // comes from another one.
        EXPECT_EQ(calls[i].thread, m_loop.get_id());
    }

    std::promise<std::thread::id> posted;
    // The task refers to a local promise. Waiting for its value on the next line keeps the promise
    // alive until the task has set it.
    m_server->post([&] { posted.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(posted.get_future().get(), m_loop.get_id());
}

TEST_F(HeadlessServerTest, EventsReachTheirWindowsAndTheLabelComesFromTheCookie) {
    std::string main_cookie = session_of("main");
    std::string mini_cookie = session_of("mini");
    auto main = open_socket(main_cookie);
    auto mini = open_socket(mini_cookie);
    // A browser holding both cookies names the window it means.
    auto named = open_socket(main_cookie + "; " + mini_cookie, "/ipc?window=mini");
    const std::vector<std::pair<Socket*, std::string>> windows = {
        {main.get(), "main"}, {mini.get(), "mini"}, {named.get(), "mini"}};
    for (const auto& [socket, label] : windows) {
        // Besides checking the label, the round trip shows that the server has taken each socket
        // on before an event is emitted; a finished handshake on the client's side would not prove
        // that.
        socket->call({{"id", 1}, {"cmd", "whoami"}});
        EXPECT_EQ(socket->read_json(), Json({{"id", 1}, {"ok", label}}));
    }

    // Sent in this order, so main's first event shows that it never got mini's.
    m_hub.emit_to("mini", "mini", true);
    m_hub.emit("settings", {{"theme", "dark"}});
    Json to_all = {{"event", "settings"}, {"payload", {{"theme", "dark"}}}};
    EXPECT_EQ(main->read_json(), to_all);
    // The mini window gets both events, in the order they were emitted.
    EXPECT_EQ(mini->read_json(), Json({{"event", "mini"}, {"payload", true}}));
    EXPECT_EQ(mini->read_json(), to_all);
}

TEST_F(HeadlessServerTest, ReplyAfterTheServerIsGoneIsDropped) {
    auto socket = open_socket(session_of("main"));
    socket->call({{"id", 1}, {"cmd", "later"}});
    // Waits until the command has been recorded. Stopping the server earlier could drop the
    // message before it was dispatched, and there would be no late reply to test.
    while (m_commands.calls().empty())
        std::this_thread::sleep_for(1ms);
    // The worker is still holding its reply at this point, so the reply must be callable after the
    // server is destroyed.
    stop_server();
    m_commands.release();  // the reply lands on a server that no longer exists
    // Makes sure the reply has really been called before the socket is read.
    m_commands.join();
    EXPECT_FALSE(socket->read(500ms).has_value());
}

// `depth` arrays inside one another around `inner`.
std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
    // nested_arrays(2, "1") gives [[1]]; without an inner text the innermost array is empty.
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Copying or writing a value recurses per level: a deep message is refused before any of that,
// with its id answered, and the socket goes on serving.
TEST_F(HeadlessServerTest, DeeplyNestedMessagesAreRefusedAndTheSocketGoesOn) {
    auto socket = open_socket(session_of("main"));
    constexpr std::size_t kDeep = 100'000;
    const std::string refusal = "invalid message: nested deeper than 256 levels";
    struct Case {
        const char* name;
        std::string sent;
        Json id;
        std::string refusal;
    };
    // The id stands before the deep part in some rows and after it in another, and must be found
    // in both places. The command get_history is unknown to FakeCommands, so getting the depth
    // error instead of "not found" shows that the message was refused before dispatch.
    const std::vector<Case> cases = {
        {"arrays in an argument",
         R"({"id":9,"cmd":"get_history","args":{"minutes":)" + nested_arrays(kDeep) + "}}", 9, refusal},
        {"objects",
         R"({"id":"o","cmd":"echo","args":)" +
             [&] {
                 std::string text;
                 for (std::size_t i = 0; i < kDeep; ++i)
                     text += R"({"a":)";
                 return text + "1" + std::string(kDeep, '}') + "}";
             }(),
         "o", refusal},
        // A member after a deep first one makes the object's storage grow.
        {"a deep first member before others",
         R"({"args":{"a":)" + nested_arrays(kDeep) + R"(,"b":1},"id":10,"cmd":"echo"})", 10, refusal},
        // Refused for its repeated key; the id is then looked for in the deep rest.
        {"deep with a repeated key",
         R"({"id":11,"id":11,"cmd":"echo","args":{"a":)" + nested_arrays(kDeep) + "}}", 11,
         "invalid message: duplicate field `id`"},
    };
    for (const auto& c : cases) {
        socket->send(c.sent);
        // More patient than the usual five seconds, since the server has to go through messages of
        // 100,000 levels and more.
        auto reply = socket->read(30s);
        ASSERT_TRUE(reply.has_value()) << c.name << ": " << socket->error().message();
        EXPECT_EQ(parse(*reply), Json({{"id", c.id}, {"err", c.refusal}})) << c.name;
        // An ordinary call on the same socket shows that the refusal did not close it. Carrying
        // the row's name, its reply cannot be confused with that of an earlier row.
        socket->call({{"id", 99}, {"cmd", "echo"}, {"args", {{"after", c.name}}}});
        EXPECT_EQ(socket->read_json(), Json({{"id", 99}, {"ok", {{"after", c.name}}}})) << c.name;
    }

    // 256 levels in all are still a message: the call object, its arguments and 254 arrays.
    const std::string deepest = R"({"id":12,"cmd":"echo","args":{"a":)" + nested_arrays(254) + "}}";
    socket->send(deepest);
    // The reply is as deep as the call, with "ok" in the place of "args", so writing it and
    // parsing it here must manage 256 levels as well.
    auto reply = socket->read_json();
    EXPECT_EQ(reply["id"], 12);
    EXPECT_EQ(json::dump_compact(reply["ok"]["a"]), nested_arrays(254));
}

// A raw connection to the server: what it sends, and whether the server closed it.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port) {
        beast::error_code ec;
        m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        // A failed connection is kept as a flag, so the test can report which of its many
        // connections it was.
        m_connected = !ec;
    }
    bool connected() const { return m_connected; }

    // True when the server closed the connection within `timeout`.
    bool closed_by_server(std::chrono::milliseconds timeout) {
        std::array<char, 256> buffer{};
        bool done = false;
        bool closed = false;
        // Nothing is expected to arrive on an idle connection, so the read ends either with the
        // server's close or not at all. Both an orderly end and a reset count as closed; received
        // data does not.
        m_socket.async_read_some(asio::buffer(buffer), [&](beast::error_code ec, std::size_t) {
            done = true;
            closed = ec == asio::error::eof || ec == asio::error::connection_reset;
        });
        // An io_context that has run out of work stays stopped, and run_for() would then return at
        // once without waiting. Each use therefore restarts it.
        m_ioc.restart();
        m_ioc.run_for(timeout);
        if (!done) {
            beast::error_code ignored;
            // After a timeout the read is still pending and its handler refers to local variables.
            // Cancelling and running the context again makes the handler finish before they go
            // away; its error is then neither an end nor a reset, so closed stays false.
            m_socket.cancel(ignored);
            m_ioc.restart();
            m_ioc.run();
        }
        return closed;
    }

    // One GET on this connection, kept alive; the status, 0 when none came in time.
    unsigned get(const std::string& host, const std::string& cookie) {
        http::request<http::string_body> req{http::verb::get, "/app.js", 11};
        req.set(http::field::host, host);
        req.set(http::field::cookie, cookie);
        req.keep_alive(true);
        beast::error_code ec;
        http::write(m_socket, req, ec);
        if (ec)
            return 0;
        http::response<http::string_body> res;
        bool done = false;
        // done is set only by a complete response, so a read that fails gives 0 just as silence
        // does.
        http::async_read(m_socket, m_buffer, res,
                         [&](beast::error_code read_ec, std::size_t) { done = !read_ec; });
        m_ioc.restart();
        m_ioc.run_for(2s);
        return done ? res.result_int() : 0;
    }

  private:
    asio::io_context m_ioc;
    tcp::socket m_socket{m_ioc};
    // Kept between requests, because a read may take in bytes beyond the response it returns, and
    // these belong to the next one.
    beast::flat_buffer m_buffer;
    bool m_connected = false;
};

// Idle connections that never show a session are capped: the oldest are closed to make room,
// while a connection that has shown its session stays however many come after it.
TEST_F(HeadlessServerTest, IdleConnectionsMakeRoomButSessionsStay) {
    const std::string cookie = session_of("main");
    RawConnection page(m_port);
    ASSERT_TRUE(page.connected());
    // Shows the session on this connection and leaves it open. From here on it is idle like the
    // others, and only the cookie it has shown sets it apart.
    ASSERT_EQ(page.get(host(), cookie), 200u);

    std::vector<std::unique_ptr<RawConnection>> idle;
    // Enough connections to go over the cap; they send nothing and so show no session.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    EXPECT_TRUE(idle.front()->closed_by_server(2s)) << "the oldest idle connection is still open";
    // Kept short because a connection that is still open makes this wait last its full time.
    EXPECT_FALSE(idle.back()->closed_by_server(100ms)) << "the newest idle connection was closed";
    // Uses the connection opened before the 200 idle ones: it is older than all of them and still
    // has to answer.
    EXPECT_EQ(page.get(host(), cookie), 200u);
    // A newcomer must get in while the idle connections fill the room, which needs one of them to
    // give way.
    EXPECT_EQ(request({.target = "/app.js", .cookie = cookie}).result_int(), 200u);
}

}  // namespace
}  // namespace veltra::shell
