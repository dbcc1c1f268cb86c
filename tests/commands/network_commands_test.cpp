// The DNS and adapter commands end to end: the real interfaces, changes made by the real
// elevated helper process on the emulated machine, and a benchmark against loopback only.

#include <future>

#include <gtest/gtest.h>

#include "commands/network.h"
#include "support/command_fixture.h"
#include "support/dns_responder.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

// Runs the DNS commands through the dispatcher and checks their replies against what ends up on
// disk: the backup file, the emulated machine's state and the activity log. Each test calls
// start() itself before its first command, because the benchmark options are fixed when the
// services are built. Changes go to a helper process that is pointed at the same machine directory
// the fixture reads. Tests that need real adapters skip when the computer has too few.
class NetworkCommandsTest : public test::CommandFixture {
  protected:
    // The default passes an explicitly empty target list, so a test that does not care about the
    // benchmark names no server to query.
    void start(network::DnsBenchmarkOptions benchmark = {
                   .targets = std::vector<network::BenchmarkTarget>{}}) {
        sys::ElevatedRunnerOptions helper{.executable = VELTRA_EXE};
        // The helper is a separate process and learns from this variable which machine directory
        // to work on. It must be set before the options are moved into the runner.
        helper.environment["VELTRA_MACHINE"] = (dir / "machine").string();
        build(
            [](Dispatcher& d) { return register_network_commands(d); },
            {.elevated = std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated", std::move(helper)),
             .dns_benchmark = std::move(benchmark)});
        // Has to exist before the first elevated command. An existing directory is not an error.
        fs::create_directories(dir / "data" / "elevated");
    }

    Json backups() const {
        // Reads the file anew each time, so the checks see what was written to disk rather than a
        // value held in memory.
        return json::parse_strict(test::read_text(dir / "data" / "dns-backups.json")).value();
    }
};

TEST_F(NetworkCommandsTest, SetAndRestoreThroughTheElevatedHelper) {
    start();
    const Json adapters = call_ok("network_adapters");
    if (adapters.empty())
        GTEST_SKIP() << "this machine has no network interface besides loopback";
    EXPECT_EQ(test::keys_of(adapters[0]),
              (std::vector<std::string>{"id", "name", "description", "connected", "hasGateway", "gateway",
                                        "dnsServers", "staticIpv4", "staticIpv6", "provider", "hasBackup"}));
    const std::string id = adapters[0]["id"];
    const std::string name = adapters[0]["name"];
    EXPECT_EQ(adapters[0]["provider"], "automatic");
    EXPECT_EQ(adapters[0]["dnsServers"], Json::array({"127.0.0.53"}));

    const Json set = call_ok("dns_set", {{"adapter", id}, {"provider", "quad9"}});
    EXPECT_EQ(set["provider"], "quad9");
    EXPECT_EQ(set["staticIpv4"], Json::array({"9.9.9.9", "149.112.112.112"}));
    EXPECT_EQ(set["staticIpv6"], Json::array({"2620:fe::fe", "2620:fe::9"}));
    EXPECT_EQ(set["dnsServers"][0], "9.9.9.9");
    EXPECT_EQ(set["hasBackup"], true);
    // The backup is keyed by adapter id. Empty lists for both families record that the adapter had
    // no static servers, which is what restoring to automatic needs.
    const Json original = {{id, {{"ipv4", Json::array()}, {"ipv6", Json::array()}}}};
    EXPECT_EQ(backups(), original);

    // A second change keeps the first backup.
    EXPECT_EQ(call_ok("dns_set", {{"adapter", id}, {"provider", "cloudflare"}})["provider"], "cloudflare");
    // If the second change saved its own starting point, the file would now hold the Quad9
    // addresses and the restore below could not return to automatic.
    EXPECT_EQ(backups(), original);

    const Json restored = call_ok("dns_restore", {{"adapter", id}});
    EXPECT_EQ(restored["provider"], "automatic");
    EXPECT_EQ(restored["staticIpv4"], Json::array());
    EXPECT_EQ(restored["hasBackup"], false);
    // Restoring also removes the adapter's entry, leaving an empty object in the file; hasBackup
    // turns false with it.
    EXPECT_EQ(backups(), Json::object());

    std::vector<std::string> titles;
    for (const auto& e : activity())
        titles.push_back(e.title);
    // Oldest first, one entry per change. The titles use the provider's display name, "Quad9",
    // where the command took the id "quad9".
    EXPECT_EQ(titles,
              (std::vector<std::string>{"DNS on " + name + ": Quad9", "DNS on " + name + ": Cloudflare",
                                        "Restored original DNS on " + name}));
}

TEST_F(NetworkCommandsTest, TwoConcurrentChangesKeepBothBackups) {
    start();
    const Json adapters = call_ok("network_adapters");
    if (adapters.size() < 2)
        GTEST_SKIP() << "needs two network interfaces besides loopback";
    std::vector<std::future<shell::CommandReply>> replies;
    for (int i = 0; i < 2; ++i) {
        // The reply may arrive after this loop pass has ended, so the callback shares ownership of
        // the promise.
        auto answer = std::make_shared<std::promise<shell::CommandReply>>();
        replies.push_back(answer->get_future());
        shell::Invocation invocation{.window = "main",
                                     .command = "dns_set",
                                     .args = {{"adapter", adapters[i]["id"]}, {"provider", "adguard"}}};
        invocation.reply = [answer](shell::CommandReply reply) { answer->set_value(std::move(reply)); };
        // Dispatched directly because call_ok waits for its reply, which would run the two changes
        // one after the other.
        ASSERT_TRUE(dispatcher->dispatch_command(invocation));
    }
    for (auto& reply : replies) {
        // The limit turns a lost reply into a failure; get() alone would block forever.
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
        const auto got = reply.get();
        EXPECT_TRUE(got.ok) << got.body.dump();
    }
    const Json stored = backups();
    // Both changes update the same file. If one overwrote the other's update, a single entry would
    // be left.
    EXPECT_EQ(stored.size(), 2u) << stored.dump();
    EXPECT_TRUE(stored.contains(adapters[0]["id"].get<std::string>()));
    EXPECT_TRUE(stored.contains(adapters[1]["id"].get<std::string>()));
}

TEST_F(NetworkCommandsTest, BenchmarkAnswersLoopbackServersFastestFirst) {
    // Port 0 lets the system pick a free port. The second responder takes the same number on
    // another loopback address, since the benchmark uses one port for all its targets; the slow
    // one must therefore be created first.
    test::DnsResponder slow("127.0.0.71", 0, [](std::size_t) { return std::vector<test::DnsReply>{{40ms}}; });
    test::DnsResponder fast("127.0.0.72", slow.port(),
                            [](std::size_t) { return std::vector<test::DnsReply>{{1ms}}; });
    // The slow server is listed first, so finding it second in the reply proves the sorting. Its
    // 40 ms delay stays well below the 300 ms timeout.
    start({.port = slow.port(),
           .timeout = 300ms,
           .targets = std::vector<network::BenchmarkTarget>{{"slow", "127.0.0.71"}, {"fast", "127.0.0.72"}}});

    // A null adapter adds no resolver, leaving just the two configured targets.
    const Json plain = call_ok("dns_benchmark", {{"adapter", nullptr}});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(test::keys_of(plain[0]),
              (std::vector<std::string>{"provider", "server", "medianMs", "answered", "sent"}));
    EXPECT_EQ(plain[0]["provider"], "fast");
    EXPECT_EQ(plain[1]["provider"], "slow");
    EXPECT_EQ(plain[1]["answered"], 5);

    // With an automatic adapter its resolver (127.0.0.53, where nobody listens on this port)
    // comes first and, never answering, sorts last.
    const Json adapters = call_ok("network_adapters");
    if (adapters.empty())
        GTEST_SKIP() << "this machine has no network interface besides loopback";
    const Json with_adapter = call_ok("dns_benchmark", {{"adapter", adapters[0]["id"]}});
    ASSERT_EQ(with_adapter.size(), 3u);
    EXPECT_EQ(with_adapter[2]["provider"], "automatic");
    EXPECT_EQ(with_adapter[2]["server"], "127.0.0.53");
    // Without any answer there is no median, and null cannot be mistaken for a very fast time as 0
    // could.
    EXPECT_EQ(with_adapter[2]["medianMs"], nullptr);
}

TEST_F(NetworkCommandsTest, ProvidersAndCacheFlush) {
    start();
    const Json list = call_ok("dns_providers");
    EXPECT_EQ(list["mostSecure"], "quad9");
    // A fixed count: adding or removing a provider means changing this number too.
    ASSERT_EQ(list["providers"].size(), 6u);
    EXPECT_EQ(test::keys_of(list["providers"][0]),
              (std::vector<std::string>{"id", "name", "ipv4", "ipv6", "summary", "blocksMalware", "blocksAds",
                                        "dnssec"}));

    EXPECT_EQ(call_ok("dns_flush_cache"), nullptr);
    const auto state = json::parse_strict(machine_bytes()).value();
    // Read from the emulated machine's stored state, this shows that the flush reached it exactly
    // once, which the null reply alone would not tell.
    EXPECT_EQ(state["dns"]["cache"]["flushes"], 1);
    const auto entries = activity();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "DNS cache cleared");
}

}  // namespace
}  // namespace veltra::commands
