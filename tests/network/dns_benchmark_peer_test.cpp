// The benchmark against real servers on loopback only: the tests' own scripted responder for
// delays and the datagrams that must not count, and dnsmasq cross-checked with dig.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "network/dns_benchmark.h"
#include "platform/linux/spawn.h"
#include "support/dns_responder.h"

namespace veltra::network {
namespace {

using namespace std::chrono_literals;
using test::DnsReply;
using test::DnsReplyKind;
using test::DnsResponder;
using Clock = std::chrono::steady_clock;

// A port free on the first address; the others take the same one.
std::uint16_t free_port(const std::string& address) {
    // Port 0 lets the system choose. The temporary responder is destroyed when the function
    // returns, which frees the port for the responder that the test then binds. A single number is
    // needed because one probe uses the same port for all its targets.
    return DnsResponder(address, 0, [](std::size_t) { return std::vector<DnsReply>{}; }).port();
}

// The script ignores the query's index, so each query gets the same replies. It holds its own copy
// of them and can outlive the argument.
test::DnsScript always(std::vector<DnsReply> replies) {
    return [replies](std::size_t) { return replies; };
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DnsBenchmarkPeerTest, SevenSlowServersAreMeasuredAtOnce) {
    const std::uint16_t port = free_port("127.0.0.21");
    // The responders must live until the probe has returned, so they are kept here and not in the
    // loop.
    std::vector<std::unique_ptr<DnsResponder>> servers;
    std::vector<BenchmarkTarget> targets;
    for (int i = 0; i < 7; ++i) {
        const std::string address = fmt::format("127.0.0.{}", 21 + i);
        servers.push_back(
            std::make_unique<DnsResponder>(address, port, always({{100ms, DnsReplyKind::Answer}})));
        targets.push_back({fmt::format("server{}", i), address});
    }
    const auto start = Clock::now();
    const auto results = probe_dns_servers(targets, {.port = port});
    // One after another this would take 3.5 s.
    EXPECT_LT(seconds_since(start), 0.9);
    ASSERT_EQ(results.size(), 7u);
    for (const auto& r : results) {
        EXPECT_EQ(r.answered, 5u) << r.server;
        EXPECT_EQ(r.sent, 5u) << r.server;
        ASSERT_TRUE(r.median_ms) << r.server;
        // No answer leaves before 100 ms, so a lower median would mean wrong timing. The upper
        // bound shows that the servers do not hold each other up.
        EXPECT_GE(*r.median_ms, 100.0) << r.server;
        EXPECT_LT(*r.median_ms, 150.0) << r.server;
    }
}

TEST(DnsBenchmarkPeerTest, DatagramsThatAreNoAnswerNeitherCountNorExtendTheWait) {
    const std::uint16_t port = free_port("127.0.0.41");
    // Each sends a datagram that must be ignored and then the answer.
    DnsResponder wrong_id("127.0.0.41", port,
                          always({{0ms, DnsReplyKind::WrongId}, {60ms, DnsReplyKind::Answer}}));
    DnsResponder no_qr("127.0.0.42", port,
                       always({{0ms, DnsReplyKind::NoAnswerBit}, {60ms, DnsReplyKind::Answer}}));
    // Junk just before the first query's time is up, then nothing for it; prompt answers after.
    DnsResponder late_junk("127.0.0.43", port, [](std::size_t index) {
        // Only the first query gets the junk, 100 ms before its 1.5 s wait ends. The other four
        // are answered after 5 ms.
        return index == 0 ? std::vector<DnsReply>{{1400ms, DnsReplyKind::Junk}}
                          : std::vector<DnsReply>{{5ms, DnsReplyKind::Answer}};
    });
    const auto start = Clock::now();
    auto results = probe_dns_servers(
        {{"wrong-id", "127.0.0.41"}, {"no-qr", "127.0.0.42"}, {"junk", "127.0.0.43"}}, {.port = port});
    const double took = seconds_since(start);
    // The first query's wait ends 1.5 s after it was sent, not 1.5 s after the junk came.
    EXPECT_GE(took, 1.45);
    // Had the junk restarted the wait, the first query alone would have taken 1.4 + 1.5 = 2.9 s,
    // well over this limit.
    EXPECT_LT(took, 2.3);
    ASSERT_EQ(results.size(), 3u);
    // Results come back in the order of the targets, so 0 and 1 are the servers that send a bad
    // datagram first. Had that datagram counted, their medians would be near 0 instead of at least
    // 60 ms.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].answered, 5u) << results[i].provider;
        ASSERT_TRUE(results[i].median_ms);
        EXPECT_GE(*results[i].median_ms, 60.0) << results[i].provider;
    }
    // The first query ran out of time, and the probe still went on to send the other four. The
    // responder's own count of five shows that the lost query was not sent again.
    EXPECT_EQ(results[2].answered, 4u);
    EXPECT_EQ(results[2].sent, 5u);
    EXPECT_EQ(late_junk.queries(), 5u);
}

TEST(DnsBenchmarkPeerTest, ServersThatNeverAnswerSortLastWithNoMedian) {
    const std::uint16_t port = free_port("127.0.0.51");
    DnsResponder answering("127.0.0.51", port, always({{10ms, DnsReplyKind::Answer}}));
    // A reply does arrive here, but one that reports a failure, so it must not count as answered.
    DnsResponder failing("127.0.0.52", port, always({{0ms, DnsReplyKind::ServerFailure}}));
    DnsResponder silent("127.0.0.53", port, always({}));
    // 127.0.0.54 has nobody listening: the refusal ends each wait at once.
    auto results = probe_dns_servers({{"silent", "127.0.0.53"},
                                      {"servfail", "127.0.0.52"},
                                      {"nobody", "127.0.0.54"},
                                      {"bad", "not-an-address"},
                                      {"ok", "127.0.0.51"}},
                                     {.port = port, .timeout = 150ms});
    sort_benchmark_results(results);
    std::vector<std::string> order;
    for (const auto& r : results)
        order.push_back(r.provider);
    // Servers without a median follow the one that has one, and keep the order in which they were
    // listed.
    EXPECT_EQ(order, (std::vector<std::string>{"ok", "silent", "servfail", "nobody", "bad"}));
    // Starts at 1 because the only server that answered has been sorted to 0.
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].answered, 0u) << results[i].provider;
        EXPECT_EQ(results[i].median_ms, std::nullopt) << results[i].provider;
    }
    EXPECT_EQ(results[1].sent, 5u);
    EXPECT_EQ(results[2].sent, 5u);
    EXPECT_EQ(results[4].sent, 0u);  // no socket for it
    EXPECT_EQ(silent.queries(), 5u);
}

// Ties a dnsmasq process to the object's lifetime: the constructor starts it, and the destructor
// stops it and waits for its end, so no process or zombie is left when a test returns early.
class Dnsmasq {
  public:
    Dnsmasq(const std::string& address, std::uint16_t port) {
        // Staying in the foreground keeps the returned pid valid for the destructor, as a daemon
        // would fork away from it. Ignoring the machine's resolver, hosts and configuration files
        // makes the answers the same everywhere, with one fixed address for every name. Binding
        // only the given address lets two instances share a port number.
        auto pid = platform::spawn_program(
            {.program = "dnsmasq",
             .arguments = {"--keep-in-foreground", "--no-resolv", "--no-hosts", "--address=/#/192.0.2.1",
                           fmt::format("--port={}", port), "--listen-address=" + address, "--bind-interfaces",
                           "--conf-file=/dev/null", "--pid-file="},
             .discard_output = true});
        if (pid)
            m_pid = *pid;
    }
    ~Dnsmasq() {
        // The check matters: after a failed start m_pid is -1, and kill with -1 would signal every
        // process the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Tells only that the process was spawned, not that it is listening yet, which is why the test
    // polls with dig before it measures.
    bool started() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

// Looks in these two directories and not along PATH; a program installed elsewhere counts as
// missing and the test is skipped.
bool installed(const char* program) {
    return ::access((std::string("/usr/sbin/") + program).c_str(), X_OK) == 0 ||
           ::access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0;
}

// Returns an empty string when dig fails, times out or prints nothing, so a caller can simply try
// again. The output goes through a file because run_program hands back only an exit code. The file
// name carries the process id and the port, which keeps test runs at the same time apart.
std::string dig_answer(const std::string& address, std::uint16_t port) {
    // dig prints to its output; its first line of +short is the A record.
    const std::string out = ::testing::TempDir() + fmt::format("dig-{}-{}.txt", ::getpid(), port);
    const std::string command = fmt::format(
        "dig @{} -p {} example.com A +short +time=1 +tries=1 > {} 2>/dev/null", address, port, out);
    auto code = platform::run_program({.program = "sh", .arguments = {"-c", command}}, 5s);
    std::string text;
    if (code && *code == 0) {
        FILE* f = std::fopen(out.c_str(), "r");
        char line[128] = {};
        if (f && std::fgets(line, sizeof(line), f))
            text = line;
        if (f)
            std::fclose(f);
    }
    // Runs after a failure too, so a later call cannot read an old answer.
    std::remove(out.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST(DnsBenchmarkPeerTest, DnsmasqOnLoopbackAnswersEveryQuery) {
    if (!installed("dnsmasq") || !installed("dig"))
        GTEST_SKIP() << "needs dnsmasq and dig (Debian packages dnsmasq-base and dnsutils; scripts/test "
                        "installs them)";
    const std::uint16_t port = free_port("127.0.0.61");
    Dnsmasq first("127.0.0.61", port);
    Dnsmasq second("127.0.0.62", port);
    ASSERT_TRUE(first.started() && second.started());
    // dig is the independent check that the server answers as a DNS server does.
    std::string answer;
    // Gives the server time to start listening: up to 50 tries with 100 ms between them, ending at
    // the first answer.
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
        answer = dig_answer("127.0.0.61", port);
        if (answer.empty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(answer, "192.0.2.1");
    ASSERT_EQ(dig_answer("127.0.0.62", port), "192.0.2.1");

    const auto results = probe_dns_servers({{"a", "127.0.0.61"}, {"b", "127.0.0.62"}}, {.port = port});
    for (const auto& r : results) {
        EXPECT_EQ(r.answered, 5u) << r.server;
        EXPECT_EQ(r.sent, 5u) << r.server;
        ASSERT_TRUE(r.median_ms);
        EXPECT_LT(*r.median_ms, 500.0);
    }
}

}  // namespace
}  // namespace veltra::network
