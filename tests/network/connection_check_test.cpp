// The connection check's figures and its two series.

#include "network/connection_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace veltra::network {
namespace {

using namespace std::chrono_literals;

// A negative time becomes a default PingReply, which counts as sent but not received. The cast to
// unsigned is reached only by times of zero or more.
std::vector<PingReply> replies(std::initializer_list<int> times) {  // -1 is a lost echo
    std::vector<PingReply> out;
    for (int t : times)
        out.push_back(t < 0 ? PingReply{} : PingReply{true, static_cast<std::uint32_t>(t)});
    return out;
}

TEST(PingStatsTest, Figures) {
    std::vector<PingReply> steady = replies({10, 12, 11});
    // Padding with 11 makes the sum 10 + 12 + 18 * 11 = 220, so the average over 20 is 11.
    // Neighbouring replies differ by 2, then 1, then 0, which gives a jitter of 3 over 19 pairs.
    steady.resize(20, PingReply{true, 11});
    EXPECT_EQ(json::dump_compact(json::to_json(ping_stats("x", steady))),
              json::dump_compact(json::Json{{"target", "x"},
                                            {"sent", 20},
                                            {"received", 20},
                                            {"lossPercent", 0.0},
                                            {"averageMs", 11.0},
                                            {"minMs", 10},
                                            {"maxMs", 12},
                                            {"jitterMs", 3.0 / 19}}));
    std::vector<PingReply> five = replies({5, 5, 5, 5, 5});
    // The 15 added replies are default ones and so lost: 15 of 20 is 75 percent.
    five.resize(20);
    EXPECT_EQ(ping_stats("x", five).loss_percent, 75.0);
    EXPECT_EQ(json::dump_compact(json::to_json(ping_stats("x", replies({-1, -1})))),
              R"({"target":"x","sent":2,"received":0,"lossPercent":100.0,"averageMs":null,"minMs":null,)"
              R"("maxMs":null,"jitterMs":null})");
    // One answer is enough for an average and a minimum, but jitter needs a pair of answers and
    // stays empty.
    const auto one = ping_stats("x", replies({-1, 7, -1}));
    EXPECT_EQ(one.average_ms, 7.0);
    EXPECT_EQ(one.min_ms, 7u);
    EXPECT_FALSE(one.jitter_ms);
    // A lost echo between two answered ones does not break the pair.
    EXPECT_EQ(ping_stats("x", replies({10, -1, 14})).jitter_ms, 4.0);
}

class FakeOs : public NetworkOs {
  public:
    // Public so that a test can change the adapters between two checks.
    std::vector<AdapterInfo> list;
    Result<std::vector<AdapterInfo>> adapters() const override { return list; }
    Result<> flush_dns_cache() const override { return {}; }
};

// Each series takes 200 ms; the router's fails when asked.
class SlowPinger : public Pinger {
  public:
    bool router_fails = false;
    // Calls for the two series overlap, so this may only read members; router_fails is set between
    // checks, never during one.
    Result<std::vector<PingReply>> icmp_ping(Ipv4 target) const override {
        std::this_thread::sleep_for(200ms);
        if (router_fails && target.to_string() == "203.0.113.1")
            return fail(AppError::requires_admin("no ICMP"));
        return replies({1, 2});
    }
};

TEST(ConnectionCheckTest, RunsBothSeriesAtOnce) {
    FakeOs os;
    os.list = {{.id = "a", .connected = true, .has_gateway = true, .gateway = "203.0.113.1"}};
    SlowPinger pinger;
    const auto internet = boost::asio::ip::make_address_v4("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    auto check = connection_check_blocking(os, pinger, internet);
    // Two sleeps of 200 ms in a row take at least 400 ms, so staying under 390 ms shows that they
    // overlapped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 390ms);
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->router);
    EXPECT_EQ(check->router->target, "203.0.113.1");
    EXPECT_EQ(check->internet.target, "127.0.0.1");

    // A failing router series fails the whole check and passes on its error kind, even though the
    // internet series has answered.
    pinger.router_fails = true;
    auto failed = connection_check_blocking(os, pinger, internet);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::RequiresAdmin);

    // With no connected adapter there is no router to ping. The pinger is still set to fail for
    // the router, so success here shows that it was not asked.
    os.list[0].connected = false;
    auto alone = connection_check_blocking(os, pinger, internet);
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->router);
}

TEST(ConnectionCheckTest, TestInternetTargetOnlyInTestModeAndNeverPublic) {
    // Outside test mode the built-in target holds, whatever the switch says.
    for (const char* given : {"203.0.113.2", "1.2.3.4", "garbage", static_cast<const char*>(nullptr)}) {
        // The outer result tells whether the text was accepted, the inner optional whether it
        // replaces the built-in target. Outside test mode even garbage is accepted and ignored.
        const auto target = test_internet_target(false, given);
        ASSERT_TRUE(target) << (given ? given : "null");
        EXPECT_FALSE(*target) << (given ? given : "null");
    }
    // In test mode, a missing or empty setting means no replacement and is not an error.
    for (const char* empty : {"", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(test_internet_target(true, empty).value());

    for (const char* accepted : {"127.0.0.1", "127.8.0.3", "192.0.2.7", "198.51.100.200", "203.0.113.2"}) {
        const auto target = test_internet_target(true, accepted);
        ASSERT_TRUE(target) << accepted;
        EXPECT_EQ(target->value().to_string(), accepted);
    }
    // Covers public and private addresses, neighbours just outside each documentation range, IPv6
    // loopback, an address with a part missing, a trailing space and a host name. None of them may
    // fall back silently to the built-in target.
    for (const char* refused : {"1.1.1.1", "10.231.0.1", "192.168.1.1", "203.0.114.1", "198.51.101.1",
                                "192.0.3.1", "::1", "203.0.113", "203.0.113.2 ", "host.example"}) {
        const auto target = test_internet_target(true, refused);
        ASSERT_FALSE(target) << refused;
        EXPECT_EQ(
            target.error().detail(),
            fmt::format("VELTRA_TEST_INTERNET_TARGET: `{}` is not a loopback or documentation IPv4 address",
                        refused));
    }
}

}  // namespace
}  // namespace veltra::network
