// How close the DNS benchmark's median comes to a server's known answer delay: loopback
// responders that answer after fixed delays, all measured at once as the command does.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "network/dns_benchmark.h"
#include "support/dns_responder.h"

namespace {

using namespace std::chrono_literals;

void BM_DnsMedianError(benchmark::State& state) {
    // The order is shared: results[i] is compared with delays[i], so servers, targets and delays
    // must stay in step.
    const std::chrono::milliseconds delays[] = {5ms, 20ms, 50ms, 100ms};
    std::vector<std::unique_ptr<veltra::test::DnsResponder>> servers;
    std::vector<veltra::network::BenchmarkTarget> targets;
    std::uint16_t port = 0;
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        const std::string address = fmt::format("127.0.0.{}", 81 + i);
        servers.push_back(std::make_unique<veltra::test::DnsResponder>(
            address, port,
            [d = delays[i]](std::size_t) { return std::vector<veltra::test::DnsReply>{{d}}; }));
        // The first server asks for port 0 and gets a free one; the later ones are given that same
        // port.
        port = servers.back()->port();
        targets.push_back({fmt::format("{}ms", delays[i].count()), address});
    }
    double worst = 0;
    double total = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const auto results = veltra::network::probe_dns_servers(targets, {.port = port});
        for (std::size_t i = 0; i < results.size(); ++i) {
            // A server without a median counts as 1e9 ms, so it stands out in both counters
            // instead of being left out.
            const double error = results[i].median_ms.value_or(1e9) - static_cast<double>(delays[i].count());
            worst = std::max(worst, std::abs(error));
            // Signed, so early and late answers cancel in the mean, while `worst` takes the
            // absolute value.
            total += error;
            ++count;
        }
    }
    state.counters["mean_error_ms"] = total / static_cast<double>(count);
    state.counters["worst_error_ms"] = worst;
}
BENCHMARK(BM_DnsMedianError)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
