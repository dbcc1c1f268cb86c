// The exact reply text of the connection check, the port listeners and a DNS benchmark result.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "network/connection_check.h"
#include "network/dns_benchmark.h"
#include "network/listeners.h"

namespace veltra::network {
namespace {

TEST(NetworkReplyText, ConnectionCheckIsPinnedWithAbsentValuesNull) {
    const ConnectionCheck check{
        .router = PingStats{.target = "192.168.1.1",
                            .sent = 4,
                            .received = 3,
                            .loss_percent = 25,
                            .average_ms = 1.5,
                            .min_ms = 1,
                            .max_ms = 2,
                            .jitter_ms = 0.25},
        .internet = PingStats{.target = "example", .sent = 4, .received = 0, .loss_percent = 100},
    };
    EXPECT_EQ(json::dump_compact(json::to_json(check)),
              R"({"router":{"target":"192.168.1.1","sent":4,"received":3,"lossPercent":25.0,)"
              R"("averageMs":1.5,"minMs":1,"maxMs":2,"jitterMs":0.25},"internet":{"target":"example",)"
              R"("sent":4,"received":0,"lossPercent":100.0,"averageMs":null,"minMs":null,"maxMs":null,)"
              R"("jitterMs":null}})");
    EXPECT_EQ(json::dump_compact(json::to_json(ConnectionCheck{})),
              R"({"router":null,"internet":{"target":"","sent":0,"received":0,"lossPercent":0.0,)"
              R"("averageMs":null,"minMs":null,"maxMs":null,"jitterMs":null}})");
}

TEST(NetworkReplyText, ListenerAndBenchmarkResultArePinned) {
    EXPECT_EQ(json::dump_compact(json::to_json(PortListener{.pid = 42, .name = "server"})),
              R"({"pid":42,"name":"server"})");
    DnsBenchmarkResult result{
        .provider = "p", .server = "127.0.0.1", .median_ms = 12.25, .answered = 3, .sent = 4};
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":12.25,"answered":3,"sent":4})");
    result.median_ms = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":null,"answered":3,"sent":4})");
    result.median_ms = std::nullopt;
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":null,"answered":3,"sent":4})");
}

}  // namespace
}  // namespace veltra::network
