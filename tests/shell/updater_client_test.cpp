// The updater client against a loopback HTTP server of the test's own, with a key pair the
// test makes. The texts are checked through the page's own mapping of update errors, since
// that mapping is what the user sees.

#include "shell/updater_client.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "shell/shell_operations.h"
#include "support/temp_dir.h"

namespace veltra::shell {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// --- a loopback HTTP server -------------------------------------------------------------------

// Answers each request with the raw bytes routed to its path, then closes the connection
// (which is also how a cut-short download is made). A route that hangs never answers.
class LoopbackHttp {
  public:
    struct Route {
        std::string raw;
        bool hang = false;
    };

    LoopbackHttp() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~LoopbackHttp() {
        m_io.stop();
        m_thread.join();
    }

    void route(const std::string& path, Route route) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", m_acceptor.local_endpoint().port(), path);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    struct Session {
        explicit Session(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        asio::streambuf request;
        std::string answer;
    };

    void accept() {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            auto session = std::make_shared<Session>(std::move(socket));
            asio::async_read_until(session->socket, session->request, "\r\n\r\n",
                                   [this, session](boost::system::error_code read_error, std::size_t) {
                                       if (!read_error)
                                           answer(session);
                                   });
            accept();
        });
    }
    void answer(const std::shared_ptr<Session>& session) {
        std::istream in(&session->request);
        std::string method, path;
        in >> method >> path;
        Route route{.raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(path);
            if (auto it = m_routes.find(path); it != m_routes.end())
                route = it->second;
            if (route.hang) {
                m_hanging.push_back(session);
                return;
            }
        }
        session->answer = std::move(route.raw);
        asio::async_write(session->socket, asio::buffer(session->answer),
                          [session](boost::system::error_code, std::size_t) {
                              boost::system::error_code ignored;
                              session->socket.shutdown(tcp::socket::shutdown_both, ignored);
                              session->socket.close(ignored);
                          });
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<std::string> m_requests;
    std::vector<std::shared_ptr<Session>> m_hanging;
};

std::string http_answer(std::string_view body, std::string_view status = "200 OK") {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                       body.size(), body);
}

// --- keys and signatures ----------------------------------------------------------------------

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string as_text(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

struct KeyPair {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    // Base64 of the key file, as the build configures it.
    std::string pubkey() const {
        const std::string line =
            "Ed" + as_text(id.data(), id.size()) + as_text(public_key.data(), public_key.size());
        return base64(fmt::format("untrusted comment: test key\n{}\n", base64(line)));
    }
};

KeyPair make_key(unsigned char id_byte) {
    EXPECT_GE(sodium_init(), 0);
    KeyPair key;
    key.id.fill(id_byte);
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
}

std::array<unsigned char, crypto_sign_BYTES> sign_bytes(const KeyPair& key, std::string_view message) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.secret_key.data());
    return sig;
}

struct SignOptions {
    bool prehashed = true;
    std::string trusted = "timestamp:1767225600\tfile:veltra";
    // The trusted comment shown differs from the one that was signed.
    std::optional<std::string> shown_trusted;
};

// Base64 of the signature file, as the manifest carries it.
std::string sign(const KeyPair& key, std::string_view package, const SignOptions& o = {}) {
    std::string message(package);
    if (o.prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr,
                           0);
        message = as_text(digest.data(), digest.size());
    }
    const auto sig = sign_bytes(key, message);
    const std::string sig_text = as_text(sig.data(), sig.size());
    const auto global = sign_bytes(key, sig_text + o.trusted);
    const std::string line = (o.prehashed ? "ED" : "Ed") + as_text(key.id.data(), key.id.size()) + sig_text;
    return base64(fmt::format("untrusted comment: signature from the test key\n{}\ntrusted comment: {}\n{}\n",
                              base64(line), o.shown_trusted.value_or(o.trusted),
                              base64(as_text(global.data(), global.size()))));
}

// --- what the page shows ----------------------------------------------------------------------

enum class Shown { NotConfigured, Signature, NoRelease, Unreachable, AsIs };

// The page's mapping of update errors: the first rule whose words occur, in any letter case.
Shown page_shows(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    if (has("endpoint") && (has("empty") || has("no") || has("configured")))
        return Shown::NotConfigured;
    if (has("signature"))
        return Shown::Signature;
    if (has("valid release json"))
        return Shown::NoRelease;
    for (auto word : {"network", "dns", "connect", "timed out", "offline", "request"})
        if (has(word))
            return Shown::Unreachable;
    return Shown::AsIs;
}

// --- the fixture ------------------------------------------------------------------------------

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_text(exe, "old program");
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    UpdaterOptions options() const {
        return UpdaterOptions{
            .endpoints = {http.url("/updates/latest.json")},
            .pubkey = key.pubkey(),
            .current_version = "1.2.3",
            .target = "linux-x86_64",
            .executable = exe,
            .protocols = "http",
        };
    }
    std::string manifest(std::string_view version, std::string_view signature) const {
        return fmt::format(
            R"({{"version":"{}","date":"2026-01-02T03:04:05Z","notes":"Faster start","packages":{{"windows-x86_64":{{"url":"x","signature":"y"}},"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
            version, http.url("/veltra-1.3.0"), signature);
    }
    void publish(std::string_view package, std::string_view signature, std::optional<std::string> raw = {}) {
        http.route("/updates/latest.json", {http_answer(manifest("1.3.0", signature))});
        http.route("/veltra-1.3.0", {raw.value_or(http_answer(package))});
    }
    void expect_untouched() const {
        EXPECT_EQ(test::read_text(exe), "old program");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"veltra"}) << "no temporary file is left";
    }

    test::TempDir dir;
    fs::path exe = dir / "veltra";
    LoopbackHttp http;
    KeyPair key = make_key(0x11);
};

TEST_F(UpdaterTest, ASignedPackageReplacesTheExecutable) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        test::write_text(exe, "old program");
        const std::string package(200'000, prehashed ? 'n' : 'm');
        publish(package, sign(key, package, {.prehashed = prehashed}));
        UpdaterClient client(options());

        auto offer = client.check();
        ASSERT_TRUE(offer) << offer.error().detail();
        ASSERT_TRUE(*offer);
        EXPECT_EQ((*offer)->version, "1.3.0");
        EXPECT_EQ((*offer)->current_version, "1.2.3");
        EXPECT_EQ((*offer)->date, "2026-01-02T03:04:05Z");
        EXPECT_EQ((*offer)->body, "Faster start");
        EXPECT_EQ(
            update_offer_json(**offer).dump(),
            fmt::format(
                R"({{"version":"1.3.0","currentVersion":"1.2.3","date":"2026-01-02T03:04:05Z","body":"Faster start","handle":{}}})",
                (*offer)->handle));

        std::vector<DownloadEvent> events;
        ASSERT_TRUE(client.download((*offer)->handle, [&](const DownloadEvent& e) { events.push_back(e); }));
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events.front().content_length, package.size());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
            sum += events[i].chunk_length;
        }
        EXPECT_EQ(sum, package.size());
        EXPECT_EQ(test::read_text(exe), "old program") << "nothing is written before install";

        ASSERT_TRUE(client.install((*offer)->handle));
        EXPECT_EQ(test::read_text(exe), package);
#ifndef _WIN32
        // Windows files carry no such modes.
        EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
#endif
        // Nor is the program that was moved aside left behind (it did not run).
        EXPECT_EQ(dir.names(), std::vector<std::string>{"veltra"});
    }
}

TEST_F(UpdaterTest, ARefusedPackageReplacesNothing) {
    const std::string package = "new program, signed";
    const KeyPair other = make_key(0x22);
    const KeyPair same_id = make_key(0x11);
    const std::string half = package.substr(0, package.size() / 2);
    struct Case {
        const char* name;
        std::string signature;
        std::optional<std::string> raw;  // the package answer, when not the whole package
        bool download_fails;
        bool download_first = true;
        Shown shown;
    };
    const std::vector<Case> cases{
        {"signature of other bytes", sign(key, "another program"), {}, false, true, Shown::Signature},
        {"signed with another key", sign(other, package), {}, false, true, Shown::Signature},
        {"another key under the same key id", sign(same_id, package), {}, false, true, Shown::Signature},
        {"trusted comment changed after signing",
         sign(key, package, {.shown_trusted = "file:other"}),
         {},
         false,
         true,
         Shown::Signature},
        {"signature not Base64", "%%%", {}, false, true, Shown::Signature},
        {"download cut short of its announced length", sign(key, package),
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", package.size(),
                     half),
         true, true, Shown::Unreachable},
        {"download cut short without a length", sign(key, package),
         fmt::format("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{}", half), false, true, Shown::Signature},
        {"package gone from the server", sign(key, package), http_answer("", "404 Not Found"), true, true,
         Shown::Unreachable},
        {"install before any download", sign(key, package), {}, false, false, Shown::AsIs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(package, c.signature, c.raw);
        UpdaterClient client(options());
        auto offer = client.check();
        ASSERT_TRUE(offer && *offer);
        const auto handle = (*offer)->handle;
        std::string error;
        if (c.download_first) {
            auto downloaded = client.download(handle, [](const DownloadEvent&) {});
            ASSERT_EQ(!downloaded, c.download_fails);
            if (!downloaded)
                error = downloaded.error().detail();
        }
        if (error.empty()) {
            auto installed = client.install(handle);
            ASSERT_FALSE(installed);
            error = installed.error().detail();
        }
        EXPECT_EQ(page_shows(error), c.shown) << error;
        expect_untouched();
    }
}

TEST_F(UpdaterTest, CheckFailuresGiveTheTextsThePageMaps) {
    struct Case {
        const char* name;
        std::optional<LoopbackHttp::Route> answer;  // none: no endpoint configured
        std::string endpoint = "/updates/latest.json";
        Shown shown;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {"no endpoint", std::nullopt, "", Shown::NotConfigured, std::string(kNoEndpointsText)},
        {"not found", LoopbackHttp::Route{http_answer("", "404 Not Found")}, "/updates/latest.json",
         Shown::NotConfigured, std::string(kBadStatusText)},
        {"not JSON", LoopbackHttp::Route{http_answer("<html>")}, "/updates/latest.json", Shown::NoRelease,
         std::string(kBadManifestText)},
        {"no version", LoopbackHttp::Route{http_answer(R"({"packages":{}})")}, "/updates/latest.json",
         Shown::NoRelease, std::string(kBadManifestText)},
        {"version that is not one", LoopbackHttp::Route{http_answer(R"({"version":"soon","packages":{}})")},
         "/updates/latest.json", Shown::NoRelease, std::string(kBadManifestText)},
        {"date that is not one",
         LoopbackHttp::Route{http_answer(R"({"version":"2.0.0","date":"today","packages":{}})")},
         "/updates/latest.json", Shown::NoRelease, std::string(kBadManifestText)},
        {"package without url",
         LoopbackHttp::Route{
             http_answer(R"({"version":"2.0.0","packages":{"linux-x86_64":{"signature":"x"}}})")},
         "/updates/latest.json", Shown::NoRelease, std::string(kBadManifestText)},
        {"no package for this system",
         LoopbackHttp::Route{
             http_answer(R"({"version":"2.0.0","packages":{"windows-x86_64":{"url":"u","signature":"s"}}})")},
         "/updates/latest.json", Shown::AsIs, "the release 2.0.0 has no package for linux-x86_64"},
        {"server that never answers", LoopbackHttp::Route{.raw = "", .hang = true}, "/updates/latest.json",
         Shown::Unreachable, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        if (c.answer) {
            http.route(c.endpoint, *c.answer);
        } else {
            o.endpoints.clear();
        }
        UpdaterClient client(o);
        auto offer = client.check(500ms);
        ASSERT_FALSE(offer);
        EXPECT_EQ(page_shows(offer.error().detail()), c.shown) << offer.error().detail();
        if (c.text) {
            EXPECT_EQ(offer.error().detail(), *c.text);
        }
        expect_untouched();
    }
}

TEST_F(UpdaterTest, AnUnreachableServerIsANetworkError) {
    // A port that was just free and is closed again.
    std::uint16_t port = 0;
    {
        asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    auto o = options();
    o.endpoints = {fmt::format("http://127.0.0.1:{}/updates/latest.json", port)};
    UpdaterClient client(o);
    auto offer = client.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(page_shows(offer.error().detail()), Shown::Unreachable) << offer.error().detail();
}

TEST_F(UpdaterTest, NoNewerReleaseIsUpToDate) {
    for (const char* version : {"1.2.3", "1.2.2", "v1.0.0", "1.2.3-rc.1"}) {
        SCOPED_TRACE(version);
        http.route("/updates/latest.json", {http_answer(manifest(version, "unused"))});
        auto offer = UpdaterClient(options()).check();
        ASSERT_TRUE(offer) << offer.error().detail();
        EXPECT_FALSE(*offer);
    }
    http.route("/updates/latest.json", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"});
    auto offer = UpdaterClient(options()).check();
    ASSERT_TRUE(offer) << offer.error().detail();
    EXPECT_FALSE(*offer) << "204: no release";
}

TEST_F(UpdaterTest, TheReleaseClientSpeaksOnlyHttps) {
    http.route("/updates/latest.json", {http_answer(manifest("1.3.0", "x"))});
    auto o = options();
    o.protocols = UpdaterOptions{}.protocols;
    auto offer = UpdaterClient(o).check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(page_shows(offer.error().detail()), Shown::Unreachable) << offer.error().detail();
    EXPECT_TRUE(http.requests().empty()) << "nothing was sent over plain HTTP";
}

// --- the updater group of the shell's operations ---------------------------------------------

class NoCommands final : public CommandHandler {
  public:
    bool dispatch_command(Invocation&) override { return false; }
};

// Routes one message of the main window and waits for its answer from the work thread.
json::Json call_operation(ShellOperations& shell, std::string_view message) {
    NoCommands commands;
    auto answer = std::make_shared<std::promise<json::Json>>();
    auto got = answer->get_future();
    route_page_message("main", message, commands, shell,
                       [answer](CommandReply reply) { answer->set_value(page_reply(reply)); });
    if (got.wait_for(10s) != std::future_status::ready)
        return "no answer";
    return got.get();
}

TEST(ShellOperations, UpdaterCallsAnswerFromTheClientOrRefuseTheirArguments) {
    using json::Json;
    auto events = std::make_shared<EventHub>();
    HostOperations shell(std::make_shared<UpdaterClient>(UpdaterOptions{.current_version = "1.0.0"}), events, {});
    struct Case {
        const char* message;
        Json reply;
    };
    const std::vector<Case> cases{
        {R"({"cmd":"plugin:updater|check","args":{"timeout":1000}})",
         {{"err", "Updater does not have any endpoints set."}}},
        {R"({"cmd":"plugin:updater|download"})", {{"err", "invalid args for download: missing field `handle`"}}},
        {R"({"cmd":"plugin:updater|install","args":{"handle":-1}})", {{"err", "invalid args for install: *"}}},
        {R"({"cmd":"plugin:updater|download_and_install","args":{"handle":7}})",
         {{"err", "no such update; check for updates again"}}},
    };
    for (const auto& c : cases) {
        Json got = call_operation(shell, c.message);
        const std::string want = c.reply.begin()->get<std::string>();
        if (want.ends_with('*') && got.contains("err") && got["err"].is_string())
            EXPECT_TRUE(got["err"].get<std::string>().starts_with(want.substr(0, want.size() - 1))) << got;
        else
            EXPECT_EQ(got, c.reply) << c.message;
    }
}

TEST(UpdateVersions, CompareAsSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const std::vector<Case> cases{
        {"1.3.0", "1.2.3", 1},
        {"1.2.3", "1.2.3", 0},
        {"1.2.10", "1.2.9", 1},
        {"1.3.0-beta.1", "1.3.0", -1},
        {"1.3.0-beta.2", "1.3.0-beta.11", -1},
        {"1.3.0-alpha", "1.3.0-1", 1},
        {"1.3.0-alpha", "1.3.0-alpha.1", -1},
        {"v1.2.4", "1.2.3", 1},
        {"1.2.3+build.7", "1.2.3", 0},
        {"1.2", "1.2.3", std::nullopt},
        {"1.2.x", "1.2.3", std::nullopt},
        {"1.2.3-", "1.2.3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace veltra::shell
