// The benchmark's wire format, accept rule, median, targets and order.

#include "network/dns_benchmark.h"

#include <gtest/gtest.h>

namespace veltra::network {
namespace {

// A query is a 12-byte header, the encoded name, then two 16-bit fields. Numbers go out high byte
// first, so id 0xabcd becomes ab cd. Flag byte 0x01 asks for recursion, and the next 16-bit count
// says one question. Each label carries its length in front, 3 www 7 example 3 com, and a zero
// byte ends the name, which makes 12 + 17 + 4 = 33 bytes.
TEST(DnsQueryTest, StandardQueryForTheARecord) {
    const std::vector<std::uint8_t> want{
        0xab, 0xcd, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
        3,    'w',  'w',  'w',  7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',
        3,    'c',  'o',  'm',  0,    0x00, 0x01, 0x00, 0x01,  // A, IN
    };
    EXPECT_EQ(build_dns_query(0xabcd, "www.example.com"), want);
}

TEST(DnsQueryTest, IdsComeFromTheProcessIdAndIndexInSixteenBits) {
    // The id is process id * 31 + index * 7919, cut to 16 bits. 1000 * 31 = 31000 fits, and index
    // 1 gives 38919, which fits too.
    EXPECT_EQ(dns_query_id(1000, 0), 31000);
    EXPECT_EQ(dns_query_id(1000, 1), (31000 + 7919) & 0xFFFF);
    // The largest process id makes the cut matter: the low 16 bits come to 31645. The ull suffix
    // keeps the expected product from wrapping at 32 bits, though such a wrap would leave the low
    // 16 bits unchanged.
    EXPECT_EQ(dns_query_id(4294967295u, 4),
              static_cast<std::uint16_t>((4294967295ull * 31 + 4 * 7919) & 0xFFFF));
}

TEST(DnsAnswerTest, OnlyOurIdWithTheAnswerBitAndNoErrorCounts) {
    // Three things decide: the id in bytes 0 and 1, the top bit of byte 2, and the low four bits
    // of byte 3, which must be zero. The second row has zero record counts and a trailing byte and
    // still passes, so neither is judged. Eleven bytes or an empty datagram must be refused
    // without reading past the end.
    const struct {
        std::vector<std::uint8_t> datagram;
        bool accepted;
    } cases[] = {
        {{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, true},
        {{0x12, 0x34, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}, true},
        {{0x12, 0x35, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, false},  // another id
        {{0x12, 0x34, 0x01, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, false},  // no QR bit
        {{0x12, 0x34, 0x81, 0x82, 0, 1, 0, 0, 0, 0, 0, 0}, false},  // SERVFAIL
        {{0x12, 0x34, 0x81, 0x83, 0, 1, 0, 0, 0, 0, 0, 0}, false},  // NXDOMAIN
        {{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0}, false},     // short of a header
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accepts_dns_answer(c.datagram, 0x1234), c.accepted) << ::testing::PrintToString(c.datagram);
}

TEST(DnsMedianTest, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    // Input need not be sorted: 12, 15, 30, 40 has 15 and 30 in the middle, and their mean is
    // 22.5.
    EXPECT_EQ(median_of({12, 30, 15, 40}), 22.5);
    EXPECT_EQ(median_of({12, 30, 15}), 15.0);
    EXPECT_EQ(median_of({7}), 7.0);
    // No samples give no value rather than 0, which would rank a silent server as the fastest.
    EXPECT_EQ(median_of({}), std::nullopt);
}

TEST(DnsBenchmarkTargetsTest, RouterServerFirstOnlyForAnAutomaticAdapter) {
    DnsBenchmarkOptions catalogue;
    const auto plain = benchmark_targets(std::nullopt, catalogue);
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain[0], (BenchmarkTarget{"cloudflare", "1.1.1.1"}));
    EXPECT_EQ(plain[5], (BenchmarkTarget{"opendns", "208.67.222.222"}));

    NetworkAdapter automatic;
    // The link-local IPv6 entry is passed over and the first IPv4 server is taken; the second IPv4
    // server adds no target, so the six become seven.
    automatic.info.dns_servers = {"fe80::1", "192.168.1.1", "192.168.1.2"};
    const auto with_router = benchmark_targets(automatic, catalogue);
    ASSERT_EQ(with_router.size(), 7u);
    EXPECT_EQ(with_router[0], (BenchmarkTarget{"automatic", "192.168.1.1"}));
    EXPECT_EQ(with_router[1].provider, "cloudflare");

    NetworkAdapter fixed = automatic;
    // A static IPv4 server means the listed servers no longer come from the router, so no
    // "automatic" target is added although dns_servers is still filled.
    fixed.info.static_ipv4 = {"9.9.9.9"};
    EXPECT_EQ(benchmark_targets(fixed, catalogue).size(), 6u);
    NetworkAdapter ipv6_only;
    ipv6_only.info.dns_servers = {"2001:db8::53"};
    EXPECT_EQ(benchmark_targets(ipv6_only, catalogue).size(), 6u);

    // A replacement list stands in for the catalogue only.
    DnsBenchmarkOptions local{.targets = std::vector<BenchmarkTarget>{{"x", "127.0.0.9"}}};
    EXPECT_EQ(benchmark_targets(automatic, local),
              (std::vector<BenchmarkTarget>{{"automatic", "192.168.1.1"}, {"x", "127.0.0.9"}}));
}

TEST(DnsBenchmarkOrderTest, FastestFirstThenUnansweredInTargetOrder) {
    // Every result shares one address, so the provider name alone tells the rows apart after
    // sorting.
    auto result = [](std::string provider, std::optional<double> median) {
        return DnsBenchmarkResult{std::move(provider), "127.0.0.1", median, median ? 5u : 0u, 5};
    };
    std::vector<DnsBenchmarkResult> results{result("silent-a", std::nullopt),
                                            result("slow", 80.5),
                                            result("silent-b", std::nullopt),
                                            result("fast", 3.25),
                                            result("tie-1", 10),
                                            result("tie-2", 10)};
    // Equal medians keep their input order, as do the servers without a median.
    sort_benchmark_results(results);
    std::vector<std::string> order;
    for (const auto& r : results)
        order.push_back(r.provider);
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "tie-1", "tie-2", "slow", "silent-a", "silent-b"}));
}

TEST(DnsBenchmarkJsonTest, UnansweredServerHasANullMedian) {
    // The text is compared whole, so key order and the explicit null are part of what callers
    // receive.
    EXPECT_EQ(json::to_json(DnsBenchmarkResult{"quad9", "9.9.9.9", std::nullopt, 0, 5}).dump(),
              R"({"provider":"quad9","server":"9.9.9.9","medianMs":null,"answered":0,"sent":5})");
    EXPECT_EQ(json::to_json(DnsBenchmarkResult{"automatic", "192.168.1.1", 22.5, 4, 5}).dump(),
              R"({"provider":"automatic","server":"192.168.1.1","medianMs":22.5,"answered":4,"sent":5})");
}

}  // namespace
}  // namespace veltra::network
