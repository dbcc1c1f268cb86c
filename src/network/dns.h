#pragma once

// Switching an adapter's DNS servers to a catalogue provider or back to automatic, restoring
// the servers from before the first change, and clearing the resolver cache. Changes are made
// by the elevated helper; the backup store is their undo.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "network/adapters.h"
#include "network/dns_backups.h"
#include "network/os.h"
#include "persistence/activity.h"

namespace veltra::network {

// Sends one setDns action to the elevated helper; answers its failure.
using DnsChangeRequest = std::function<Result<>(
    const std::string& adapter, const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6)>;

// One server the benchmark measures.
struct BenchmarkTarget {
    std::string provider;  // a catalogue id or "automatic"
    std::string server;    // an IP address
    bool operator==(const BenchmarkTarget&) const = default;
};

struct DnsBenchmarkOptions {
    std::uint16_t port = 53;
    std::chrono::milliseconds timeout{1500};  // per query, from just before it is sent
    // Replaces the catalogue's servers (tests and benchmarks, which never leave the machine).
    std::optional<std::vector<BenchmarkTarget>> targets;
    // This process's id, which the query ids are made from.
    std::uint32_t process_id = 0;
};

struct DnsTools {
    std::shared_ptr<const NetworkOs> os;
    std::shared_ptr<DnsBackupStore> backups;
    DnsChangeRequest request_change;
    std::shared_ptr<persistence::ActivityLog> activity;
    DnsBenchmarkOptions benchmark;
};

// `confirmed`: take a new backup even when a damaged backup file that was set aside may hold
// this adapter's original servers.
Result<NetworkAdapter> set_dns_provider(const DnsTools& tools, std::string_view adapter,
                                        std::string_view provider, bool confirmed = false);
Result<NetworkAdapter> restore_dns(const DnsTools& tools, std::string_view adapter);
// Os "Windows could not clear the DNS cache." on any failure; the reason goes to the log.
Result<> flush_dns_cache(const DnsTools& tools);

}  // namespace veltra::network
