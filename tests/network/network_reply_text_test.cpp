// The exact reply text of the connection check, the port listeners, a DNS benchmark result, an
// adapter and a DNS provider; the stored text of the DNS backups and their reader's errors.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/record_errors.h"

#include "network/adapters.h"
#include "network/connection_check.h"
#include "network/dns_backups.h"
#include "network/dns_benchmark.h"
#include "network/dns_providers.h"
#include "network/listeners.h"

namespace veltra::network {
namespace {

// The comparison covers the whole string, so a change in key order, key spelling or number format
// fails here. A router that answered and a target that never did stand side by side, which shows
// both forms of the same statistics object.
TEST(NetworkReplyText, ConnectionCheckIsPinnedWithAbsentValuesNull) {
    // Three replies out of four give the 25 percent loss. The internet part sets no average,
    // minimum, maximum or jitter, because with no reply received there is nothing to compute them
    // from.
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
    // The loss keeps its decimal point (25.0) while the minimum and maximum print as plain 1 and
    // 2, so a change of a field's number type shows up in this text too.
    EXPECT_EQ(json::dump_compact(json::to_json(check)),
              R"({"router":{"target":"192.168.1.1","sent":4,"received":3,"lossPercent":25.0,)"
              R"("averageMs":1.5,"minMs":1,"maxMs":2,"jitterMs":0.25},"internet":{"target":"example",)"
              R"("sent":4,"received":0,"lossPercent":100.0,"averageMs":null,"minMs":null,"maxMs":null,)"
              R"("jitterMs":null}})");
    // A missing router turns into one null for the whole object. The internet part is no optional
    // value, so even an untouched check writes it in full, with an empty target and zero counts.
    EXPECT_EQ(json::dump_compact(json::to_json(ConnectionCheck{})),
              R"({"router":null,"internet":{"target":"","sent":0,"received":0,"lossPercent":0.0,)"
              R"("averageMs":null,"minMs":null,"maxMs":null,"jitterMs":null}})");
}

// The benchmark result is written three times with only the median changed, so any difference
// between the expected texts comes from that field alone.
TEST(NetworkReplyText, ListenerAndBenchmarkResultArePinned) {
    EXPECT_EQ(json::dump_compact(json::to_json(PortListener{.pid = 42, .name = "server"})),
              R"({"pid":42,"name":"server"})");
    DnsBenchmarkResult result{
        .provider = "p", .server = "127.0.0.1", .median_ms = 12.25, .answered = 3, .sent = 4};
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":12.25,"answered":3,"sent":4})");
    // JSON has no way to write infinity, so the reply must carry null in its place. Whoever reads
    // the reply needs to handle null and never meets a number that cannot be parsed.
    result.median_ms = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":null,"answered":3,"sent":4})");
    // An absent median gives the same text as an infinite one. The two states cannot be told apart
    // once they are written.
    result.median_ms = std::nullopt;
    EXPECT_EQ(json::dump_compact(json::to_json(result)),
              R"({"provider":"p","server":"127.0.0.1","medianMs":null,"answered":3,"sent":4})");
}

// The fields of the nested info stand at the same level as provider and hasBackup, with no "info"
// key around them, and they come first.
TEST(NetworkReplyText, AdapterIsPinnedWithItsInfoFirst) {
    // The quotes inside the description are there to exercise escaping: each one must come out
    // with a backslash before it.
    NetworkAdapter adapter{.info = {.id = "6b29fc40-ca47-1067-b31d-00dd010662da",
                                    .name = "Ethernet",
                                    .description = "Wired \"one\"",
                                    .connected = true,
                                    .has_gateway = true,
                                    .gateway = "192.0.2.1",
                                    .dns_servers = {"192.0.2.53", "2001:db8::53"},
                                    .static_ipv4 = {"192.0.2.53"},
                                    .static_ipv6 = {"2001:db8::53"}},
                           .provider = "automatic",
                           .has_backup = true};
    EXPECT_EQ(
        json::dump_compact(json::to_json(adapter)),
        R"({"id":"6b29fc40-ca47-1067-b31d-00dd010662da","name":"Ethernet","description":"Wired \"one\"",)"
        R"("connected":true,"hasGateway":true,"gateway":"192.0.2.1","dnsServers":["192.0.2.53",)"
        R"("2001:db8::53"],"staticIpv4":["192.0.2.53"],"staticIpv6":["2001:db8::53"],)"
        R"("provider":"automatic","hasBackup":true})");
    // In an empty adapter only the gateway and the provider become null. Its texts stay empty
    // strings and its lists stay empty arrays, so a reader can loop over them without a null
    // check.
    EXPECT_EQ(json::dump_compact(json::to_json(NetworkAdapter{})),
              R"({"id":"","name":"","description":"","connected":false,"hasGateway":false,"gateway":null,)"
              R"("dnsServers":[],"staticIpv4":[],"staticIpv6":[],"provider":null,"hasBackup":false})");
}

// The second IPv6 entry is an empty string and must survive as one. Dropping it would change the
// length of the list.
TEST(NetworkReplyText, DnsProviderIsPinned) {
    const DnsProvider provider{.id = "p",
                               .name = "Provider",
                               .ipv4 = {"192.0.2.1", "192.0.2.2"},
                               .ipv6 = {"2001:db8::1", ""},
                               .summary = "s",
                               .blocks_malware = true,
                               .blocks_ads = false,
                               .dnssec = true};
    EXPECT_EQ(json::dump_compact(json::to_json(provider)),
              R"({"id":"p","name":"Provider","ipv4":["192.0.2.1","192.0.2.2"],"ipv6":["2001:db8::1",""],)"
              R"("summary":"s","blocksMalware":true,"blocksAds":false,"dnssec":true})");
}

// This text serves three times: as the expected compact output, as the reader's input and as the
// valid base that the error cases alter. Each adapter has one filled and one empty list, so both
// families are seen in both states.
const std::string kBackupsText =
    R"({"A1":{"ipv4":["192.0.2.1"],"ipv6":[]},"b2":{"ipv4":[],"ipv6":["2001:db8::1"]}})";

TEST(DnsBackupsText, StoredLayoutIsPinnedAndReadBack) {
    const DnsBackupMap map{{"A1", {{"192.0.2.1"}, {}}}, {"b2", {{}, {"2001:db8::1"}}}};
    // The pretty form pins two-space indentation, and an empty list stays on its own line as [].
    EXPECT_EQ(json::dump_pretty(dns_backups_json(map)),
              "{\n  \"A1\": {\n    \"ipv4\": [\n      \"192.0.2.1\"\n    ],\n    \"ipv6\": []\n  },\n"
              "  \"b2\": {\n    \"ipv4\": [],\n    \"ipv6\": [\n      \"2001:db8::1\"\n    ]\n  }\n}");
    EXPECT_EQ(json::dump_compact(dns_backups_json(map)), kBackupsText);
    // Equality with the starting map closes the round trip: what the writer produced, the reader
    // turns back into the same value.
    EXPECT_EQ(read_dns_backups(*json::parse_strict(kBackupsText)), map);
}

TEST(DnsBackupsText, ReaderErrorsNameTheAdapter) {
    using json::Json;
    // Each row holds a label, a JSON pointer to the place to change, the new value and the
    // expected message. An absent value stands for a missing field, the empty pointer addresses
    // the whole document, and "ok" marks a change that the reader must accept.
    const test::RecordErrorCase cases[] = {
        {"list missing", "/A1/ipv6", std::nullopt, "A1: missing field `ipv6`"},
        {"list mistyped", "/b2/ipv4", Json("192.0.2.1"),
         "b2: invalid type: string \"192.0.2.1\", expected a sequence"},
        {"server mistyped", "/A1/ipv4/0", Json(1), "A1: invalid type: integer `1`, expected a string"},
        {"backup not an object", "/A1", Json::array(),
         "A1: invalid type: sequence, expected struct DNS backup"},
        {"other keys are skipped", "/A1/note", Json("x"), "ok"},
        {"not an object", "", Json::array(), "DNS backups: expected an object"},
    };
    test::expect_record_errors(kBackupsText, cases, read_dns_backups);
    // A repeated key is refused while the text is parsed, before the reader sees anything. It
    // cannot be a row of the table above, since those rows change an already parsed value, and
    // such an object holds a key once.
    const auto duplicate = json::parse_strict(R"({"A1":{"ipv4":[],"ipv4":[],"ipv6":[]}})");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().detail(), "duplicate field `ipv4`");
}

}  // namespace
}  // namespace veltra::network
