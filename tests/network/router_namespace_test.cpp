// The router side for real, inside network namespaces this test makes: forwards on a real
// IGD (miniupnpd) over UPnP and over NAT-PMP, checked with its own clients; forwards left by a
// killed run that the next start removes; the connection check's ICMP series to the router.
// Skipped, with the reason, where namespaces cannot be made or miniupnpd is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "network/connection_check.h"
#include "platform/linux/linux_ping.h"
#include "support/bridge_client.h"
#include "support/network_namespaces.h"
#include "support/temp_dir.h"
#include "support/udp_responder.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp so that
// the child gets this process's environment.
extern char** environ;

namespace veltra::network {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

// This has to be a macro, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper. It also declares why_not in the calling scope, so it can
// be used once per scope.
#define MAKE_NAMESPACES(pair)                            \
    std::string why_not;                                 \
    auto pair = test::RouterNamespaces::create(why_not); \
    if (!pair)                                           \
    GTEST_SKIP() << "no network namespaces here: " << why_not

// The connection check needs an adapter with a gateway to know which router to ping. This one
// reports the router's address on the LAN side, whatever the machine really has.
class GatewayOs : public NetworkOs {
  public:
    Result<std::vector<AdapterInfo>> adapters() const override {
        return std::vector<AdapterInfo>{{.id = "a",
                                         .name = "eth0",
                                         .connected = true,
                                         .has_gateway = true,
                                         .gateway = test::kRouterLanAddress}};
    }
    Result<> flush_dns_cache() const override { return {}; }
};

// Answers a STUN binding request with the sender's own address. miniupnpd asks at start: a
// documentation address on its external side is reserved, and only a STUN answer showing
// that nothing filters it lets miniupnpd forward.
std::optional<test::UdpResponder::Bytes> stun_answer(std::span<const std::uint8_t> in,
                                                     const udp::endpoint& from) {
    // A STUN header is 20 bytes long, and a binding request starts with type 0x0001. Anything
    // shorter or of another type gets no answer.
    if (in.size() < 20 || in[0] != 0 || in[1] != 1)
        return std::nullopt;
    const auto address = from.address().to_v4().to_bytes();
    const std::uint16_t port = from.port();
    // Binding success: the request's cookie and transaction, then XOR-MAPPED-ADDRESS.
    test::UdpResponder::Bytes out(in.begin(), in.begin() + 20);
    // The type becomes 0x0101, binding success, and the length 12: a 4-byte attribute header plus
    // 8 bytes of value. The cookie and transaction copied from the request stay as they are, so
    // the client can match the answer.
    out[0] = 0x01, out[1] = 0x01, out[2] = 0, out[3] = 12;
    // Port and address are combined by XOR with the cookie 0x2112A442, the port with its upper
    // half only. Port 3478 is 0x0D96, so its bytes become 0x0D ^ 0x21 = 0x2C and 0x96 ^ 0x12 =
    // 0x84.
    out.insert(out.end(),
               {0x00, 0x20, 0, 8, 0, 1, static_cast<std::uint8_t>((port >> 8) ^ 0x21),
                static_cast<std::uint8_t>((port & 0xFF) ^ 0x12), static_cast<std::uint8_t>(address[0] ^ 0x21),
                static_cast<std::uint8_t>(address[1] ^ 0x12), static_cast<std::uint8_t>(address[2] ^ 0xA4),
                static_cast<std::uint8_t>(address[3] ^ 0x42)});
    return out;
}

// miniupnpd in the router namespace, with the nftables chains it fills and a STUN answer
// from the internet namespace; NAT-PMP always, UPnP when asked.
class Miniupnpd {
  public:
    static constexpr const char* kProgram = "/usr/sbin/miniupnpd";

    // A constructor cannot skip or fail a test, so trouble is kept in m_problem, which
    // START_MINIUPNPD checks. The steps have an order: the STUN answer and the chains must be in
    // place before the daemon starts.
    Miniupnpd(const test::RouterNamespaces& spaces, const std::filesystem::path& folder, bool upnp)
        : m_spaces(spaces), m_log(folder / "miniupnpd.log") {
        {
            // A Linux socket stays in the network namespace it was created in. The thread enters
            // the internet namespace only to open the responder's socket and leaves at the end of
            // this block, while the responder goes on answering there.
            const test::EnterNamespace internet(spaces.internet());
            if (internet.entered())
                m_stun = std::make_unique<test::UdpResponder>(
                    udp::endpoint(asio::ip::make_address_v4(test::kInternetAddress), 3478), stun_answer);
        }
        // The chains miniupnpd fills, shared with the browser tests.
        const std::string rules = std::string(VELTRA_TEST_DATA) + "/network/miniupnpd.nft";
        // The output of nft becomes the problem text. Returning here leaves m_pid at -1, so the
        // destructor has nothing to stop.
        if (spaces.run_in(spaces.router(), fmt::format("nft -f {}", rules), &m_problem) != 0)
            return;
        const auto config = folder / "miniupnpd.conf";
        // The rules are tried from top to bottom: LAN clients may map ports from 1024 up, and
        // everything else is denied. This is why the tests with this daemon use ports such as 4000
        // and 4100 and not 80. The STUN host is the responder started above.
        test::write_text(config, fmt::format("ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=0\n"
                                             "enable_natpmp=yes\nenable_upnp={}\nsecure_mode=yes\n"
                                             "ext_perform_stun=yes\next_stun_host={}\n"
                                             "uuid=3e1f4c2a-8d44-4a5e-9a47-7d2b6c1e0a11\n"
                                             "allow 1024-65535 10.231.0.0/24 1024-65535\n"
                                             "deny 0-65535 0.0.0.0/0 0-65535\n",
                                             upnp ? "yes" : "no", test::kInternetAddress));
        // "ip netns exec" replaces itself with the program, and -d keeps miniupnpd in the
        // foreground, so the spawned process id is the daemon's own.
        std::vector<std::string> args = {"ip",     "netns",
                                         "exec",   spaces.router(),
                                         kProgram, "-d",
                                         "-f",     config.string(),
                                         "-P",     (folder / "miniupnpd.pid").string()};
        // These pointers refer into the strings of args, which must neither change nor go away
        // before the spawn. The null at the end marks the end of the list for the child.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is pointed at the log first, and standard error is then made a copy of
        // it. In the reverse order, errors would still go to the test's own output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // After a failed spawn the process id has no defined value. Setting it to -1 skips the
        // wait below and keeps the destructor from signalling some other process.
        if (posix_spawnp(&m_pid, "ip", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it listens for NAT-PMP, which comes after the STUN answer.
        for (int i = 0; i < 100 && m_pid > 0; ++i) {
            // The log may not exist yet on the first rounds. The loop looks up to 100 times, 100
            // ms apart, so the daemon has about ten seconds.
            if (std::filesystem::exists(m_log) &&
                test::read_text(m_log).find("Listening for NAT-PMP") != std::string::npos)
                return;
            std::this_thread::sleep_for(100ms);
        }
        // Reached when the spawn failed or the time ran out. The log is added because the daemon's
        // own words are gone once the test's folder is deleted.
        m_problem =
            "miniupnpd did not start: " + (std::filesystem::exists(m_log) ? test::read_text(m_log) : "");
    }
    ~Miniupnpd() {
        // The test for a positive id matters: kill with -1 would signal every process this user
        // may signal. Waiting afterwards reaps the child, so the daemon has ended before the
        // folder and the namespaces go.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would hold the same process id, and both destructors would then signal and reap it.
    Miniupnpd(const Miniupnpd&) = delete;
    Miniupnpd& operator=(const Miniupnpd&) = delete;

    // Empty once it runs.
    const std::string& problem() const { return m_problem; }
    std::string log() const { return std::filesystem::exists(m_log) ? test::read_text(m_log) : ""; }

    // What miniupnpd's own UPnP client lists from the client namespace.
    std::string upnp_listing() const {
        // The exit status is not looked at. If upnpc fails, its output lacks the expected line,
        // and the calling test prints that output.
        std::string out;
        m_spaces.run_in(m_spaces.client(), "upnpc -i -l", &out);
        return out;
    }
    // The redirections in the router's nftables chain.
    std::string redirections() const {
        std::string out;
        m_spaces.run_in(m_spaces.router(), "nft list chain inet filter prerouting_miniupnpd", &out);
        return out;
    }

  private:
    // Only a reference is kept, so the namespaces must be created before this object and outlive
    // it.
    const test::RouterNamespaces& m_spaces;
    std::filesystem::path m_log;
    std::unique_ptr<test::UdpResponder> m_stun;
    pid_t m_pid = -1;
    std::string m_problem;
};

#define START_MINIUPNPD(name, spaces, folder, upnp)                              \
    if (!std::filesystem::exists(Miniupnpd::kProgram))                           \
        GTEST_SKIP() << "miniupnpd is not installed (Debian package miniupnpd)"; \
    Miniupnpd name(*spaces, (folder).path(), upnp);                              \
    ASSERT_EQ(name.problem(), "")

// Starts the executable as `veltra` with `env` and connects `client` to its bridge.
#define START_VELTRA(veltra, client, env)                         \
    test::VeltraProcess veltra(VELTRA_EXE, env);                  \
    ASSERT_TRUE(veltra.started());                                \
    auto client##_address = veltra.wait_for_address();            \
    ASSERT_TRUE(client##_address) << veltra.output();             \
    auto client = test::BridgeClient::connect(*client##_address); \
    ASSERT_TRUE(client)

// Each call with the same folder names the same "machine" directory. A second start therefore
// finds what a killed run has stored.
std::map<std::string, std::optional<std::string>> veltra_env(const test::TempDir& dir) {
    return test::headless_env(dir / "machine");
}

// Waits until the activity list holds `title`.
bool activity_shows(test::BridgeClient& client, const std::string& title) {
    // The entry may be written some time after the program is reachable, so the list is asked up
    // to 100 times with 100 ms between the calls.
    for (int i = 0; i < 100; ++i) {
        // The title is searched for in the text of the whole reply, so it may be part of a longer
        // title. The last 20 entries are plenty for a folder that only this test uses.
        if (client.call_ok("activity_list", {{"limit", 20}}).dump().find(title) != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(RouterNamespaceTest, ConnectionCheckSeesTheRouterAndItsSilence) {
    MAKE_NAMESPACES(pair);
    // The pings go out from the thread's current namespace, so the thread has to be on the client
    // side before the check runs.
    const test::EnterNamespace inside(pair->client());
    ASSERT_TRUE(inside.entered());
    const platform::PingOptions options{.count = 5, .interval = 20ms, .timeout = 300ms};
    const platform::LinuxPinger pinger(options);
    // The "internet" target is the router's own outer address. One machine thus answers both
    // series, and the single setting changed below silences both.
    const auto target = asio::ip::make_address_v4(test::kRouterExternalAddress);

    auto answered = connection_check_blocking(GatewayOs(), pinger, target);
    ASSERT_TRUE(answered) << app_error_message(answered.error());
    ASSERT_TRUE(answered->router);
    EXPECT_EQ(answered->router->target, test::kRouterLanAddress);
    EXPECT_EQ(answered->router->sent, 5u);
    EXPECT_EQ(answered->router->loss_percent, 0.0);
    EXPECT_EQ(answered->internet.target, test::kRouterExternalAddress);
    EXPECT_EQ(answered->internet.loss_percent, 0.0);

    // The setting belongs to the router's namespace only; the host goes on answering pings.
    ASSERT_EQ(pair->run_in(pair->router(), "sysctl -qw net.ipv4.icmp_echo_ignore_all=1"), 0);
    const auto started = std::chrono::steady_clock::now();
    auto silent = connection_check_blocking(GatewayOs(), pinger, target);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(silent) << app_error_message(silent.error());
    EXPECT_EQ(silent->router->loss_percent, 100.0);
    EXPECT_EQ(silent->router->received, 0u);
    // With 0 of 5 replies there is no average, and it must be absent: a 0 would read as a perfect
    // connection.
    EXPECT_FALSE(silent->router->average_ms);
    EXPECT_EQ(silent->internet.loss_percent, 100.0);
    // Both series run at once and each ends at its last echo's time-out.
    EXPECT_LT(took, options.interval * options.count + options.timeout + 1500ms);
}

// A NAT-PMP router of the test's own: it keeps the mappings it was asked for, and removes one
// on a request with lifetime 0.
class NatPmpRouter {
  public:
    // "TCP 4000" -> lifetime, for every mapping in place.
    std::map<std::string, std::uint32_t> mappings() const {
        // A copy is returned under the lock, so a test can compare it while answer() goes on
        // changing the table.
        std::lock_guard lock(m_mutex);
        return m_mappings;
    }

  private:
    std::optional<test::UdpResponder::Bytes> answer(std::span<const std::uint8_t> in) {
        // NAT-PMP requests start with version 0 and an operation code. Another version gets no
        // reply at all, as from a router that does not speak the protocol.
        if (in.size() < 2 || in[0] != 0)
            return std::nullopt;
        // The reply's operation is the request's plus 128, so TCP, operation 2, is answered with
        // 130. Then come the result code 0 for success and the router's uptime, given as 1 second.
        test::UdpResponder::Bytes out = {0, static_cast<std::uint8_t>(128 + in[1]), 0, 0, 0, 0, 0, 1};
        // Operation 0 asks for the external address and has no further content, so the request is
        // exactly two bytes long.
        if (in[1] == 0 && in.size() == 2) {
            out.insert(out.end(), {203, 0, 113, 1});
            return out;
        }
        if ((in[1] != 1 && in[1] != 2) || in.size() != 12)
            return std::nullopt;
        // The internal port is in bytes 4 and 5, high byte first. Port 4000 is 0x0FA0, so 15 * 256
        // + 160 = 4000.
        const auto port = static_cast<std::uint16_t>(in[4] << 8 | in[5]);
        const bool remove = in[8] == 0 && in[9] == 0 && in[10] == 0 && in[11] == 0;
        const std::string key = fmt::format("{} {}", in[1] == 2 ? "TCP" : "UDP", port);
        {
            std::lock_guard lock(m_mutex);
            // Erasing a mapping that is not there does nothing, so a repeated removal is answered
            // as a success. Otherwise the four lifetime bytes are joined, high byte first: 0, 0,
            // 1, 44 give 300 seconds.
            if (remove)
                m_mappings.erase(key);
            else
                m_mappings[key] = std::uint32_t{in[8]} << 24 | std::uint32_t{in[9]} << 16 |
                                  std::uint32_t{in[10]} << 8 | in[11];
        }
        // The external port granted is the internal one, whatever the client suggested in bytes 6
        // and 7. The answer to a removal carries 0 there.
        const std::uint8_t external_high = remove ? 0 : in[4], external_low = remove ? 0 : in[5];
        out.insert(out.end(), {in[4], in[5], external_high, external_low, in[8], in[9], in[10], in[11]});
        return out;
    }

    // Mutable, because mappings() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint32_t> m_mappings;
    // Last, so that it stops before the table goes.
    test::UdpResponder m_peer{
        udp::endpoint(asio::ip::make_address_v4(test::kRouterLanAddress), 5351),
        [this](std::span<const std::uint8_t> in, const udp::endpoint&) { return answer(in); }};
};

TEST(RouterNamespaceTest, AForwardLeftByAKilledRunIsRemovedFromANatPmpRouterAtTheNextStart) {
    MAKE_NAMESPACES(pair);
    std::unique_ptr<NatPmpRouter> router;
    {
        // The router must be built while the thread is in the router's namespace, since its socket
        // binds to the LAN address there. The block ends before the thread enters the client side.
        const test::EnterNamespace at_router(pair->router());
        ASSERT_TRUE(at_router.entered());
        router = std::make_unique<NatPmpRouter>();
    }
    // Child processes inherit the namespace of the thread that starts them, so both runs below
    // begin on the client side.
    const test::EnterNamespace inside(pair->client());
    ASSERT_TRUE(inside.entered());
    test::TempDir dir;
    // Both runs get this same environment. With another one, the second run would not find the
    // entry that the first one left behind.
    const auto env = veltra_env(dir);

    std::string opened_id;
    {
        // The inner block ends the first run's process object and client before the next start and
        // frees the name client for the second connection.
        START_VELTRA(veltra, client, env);
        const auto opened =
            client->call_ok("port_open", {{"port", 4000}, {"protocol", "tcp"}, {"minutes", 5}});
        ASSERT_TRUE(opened.is_object()) << veltra.output();
        EXPECT_EQ(opened["method"], "NAT-PMP");
        // Five minutes arrive at the router as a lifetime of 300 seconds.
        EXPECT_EQ(router->mappings(), (std::map<std::string, std::uint32_t>{{"TCP 4000", 300}}));
        // SIGKILL cannot be caught, so the program gets no chance to close its forward on the way
        // out.
        veltra.signal(SIGKILL);
        ASSERT_TRUE(veltra.wait_for_exit());
    }
    // This shows that the leftover is really there. Without it, an empty table at the end could
    // come from the first run.
    EXPECT_EQ(router->mappings().size(), 1u) << "the killed run closed nothing";

    START_VELTRA(again, client, env);
    // The leftover is closed at start; its activity entry says so.
    EXPECT_TRUE(activity_shows(*client, "Closed port 4000 left open by a previous session"))
        << again.output();
    // Checked only after the activity entry has appeared, because the cleanup may still be running
    // when the program becomes reachable.
    EXPECT_TRUE(router->mappings().empty());
    EXPECT_EQ(client->call_ok("ports_list"), json::Json::array());
}

TEST(RouterNamespaceTest, UpnpForwardIsOnTheRealIgdUntilClosed) {
    MAKE_NAMESPACES(spaces);
    test::TempDir dir;
    START_MINIUPNPD(igd, spaces, dir, true);
    // The daemon is started before the thread moves to the client side, and the program after it,
    // so that the program inherits the client's namespace.
    const test::EnterNamespace inside(spaces->client());
    ASSERT_TRUE(inside.entered());
    START_VELTRA(veltra, client, veltra_env(dir));

    const auto status = client->call_ok("ports_status");
    EXPECT_EQ(status["routerFound"], true) << status.dump() << igd.log();
    EXPECT_EQ(status["method"], "UPnP") << veltra.output() << igd.log();
    EXPECT_EQ(status["router"], test::kRouterLanAddress);
    EXPECT_EQ(status["externalIp"], test::kRouterExternalAddress);
    // The router's outer address is a documentation address, so the status must say that it is not
    // public even though forwarding works.
    EXPECT_EQ(status["externalPublic"], false);

    const auto opened = client->call_ok("port_open", {{"port", 4000}, {"protocol", "both"}, {"minutes", 5}});
    ASSERT_TRUE(opened.is_object()) << veltra.output() << igd.log();
    EXPECT_EQ(opened["method"], "UPnP");
    std::string listing = igd.upnp_listing();
    // miniupnpd's own client confirms the mapping, so the test does not rest on the program's
    // word. The double space comes from upnpc, which pads the port to five characters; a
    // five-digit port would need another text.
    EXPECT_NE(listing.find("TCP  4000->10.231.0.2:4000  'Veltra 4000'"), std::string::npos) << listing;
    EXPECT_NE(listing.find("UDP  4000->10.231.0.2:4000  'Veltra 4000'"), std::string::npos) << listing;

    EXPECT_EQ(client->call_ok("port_close", {{"id", opened["id"]}}), json::Json(nullptr));
    listing = igd.upnp_listing();
    // The search is for the description, which both mappings share, so one miss shows that TCP and
    // UDP are both gone.
    EXPECT_EQ(listing.find("Veltra 4000"), std::string::npos) << listing;
    EXPECT_EQ(client->call_ok("ports_list"), json::Json::array());
}

TEST(RouterNamespaceTest, NatPmpForwardIsOnTheRealRouterUntilClosed) {
    MAKE_NAMESPACES(spaces);
    test::TempDir dir;
    // UPnP is switched off in the daemon, which leaves NAT-PMP as the only way to open the port.
    START_MINIUPNPD(router, spaces, dir, false);
    // miniupnpd's own NAT-PMP client sees the same router.
    std::string natpmpc;
    spaces->run_in(spaces->client(), fmt::format("natpmpc -g {}", test::kRouterLanAddress), &natpmpc);
    // This is an assertion, not an expectation: if the daemon does not answer its own client,
    // nothing below can tell whether the program works.
    ASSERT_NE(natpmpc.find(fmt::format("Public IP address : {}", test::kRouterExternalAddress)),
              std::string::npos)
        << natpmpc;

    const test::EnterNamespace inside(spaces->client());
    ASSERT_TRUE(inside.entered());
    START_VELTRA(veltra, client, veltra_env(dir));

    const auto opened = client->call_ok("port_open", {{"port", 4100}, {"protocol", "udp"}, {"minutes", 5}});
    ASSERT_TRUE(opened.is_object()) << veltra.output() << router.log();
    EXPECT_EQ(opened["method"], "NAT-PMP");
    EXPECT_EQ(opened["externalPort"], 4100);
    // With UPnP off there is no listing to ask for, so the proof is the redirection in the
    // router's nftables chain, which must point at the client's address and port.
    EXPECT_NE(router.redirections().find("dport 4100 dnat ip to 10.231.0.2:4100"), std::string::npos)
        << router.redirections();

    EXPECT_EQ(client->call_ok("port_close", {{"id", opened["id"]}}), json::Json(nullptr));
    // After the close the rule itself must be gone, not merely the entry in the program's list.
    EXPECT_EQ(router.redirections().find("dport 4100"), std::string::npos) << router.redirections();
}

TEST(RouterNamespaceTest, AForwardLeftByAKilledRunIsRemovedFromTheRealIgdAtTheNextStart) {
    MAKE_NAMESPACES(spaces);
    test::TempDir dir;
    START_MINIUPNPD(igd, spaces, dir, true);
    const test::EnterNamespace inside(spaces->client());
    ASSERT_TRUE(inside.entered());
    {
        // Killing the program inside this block leaves the mapping on the daemon, which keeps
        // running between the two starts.
        START_VELTRA(veltra, client, veltra_env(dir));
        const auto opened =
            client->call_ok("port_open", {{"port", 4200}, {"protocol", "tcp"}, {"minutes", 5}});
        ASSERT_TRUE(opened.is_object()) << veltra.output() << igd.log();
        veltra.signal(SIGKILL);
        ASSERT_TRUE(veltra.wait_for_exit());
    }
    std::string listing = igd.upnp_listing();
    // The forward must have outlived the killed run; if it had not, finding it absent at the end
    // would prove nothing.
    ASSERT_NE(listing.find("'Veltra 4200'"), std::string::npos) << listing;

    START_VELTRA(again, client, veltra_env(dir));
    // Waiting for this entry comes before the second listing, since the entry tells that the
    // removal at start has been done.
    EXPECT_TRUE(activity_shows(*client, "Closed port 4200 left open by a previous session"))
        << again.output();
    listing = igd.upnp_listing();
    EXPECT_EQ(listing.find("Veltra 4200"), std::string::npos) << listing;
}

}  // namespace
}  // namespace veltra::network
