// The exit with ten open forwards whose router has stopped answering: the real router client
// over NAT-PMP on loopback, a peer that answers the opens and then falls silent. The exit
// must end at the bounded wait, not after every close's retries.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio.hpp>

#include "base/ids.h"
#include "network/port_forwards.h"
#include "network/router_client.h"
#include "services/shutdown.h"
#include "support/udp_responder.h"

namespace {

using namespace veltra;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

// Answers NAT-PMP mapping requests with what was asked, until told to fall silent.
struct NatPmpPeer {
    std::atomic<bool> silent{false};
    test::UdpResponder udp{
        udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0),
        [this](std::span<const std::uint8_t> in,
               const udp::endpoint&) -> std::optional<test::UdpResponder::Bytes> {
            if (silent || in.size() < 2 || in[0] != 0)
                return std::nullopt;
            test::UdpResponder::Bytes out = {0, static_cast<std::uint8_t>(128 + in[1]), 0, 0, 0, 0, 0, 1};
            if (in[1] == 0)
                out.insert(out.end(), {198, 51, 100, 1});
            else if (in.size() == 12)
                out.insert(out.end(), {in[4], in[5], in[4], in[5], in[8], in[9], in[10], in[11]});
            else
                return std::nullopt;
            return out;
        }};
    std::uint16_t port() const { return udp.port(); }
};

void BM_ShutdownWithSilentRouter(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    std::filesystem::create_directories(folder);
    NatPmpPeer peer;
    // SSDP goes to a loopback port where nothing answers, so the client settles on NAT-PMP.
    asio::io_context io;
    udp::socket nobody(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    network::SsdpOptions ssdp;
    ssdp.search_to = nobody.local_endpoint();
    ssdp.limit = 100ms;
    network::RouterClientOptions options{.ssdp = ssdp, .natpmp_port = peer.port()};
    options.adapters = [] {
        return Result<std::vector<network::AdapterInfo>>(
            std::vector<network::AdapterInfo>{{.id = "a", .connected = true, .gateway = "127.0.0.1"}});
    };
    const auto wait = services::kPortCloseWait;
    // One round: the first round's close worker keeps sending after the exit returns.
    for (auto _ : state) {
        state.PauseTiming();
        auto activity = std::make_shared<persistence::ActivityLog>(folder / "activity.json");
        auto ports = std::make_shared<network::PortService>(
            folder / "open-ports.json", std::make_shared<network::RouterClient>(options), activity);
        bool all_open = true;
        for (std::uint16_t port = 20000; port < 20010 && all_open; ++port)
            all_open = ports->open_port_forward(port, network::PortProtocol::Tcp, 30).has_value();
        state.ResumeTiming();
        if (!all_open) {
            state.SkipWithError("the peer did not take a forward");
            break;
        }
        peer.silent = true;

        const auto started = std::chrono::steady_clock::now();
        services::shutdown_services({.ports = ports, .port_close_wait = wait});
        const auto took = std::chrono::steady_clock::now() - started;
        if (took > wait + 500ms)
            state.SkipWithError("the exit waited past its bound");
        state.counters["bound_ms"] = static_cast<double>(wait.count());
        state.counters["exit_ms"] = std::chrono::duration<double, std::milli>(took).count();
        state.counters["still_open"] = static_cast<double>(ports->open_port_ids().size());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ShutdownWithSilentRouter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
