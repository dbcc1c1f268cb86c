/*
 * Times DNS servers by sending each a short series of hand-built UDP queries and taking the median
 * of the answer times. The targets come from the adapter and from the catalogue or its test
 * replacement, and each gets its own probe. The probes share one io_context that runs on the
 * calling thread, so servers are measured side by side without locks while one server's queries go
 * in sequence. Results are collected after that run ends, then sorted fastest first.
 */
#include "network/dns_benchmark.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/record_fields.h"
#include "network/dns_providers.h"
#include "network/dns_servers.h"

namespace veltra::network {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// Query number i asks for entry i, which ties the length to kQueriesPerServer: a surplus name does
// not compile, and a missing one would be an empty string.
constexpr std::array<std::string_view, kQueriesPerServer> kHostNames{
    "example.com", "wikipedia.org", "github.com", "debian.org", "microsoft.com"};
constexpr std::size_t kMaxDatagram = 1500;
// A DNS header is six 16-bit fields, the ones build_dns_query writes first.
constexpr std::size_t kHeaderBytes = 12;

// DNS uses network byte order, high byte first: 0x0100 becomes 01 00.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// One server's five queries, one after the other, each bounded by a deadline set just before
// it is sent: datagrams that are not its answer do not extend the wait.
class Probe : public std::enable_shared_from_this<Probe> {
  public:
    Probe(asio::io_context& io, BenchmarkTarget target, const DnsBenchmarkOptions& options)
        : m_socket(io), m_timer(io), m_options(options) {
        m_result.provider = std::move(target.provider);
        m_result.server = std::move(target.server);
    }

    // The probe must already be owned by a shared_ptr, because next_query calls
    // shared_from_this(). A bad address or a socket error queues no work; finish() then reports no
    // answers and no median.
    void start() {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(m_result.server, ec);
        if (ec)
            return;
        // Port 0 lets the system choose a free local port.
        const udp::endpoint any(address.is_v4() ? udp::v4() : udp::v6(), 0);
        m_socket.open(any.protocol(), ec);
        if (!ec)
            m_socket.bind(any, ec);
        // Connecting a UDP socket sets the destination for send and makes the system deliver only
        // datagrams from that address and port.
        if (!ec)
            m_socket.connect(udp::endpoint(address, m_options.port), ec);
        if (ec) {
            m_socket.close(ec);
            return;
        }
        next_query();
    }

    // Meant for after io.run() has returned, when no handler can still add a time.
    DnsBenchmarkResult finish() {
        m_result.answered = static_cast<std::uint32_t>(m_times.size());
        m_result.median_ms = median_of(m_times);
        return m_result;
    }

  private:
    void next_query() {
        if (m_index == kQueriesPerServer) {
            boost::system::error_code ec;
            m_socket.close(ec);
            return;
        }
        // The index advances before the send, so a failed send also uses up its host name and the
        // series still ends.
        const std::size_t index = m_index++;
        ++m_generation;
        m_id = dns_query_id(m_options.process_id, index);
        const auto query = build_dns_query(m_id, kHostNames[index]);
        // Both the measured time and the deadline count from here, so the time spent in send is
        // included.
        m_started = Clock::now();
        boost::system::error_code ec;
        // The send is synchronous, so the local query buffer need not outlive this call.
        m_socket.send(asio::buffer(query), 0, ec);
        // An unsent query is not counted in sent. The recursion is bounded by the number of host
        // names.
        if (ec) {
            next_query();
            return;
        }
        ++m_result.sent;
        const std::uint64_t generation = m_generation;
        m_timer.expires_at(m_started + m_options.timeout);
        // The captured self keeps the probe alive while the wait is pending. The generation check
        // covers a timer that had already expired when the answer came: its handler runs without
        // an error but must not end the next query's wait.
        m_timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
            if (!error && generation == self->m_generation)
                self->end_wait();
        });
        receive(generation);
    }

    void receive(std::uint64_t generation) {
        m_socket.async_receive(
            asio::buffer(m_buffer),
            [self = shared_from_this(), generation](const boost::system::error_code& error, std::size_t n) {
                if (generation != self->m_generation)
                    return;
                if (error) {  // a receive error, or the deadline's cancel
                    self->end_wait();
                    return;
                }
                // A late answer to an earlier query carries another id and lands here. Listening
                // resumes under the same generation and the timer is left alone, so the deadline
                // holds.
                if (!accepts_dns_answer(std::span(self->m_buffer.data(), n), self->m_id)) {
                    self->receive(generation);
                    return;
                }
                const std::chrono::duration<double, std::milli> elapsed = Clock::now() - self->m_started;
                self->m_times.push_back(elapsed.count());
                self->end_wait();
            });
    }

    // Ends the current query's wait exactly once; late handlers see a new generation.
    void end_wait() {
        // Raised before the cancels so that pending handlers no longer match. The first query runs
        // as generation 1, this makes it 2 and next_query makes it 3; a handler that captured 1 is
        // ignored from here on.
        ++m_generation;
        m_timer.cancel();
        m_socket.cancel();
        // The cancelled handlers run first and are ignored; then the next query goes.
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->next_query(); });
    }

    udp::socket m_socket;
    asio::steady_timer m_timer;
    // Held by reference, so the options must outlive the probe.
    const DnsBenchmarkOptions& m_options;
    DnsBenchmarkResult m_result;
    // Milliseconds, for answered queries only; timeouts and receive errors add nothing.
    std::vector<double> m_times;
    std::array<std::uint8_t, kMaxDatagram> m_buffer{};
    std::size_t m_index = 0;
    std::uint64_t m_generation = 0;
    std::uint16_t m_id = 0;
    Clock::time_point m_started;
};

}  // namespace

std::span<const std::string_view, kQueriesPerServer> benchmark_host_names() {
    return kHostNames;
}

// Process id 4000 and index 1 give 124000 + 7919 = 131919, whose low 16 bits are 847. Indexes 0 to
// 4 give different ids within one process. Probes reuse the same ids, but each has its own socket.
std::uint16_t dns_query_id(std::uint32_t pid, std::size_t index) {
    const std::uint64_t value = std::uint64_t{pid} * 31 + std::uint64_t{index} * 7919;
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

std::vector<std::uint8_t> build_dns_query(std::uint16_t id, std::string_view host) {
    std::vector<std::uint8_t> out;
    // Beyond the header and the host's characters, 6 bytes are needed: one more length byte than
    // there are dots, the closing zero, and four for type and class. For example.com that makes 12
    // + 11 + 6 = 29.
    out.reserve(kHeaderBytes + host.size() + 6);
    put16(out, id);
    put16(out, 0x0100);  // recursion desired
    // The four counts: one question, and no answer, authority or additional records.
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::size_t start = 0;
    // Each pass writes one label as a length byte and its characters. For example.com, start goes
    // 0, 8, 12 and the loop ends. A trailing dot yields an empty label, which is skipped because a
    // zero length would end the name early.
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos)
            dot = host.size();
        const std::string_view label = host.substr(start, dot - start);
        if (!label.empty()) {
            // DNS allows at most 63 bytes per label, a limit callers must keep to; the names in
            // kHostNames do.
            out.push_back(static_cast<std::uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
        }
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, 1);  // A
    put16(out, 1);  // IN
    return out;
}

// Accepts a datagram with a full header, the expected id, the response bit set and response code
// 0. For id 0x1234, a header starting 12 34 81 80 passes. An error reply such as "no such name" is
// refused, so the probe waits on until its deadline. The answer records are not examined.
bool accepts_dns_answer(std::span<const std::uint8_t> datagram, std::uint16_t id) {
    if (datagram.size() < kHeaderBytes)
        return false;
    const auto got = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
    return got == id && (datagram[2] & 0x80) != 0 && (datagram[3] & 0x0F) == 0;
}

std::optional<double> median_of(std::vector<double> times) {
    if (times.empty())
        return std::nullopt;
    std::ranges::sort(times);
    // For 10, 20, 30, 40 mid is 2 and the median is (20 + 30) / 2 = 25; for 10, 20, 30 mid is 1
    // and it is 20.
    const std::size_t mid = times.size() / 2;
    if (times.size() % 2 == 1)
        return times[mid];
    return (times[mid - 1] + times[mid]) / 2.0;
}

std::vector<BenchmarkTarget> benchmark_targets(const std::optional<NetworkAdapter>& adapter,
                                               const DnsBenchmarkOptions& options) {
    std::vector<BenchmarkTarget> targets;
    // With static IPv4 servers set, the adapter's current servers are not the automatic ones, so
    // no automatic entry is taken from it.
    if (options.adapter_server && adapter && adapter->info.static_ipv4.empty()) {
        for (const auto& server : adapter->info.dns_servers) {
            boost::system::error_code ec;
            asio::ip::make_address_v4(server, ec);
            // Only the first IPv4 server is measured; IPv6 entries fail this parse and are passed
            // over.
            if (!ec) {
                targets.push_back({std::string(kAutomaticProvider), server});
                break;
            }
        }
    }
    // Given targets replace the catalogue but not the adapter's entry added above. From the
    // catalogue, each provider is measured by its first IPv4 server.
    if (options.targets) {
        targets.insert(targets.end(), options.targets->begin(), options.targets->end());
    } else {
        for (const auto& provider : dns_provider_catalog())
            targets.push_back({provider.id, provider.ipv4[0]});
    }
    return targets;
}

Result<DnsBenchmarkOptions> benchmark_options(bool test_mode, const char* test_servers) {
    DnsBenchmarkOptions options;
    if (!test_mode || test_servers == nullptr || *test_servers == '\0')
        return options;
    const auto bad = [](std::string_view why) {
        return fail(AppError::invalid_input(fmt::format("{}: {}", kTestDnsServersVariable, why)));
    };
    const auto words = split_name_servers(test_servers);
    std::uint16_t port = 0;
    const auto parsed = words.empty()
                            ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                            : std::from_chars(words[0].data(), words[0].data() + words[0].size(), port);
    // The error test must come first: with no words it is already set, and words[0] is not
    // touched. The pointer test rejects trailing characters as in 53x, 70000 fails as out of
    // range, and 0 parses but is refused separately.
    if (parsed.ec != std::errc{} || parsed.ptr != words[0].data() + words[0].size() || port == 0)
        return bad("the first word must be a port number 1-65535");
    std::vector<BenchmarkTarget> targets;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto equals = words[i].find('=');
        if (equals == std::string::npos)
            return bad(fmt::format("`{}` is not provider=address", words[i]));
        std::string provider = words[i].substr(0, equals);
        std::string server = words[i].substr(equals + 1);
        const bool known =
            provider == kAutomaticProvider ||
            std::ranges::any_of(dns_provider_catalog(), [&](const auto& p) { return p.id == provider; });
        if (!known)
            return bad(fmt::format("`{}` is not a provider of the catalogue", provider));
        boost::system::error_code ec;
        const auto address = asio::ip::make_address_v4(server, ec);
        // Restricting servers to loopback keeps test queries on this machine.
        if (ec || !address.is_loopback())
            return bad(fmt::format("`{}` is not a loopback IPv4 address", server));
        targets.push_back({std::move(provider), std::move(server)});
    }
    if (targets.empty())
        return bad("no servers given");
    // Set only once every word has passed. Turning adapter_server off keeps the adapter's real
    // server out of a test run.
    options.port = port;
    options.targets = std::move(targets);
    options.adapter_server = false;
    return options;
}

std::vector<DnsBenchmarkResult> probe_dns_servers(const std::vector<BenchmarkTarget>& targets,
                                                  const DnsBenchmarkOptions& options) {
    asio::io_context io;
    std::vector<std::shared_ptr<Probe>> probes;
    probes.reserve(targets.size());
    for (const auto& target : targets) {
        probes.push_back(std::make_shared<Probe>(io, target, options));
        // Started before run(), which would return at once if no work were queued.
        probes.back()->start();
    }
    // Returns when no probe has a handler left. With five queries and a 1500 ms timeout a silent
    // server takes about 7.5 s, and several silent ones take about as long together because they
    // wait at the same time.
    io.run();
    std::vector<DnsBenchmarkResult> results;
    results.reserve(probes.size());
    for (const auto& probe : probes)
        results.push_back(probe->finish());
    return results;
}

// Servers without a median go last, and ties keep the target order: 20, none, 10 becomes 10, 20,
// none.
void sort_benchmark_results(std::vector<DnsBenchmarkResult>& results) {
    std::ranges::stable_sort(results, [](const DnsBenchmarkResult& a, const DnsBenchmarkResult& b) {
        if (a.median_ms.has_value() != b.median_ms.has_value())
            return a.median_ms.has_value();
        // Neither has a median here, so they count as equal; returning true would break the
        // ordering the sort requires.
        if (!a.median_ms)
            return false;
        return std::strong_order(*a.median_ms, *b.median_ms) < 0;
    });
}

// Without an adapter id no adapter server is added to the targets. An id that is not found fails
// before any query is sent.
Result<std::vector<DnsBenchmarkResult>> benchmark_dns(const DnsTools& tools,
                                                      const std::optional<std::string>& adapter) {
    std::optional<NetworkAdapter> found;
    if (adapter)
        found = TRY(find_adapter(*tools.os, *tools.backups, *adapter));
    auto results = probe_dns_servers(benchmark_targets(found, tools.benchmark), tools.benchmark);
    sort_benchmark_results(results);
    return results;
}

constexpr auto record_fields(json::Of<DnsBenchmarkResult>) {
    using R = DnsBenchmarkResult;
    const std::tuple fields{
        json::required("provider", &R::provider),  json::required("server", &R::server),
        json::optional("medianMs", &R::median_ms), json::required("answered", &R::answered),
        json::required("sent", &R::sent),
    };
    return json::record<R>("DnsBenchmarkResult", fields);
}

}  // namespace veltra::network

namespace veltra::json {

Json to_json(const network::DnsBenchmarkResult& r) {
    return write_record(r);
}

}  // namespace veltra::json
