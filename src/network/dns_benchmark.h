#pragma once

// The DNS benchmark: five plain A queries to each server over a connected UDP socket, all
// servers at once, and the median answer time per server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "network/dns.h"

namespace veltra::network {

struct DnsBenchmarkResult {
    std::string provider;
    std::string server;
    std::optional<double> median_ms;
    std::uint32_t answered = 0;
    std::uint32_t sent = 0;  // queries that actually went out
    bool operator==(const DnsBenchmarkResult&) const = default;
};

inline constexpr std::size_t kQueriesPerServer = 5;

// The fixed host names each server is asked for, in order.
std::span<const std::string_view, kQueriesPerServer> benchmark_host_names();

// (pid × 31 + index × 7919), low 16 bits.
std::uint16_t dns_query_id(std::uint32_t pid, std::size_t index);
// A standard query with recursion desired for the A record of `host`.
std::vector<std::uint8_t> build_dns_query(std::uint16_t id, std::string_view host);
// At least a header, our id, the answer bit set and no error code.
bool accepts_dns_answer(std::span<const std::uint8_t> datagram, std::uint16_t id);
// The middle value, or the mean of the two middle ones; none for no times.
std::optional<double> median_of(std::vector<double> times);

// The adapter's router-given server first (as "automatic"), when it has no static IPv4
// servers and an IPv4 current server; then the catalogue's primary IPv4 servers, or the
// option's replacement list.
std::vector<BenchmarkTarget> benchmark_targets(const std::optional<NetworkAdapter>& adapter,
                                               const DnsBenchmarkOptions& options);

// Measures every target at once, each with its own socket; answers in target order.
std::vector<DnsBenchmarkResult> probe_dns_servers(const std::vector<BenchmarkTarget>& targets,
                                                  const DnsBenchmarkOptions& options);

// Results with a median first, fastest first; the others after them in target order.
void sort_benchmark_results(std::vector<DnsBenchmarkResult>& results);

// The body of dns_benchmark: only the adapter lookup can fail.
Result<std::vector<DnsBenchmarkResult>> benchmark_dns(const DnsTools& tools,
                                                      const std::optional<std::string>& adapter);

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::DnsBenchmarkResult& result);
}  // namespace veltra::json
