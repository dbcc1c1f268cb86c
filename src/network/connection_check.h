#pragma once

// The connection check: an ICMP echo series to the router and, at the same time, to an
// internet target, with loss and round-trip figures for each.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "network/natpmp.h"
#include "network/os.h"

namespace veltra::network {

inline constexpr std::string_view kInternetTarget = "1.1.1.1";
// Test mode only: an internet target the test runs itself.
inline constexpr const char* kTestInternetTargetVariable = "VELTRA_TEST_INTERNET_TARGET";

struct PingReply {
    bool replied = false;
    std::uint32_t rtt_ms = 0;
};

// The shape of one echo series; tests shorten it.
struct PingOptions {
    int count = 20;
    std::chrono::milliseconds interval{100};
    std::chrono::milliseconds timeout{1000};
};

class Pinger {
  public:
    virtual ~Pinger() = default;
    // The whole series, in sending order; fails only when no ICMP socket can be had.
    virtual Result<std::vector<PingReply>> icmp_ping(Ipv4 target) const = 0;
};

struct PingStats {
    std::string target;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    double loss_percent = 0;
    std::optional<double> average_ms;
    std::optional<std::uint32_t> min_ms;
    std::optional<std::uint32_t> max_ms;
    std::optional<double> jitter_ms;
};

struct ConnectionCheck {
    std::optional<PingStats> router;
    PingStats internet;
};

PingStats ping_stats(const std::string& target, const std::vector<PingReply>& replies);

Result<ConnectionCheck> connection_check_blocking(const NetworkOs& os, const Pinger& pinger,
                                                  Ipv4 internet_target);

// The internet target a test names, or nothing for the built-in one. Outside test mode the
// switch is ignored; in it only loopback and documentation addresses (192.0.2.0/24,
// 198.51.100.0/24, 203.0.113.0/24), which no public host answers, are accepted.
Result<std::optional<Ipv4>> test_internet_target(bool test_mode, const char* given);

}  // namespace veltra::network

namespace veltra::json {
Json to_json(const network::PingStats& stats);
Json to_json(const network::ConnectionCheck& check);
}  // namespace veltra::json
