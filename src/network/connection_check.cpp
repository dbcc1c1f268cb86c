/*
 * Measures the router and an internet target side by side: the adapter list supplies the router's
 * address, a second thread pings it, and the calling thread pings the internet target meanwhile.
 * Once both series have ended, each list of replies is reduced to loss and timing figures. The
 * caller is blocked for the whole run. A separate function decides whether a test may substitute
 * its own internet target.
 */
#include "network/connection_check.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/record_fields.h"
#include "network/adapters.h"
#include "network/router_client.h"

namespace veltra::network {

// Replies of 10 ms, lost, 14 ms and 12 ms give sent 4, received 3, loss 25 percent, average 12,
// minimum 10, maximum 14 and jitter (4 + 2) / 2 = 3.
PingStats ping_stats(const std::string& target, const std::vector<PingReply>& replies) {
    PingStats stats{.target = target, .sent = static_cast<std::uint32_t>(replies.size())};
    std::vector<std::uint32_t> times;
    // A lost echo has no round trip to measure; counting its rtt_ms would distort the average and
    // the minimum.
    for (const auto& reply : replies)
        if (reply.replied)
            times.push_back(reply.rtt_ms);
    stats.received = static_cast<std::uint32_t>(times.size());
    // An empty series keeps a loss of 0 instead of dividing by zero.
    if (stats.sent > 0)
        stats.loss_percent = static_cast<double>(stats.sent - stats.received) * 100.0 / stats.sent;
    // Without a reply the figures stay unset, which differs from a measured 0 ms.
    if (!times.empty()) {
        double sum = 0;
        for (auto t : times)
            sum += t;
        stats.average_ms = sum / static_cast<double>(times.size());
        stats.min_ms = *std::ranges::min_element(times);
        stats.max_ms = *std::ranges::max_element(times);
    }
    // Jitter is the mean step between successive replies, so it needs two of them. Lost echoes
    // were dropped above, so a step can span a gap.
    if (times.size() >= 2) {
        double total = 0;
        // The casts come before the subtraction because the times are unsigned: 10 - 14 would wrap
        // to a huge number.
        for (std::size_t i = 1; i < times.size(); ++i)
            total += std::abs(static_cast<double>(times[i]) - static_cast<double>(times[i - 1]));
        stats.jitter_ms = total / static_cast<double>(times.size() - 1);
    }
    return stats;
}

Result<ConnectionCheck> connection_check_blocking(const NetworkOs& os, const Pinger& pinger,
                                                  Ipv4 internet_target) {
    const auto adapters = TRY(list_adapters(os));
    const std::optional<Ipv4> router = first_ipv4_gateway(adapters);

    std::optional<std::future<Result<std::vector<PingReply>>>> router_series;
    if (router) {
        // The task stores its result, or an exception it throws, in the future. It uses pinger by
        // reference, while the router address is copied.
        std::packaged_task<Result<std::vector<PingReply>>()> task(
            [&pinger, target = *router] { return pinger.icmp_ping(target); });
        router_series = task.get_future();
        std::thread(std::move(task)).detach();
    }
    auto internet = pinger.icmp_ping(internet_target);

    ConnectionCheck check;
    std::optional<Result<std::vector<PingReply>>> router_replies;
    if (router_series) {
        try {
            // Waits for the router series before either result is examined, so a failed internet
            // series does not return while the thread may still use pinger. An exception from the
            // task is rethrown here and becomes an Os error.
            router_replies = router_series->get();
        } catch (const std::exception&) {
            router_replies = fail(AppError::os("connection check stopped"));
        }
    }
    // When both series fail, the internet error is the one reported.
    if (!internet)
        return fail(std::move(internet).error());
    if (router_replies) {
        if (!*router_replies)
            return fail(std::move(*router_replies).error());
        check.router = ping_stats(router->to_string(), **router_replies);
    }
    check.internet = ping_stats(internet_target.to_string(), *internet);
    return check;
}

Result<std::optional<Ipv4>> test_internet_target(bool test_mode, const char* given) {
    // An unset or empty variable is a success with no target, not an error.
    if (!test_mode || given == nullptr || *given == '\0')
        return std::optional<Ipv4>{};
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(given, ec);
    const auto in = [&](std::uint32_t network) { return (address.to_uint() & 0xFFFFFF00u) == network; };
    if (ec || !(address.is_loopback() || in(0xC0000200u) || in(0xC6336400u) || in(0xCB007100u)))
        return fail(AppError::invalid_input(fmt::format(
            "{}: `{}` is not a loopback or documentation IPv4 address", kTestInternetTargetVariable, given)));
    return std::optional<Ipv4>{address};
}

constexpr auto record_fields(json::Of<PingStats>) {
    using P = PingStats;
    const std::tuple fields{
        json::required("target", &P::target),        json::required("sent", &P::sent),
        json::required("received", &P::received),    json::required("lossPercent", &P::loss_percent),
        json::optional("averageMs", &P::average_ms), json::optional("minMs", &P::min_ms),
        json::optional("maxMs", &P::max_ms),         json::optional("jitterMs", &P::jitter_ms),
    };
    return json::record<P>("PingStats", fields);
}

constexpr auto record_fields(json::Of<ConnectionCheck>) {
    using C = ConnectionCheck;
    const std::tuple fields{
        json::optional("router", &C::router),
        json::required("internet", &C::internet),
    };
    return json::record<C>("ConnectionCheck", fields);
}

}  // namespace veltra::network

namespace veltra::json {

Json to_json(const network::PingStats& stats) {
    return write_record(stats);
}

Json to_json(const network::ConnectionCheck& check) {
    return write_record(check);
}

}  // namespace veltra::json
