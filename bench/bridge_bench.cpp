// Round trips over the headless bridge's WebSocket, as the page makes them: write a call, wait
// for its reply. BM_BridgeSyncRoundTrip times `ping`; BM_CommandVsEcho times real commands
// through the real dispatcher and services on an emulated machine, each beside a bare Beast
// WebSocket echo on loopback that answers with a text of the same size, call for call, so both
// medians come from the same moments of the machine. Counters: "median_us" (the command),
// "echo_us" (the echo), "ratio" (their quotient) and "bytes" (the reply's size).

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/ids.h"
#include "base/time.h"
#include "commands/all_commands.h"
#include "commands/dispatcher.h"
#include "full_stores.h"
#include "scratch_folder.h"
#include "monitoring/monitor_state.h"
#include "monitoring/monitor_tick.h"
#include "network/router_client.h"
#include "persistence/activity.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/linux_system_reader.h"
#include "services/services.h"
#include "shell/headless_host.h"
#include "shell/headless_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace veltra;

// The fixed iteration count of the ping benchmark and the room reserved for its times, so
// push_back never reallocates between calls.
constexpr int kCalls = 10'000;

// Replies on the calling thread before it returns, so the ping's time is that of the bridge, with
// no work of a command in it.
class PingCommands : public shell::CommandHandler {
  public:
    bool dispatch_command(shell::Invocation& invocation) override {
        if (invocation.command != "ping")
            return false;
        invocation.reply({true, json::Json(nullptr)});
        return true;
    }
};

// HeadlessServer is built with an asset source; this one has nothing for any path, as the
// benchmarks ask only for the one-time address and /ipc.
class NoAssets : public shell::AssetSource {
  public:
    std::optional<shell::ServedAsset> serve(std::string_view) override { return std::nullopt; }
};

// Takes a copy because nth_element reorders it. With an even count it gives the upper of the two
// middle values: for 1, 2, 3, 4 the index is 4 / 2 = 2, so 3. No values give 0, as when the first
// call failed.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The cookie that the one-time address gives, as "name=value".
std::optional<std::string> session_cookie(std::uint16_t port, const std::string& address) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        return std::nullopt;
    std::string host = fmt::format("127.0.0.1:{}", port);
    http::request<http::empty_body> req{http::verb::get, address.substr(address.find(host) + host.size()),
                                        11};
    req.set(http::field::host, host);
    http::write(socket, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    // Only a 303 counts as accepted; any other status gives no cookie, and open() then reports the
    // address as refused.
    if (ec || res.result() != http::status::see_other)
        return std::nullopt;
    std::string cookie(res[http::field::set_cookie]);
    // Drops the attributes: "name=value; Path=/" becomes "name=value". Without a semicolon find()
    // gives npos and the whole header value stays.
    return cookie.substr(0, cookie.find(';'));
}

// The page's side of one socket: blocking, TCP_NODELAY, a text message per call.
class Client {
  public:
    // `cookie` empty: a socket without the bridge's credentials (the echo's).
    std::optional<std::string> connect(std::uint16_t port, const std::string& cookie,
                                       std::string_view target) {
        // The one `ec` is looked at after the handshake: a socket that failed to connect fails
        // there too, and that error is reported.
        beast::error_code ec;
        m_ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        // Without it Nagle's algorithm may hold a small write back until earlier data is
        // acknowledged, and that wait would be timed as part of the call.
        m_ws.next_layer().set_option(tcp::no_delay(true), ec);
        if (!cookie.empty()) {
            std::string origin = fmt::format("http://127.0.0.1:{}", port);
            // Must be set before the handshake, which runs the decorator on its upgrade request.
            // The stream keeps the closure, so it captures the cookie and the origin by value.
            m_ws.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
                req.set(http::field::cookie, cookie);
                req.set(http::field::origin, origin);
            }));
        }
        m_ws.handshake(fmt::format("127.0.0.1:{}", port), target, ec);
        if (ec)
            return fmt::format("no socket: {}", ec.message());
        m_ws.text(true);
        // Zero lifts Beast's limit on a message's size, so a long reply is not turned into an
        // error.
        m_ws.read_message_max(0);
        return std::nullopt;
    }

    // Microseconds from writing `call` to having its whole reply, or the error.
    std::expected<double, std::string> round_trip(std::string_view call) {
        // The next message on the socket counts as the reply, whatever its id, so calls go out one
        // at a time and nothing else may arrive in between.
        beast::error_code ec;
        auto begin = std::chrono::steady_clock::now();
        m_ws.write(asio::buffer(call), ec);
        if (!ec)
            m_ws.read(m_buffer, ec);
        // Taken before the error check and the buffer's upkeep, which stay out of the measured
        // time.
        auto end = std::chrono::steady_clock::now();
        if (ec)
            return std::unexpected(fmt::format("the call failed: {}", ec.message()));
        m_last_size = m_buffer.size();
        // read() appends to the buffer. Were the old reply left in, a second one of 100 bytes
        // would be counted as 200.
        m_buffer.consume(m_buffer.size());
        return std::chrono::duration<double, std::micro>(end - begin).count();
    }
    std::size_t last_size() const { return m_last_size; }

    // The error is dropped on purpose of the callers: ~Bridge also closes a client that never got
    // a connection.
    void close() {
        beast::error_code ec;
        m_ws.close(websocket::close_code::normal, ec);
    }

  private:
    // Declared before m_ws, which is built on it and must be destroyed first.
    asio::io_context m_ioc;
    websocket::stream<tcp::socket> m_ws{m_ioc};
    beast::flat_buffer m_buffer;
    std::size_t m_last_size = 0;
};

// A bare Beast WebSocket server on loopback, Beast's defaults, for one client: every message
// is answered with `reply`.
class FixedReplyServer {
  public:
    // The acceptor already listens when the constructor returns, so a client may connect at once,
    // even before the thread has reached accept().
    explicit FixedReplyServer(std::size_t reply_bytes)
        : m_reply(reply_bytes, 'x'), m_acceptor(m_ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        m_thread = std::thread([this] { serve(); });
    }
    // join() waits for serve() to end, which after a connection needs the client's side to be
    // closed. Declare the client after this server, so that an early return destroys the client
    // first.
    ~FixedReplyServer() {
        beast::error_code ec;
        m_acceptor.close(ec);
        m_thread.join();
    }
    // The acceptor was bound to port 0, which lets the system pick a free port; this is the one it
    // picked.
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  private:
    void serve() {
        beast::error_code ec;
        tcp::socket socket(m_ioc);
        m_acceptor.accept(socket, ec);
        if (ec)
            return;
        socket.set_option(tcp::no_delay(true), ec);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(ec);
        ws.text(true);
        beast::flat_buffer buffer;
        // Runs until the first error. The client's close arrives as an error of read() and ends
        // the loop; a failed accept() never enters it.
        while (!ec) {
            ws.read(buffer, ec);
            // The call's text is dropped unread, so the echo's time holds only the transport and
            // the fixed reply.
            buffer.consume(buffer.size());
            if (!ec)
                ws.write(asio::buffer(m_reply), ec);
        }
    }

    std::string m_reply;
    asio::io_context m_ioc;
    tcp::acceptor m_acceptor;
    // Last of the members: the thread uses all the others, so they must be built before it starts.
    std::thread m_thread;
};

// The headless server on its own thread, with the one socket of the main window.
class Bridge {
  public:
    Bridge(shell::CommandHandler& commands, shell::EventHub& hub) : m_server(commands, hub, m_assets) {}
    // The client closes first, while the server's loop still runs and can answer the close. Then
    // the loop is stopped and joined, since destroying a joinable std::thread ends the program. If
    // start() failed there is no thread to join.
    ~Bridge() {
        m_client.close();
        if (m_loop.joinable()) {
            m_server.stop();
            m_loop.join();
        }
    }
    // The order matters: start() gives the address and the port, the loop must run before
    // session_cookie() blocks on its answer, and the socket needs the cookie. Returns nullopt on
    // success, otherwise the error's text.
    std::optional<std::string> open() {
        auto address = m_server.start();
        if (!address)
            return app_error_message(address.error());
        m_loop = std::thread([this] { m_server.run(); });
        auto cookie = session_cookie(m_server.port(), *address);
        if (!cookie)
            return "the one-time address was refused";
        return m_client.connect(m_server.port(), *cookie, "/ipc");
    }
    // Available before open(), so that a host can be built on the server and the commands
    // registered before the first call comes in.
    shell::HeadlessServer& server() { return m_server; }
    Client& client() { return m_client; }

  private:
    // Declared before m_server, whose constructor receives it.
    NoAssets m_assets;
    shell::HeadlessServer m_server;
    std::thread m_loop;
    Client m_client;
};

void BM_BridgeSyncRoundTrip(benchmark::State& state) {
    // The hub and the commands come before the bridge, so they outlive the server's thread, which
    // ~Bridge joins.
    shell::EventHub hub;
    PingCommands commands;
    Bridge bridge(commands, hub);
    if (auto error = bridge.open()) {
        state.SkipWithError(error->c_str());
        return;
    }
    std::vector<double> micros;
    micros.reserve(kCalls);
    int id = 0;
    for (auto _ : state) {
        // Doubled braces are fmt's escape: the first text is {"id":1,"cmd":"ping","args":{}}. It
        // is formatted before round_trip() reads the clock, so it is not in median_us, though it
        // is in the benchmark's own time.
        auto took = bridge.client().round_trip(fmt::format(R"({{"id":{},"cmd":"ping","args":{{}}}})", ++id));
        if (!took) {
            state.SkipWithError(took.error().c_str());
            break;
        }
        micros.push_back(*took);
    }
    state.counters["median_us"] = median(micros);
}
// This thread mostly sleeps on the socket while the server's thread works, so its CPU time would
// miss much of the round trip; real time holds it all.
BENCHMARK(BM_BridgeSyncRoundTrip)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A fresh emulated machine, its services with one monitor tick of this machine's real
// processes and a full hour of history published, 500 activity entries, and every command
// group.
struct World {
    // The first member is destroyed last, so the folder outlasts the services that work in it.
    bench::ScratchFolder folder;
    shell::EventHub hub;
    commands::Dispatcher dispatcher{hub};
    std::shared_ptr<services::Services> services;

    // Must run before Bridge::open(): it fills the dispatcher with commands and publishes the
    // services they use. Returns the error's text, or nullopt when all is ready.
    std::optional<std::string> build(shell::DesktopHost& host) {
        auto machine = platform::emulated::EmulatedMachine::open(folder.path / "machine");
        if (!machine)
            return app_error_message(machine.error());
        (void)persistence::save_activity(folder.path / "data" / persistence::kActivityFileName,
                                         bench::tweak_history(500));
        (void)recovery::save_journal(folder.path / "data" / "recovery-journal.json", bench::finished_journal(500));
        // The activity and the journal, 500 entries each, are written to the data folder above,
        // before the services are loaded from that same folder.
        services = services::load_services(services::ServiceInputs{
            .data_folder = folder.path / "data",
            .os = {.system = std::make_shared<platform::emulated::EmulatedSystem>(*machine),
                   .processes = std::make_shared<platform::LinuxProcesses>()},
            .router = std::make_shared<network::AbsentRouter>(),
        });
        auto registered = commands::register_all_commands(dispatcher, host);
        if (!registered)
            return app_error_message(registered.error());
        dispatcher.services().publish(services);

        monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
        auto measured = monitor.measure(0.05, 0);
        auto sample = monitoring::snapshot_to_sample(measured.snapshot);
        const monitoring::SharedProcessList processes = measured.processes;
        // The hour ends a little ahead, so that every call's hour holds every sample.
        const std::int64_t now = unix_millis(utc_now()) + 600'000;
        // Oldest first, one second apart, the last at now - 1,000. With `now` ten minutes ahead,
        // an hour of samples begins some 50 minutes before the real time, so none leaves a
        // 60-minute window during the first ten minutes of calls.
        for (std::int64_t i = monitoring::kHistoryCapacity; i > 0; --i) {
            // Only the time changes from tick to tick; every sample repeats the values of the one
            // measurement.
            sample.t = now - i * 1000;
            monitoring::publish_tick(*services->monitor, measured.snapshot, sample, processes);
        }
        return std::nullopt;
    }
};

// Pairs of timed calls, not counting the first call that learns the size.
constexpr int kCommandCalls = 2'000;

void BM_CommandVsEcho(benchmark::State& state, std::string_view command, std::string_view args) {
    World world;
    // Declared after the world, so the server's thread is joined before the dispatcher and the
    // services go. The host needs the bridge's server, and build() needs the host, hence the order
    // of the three.
    Bridge bridge(world.dispatcher, world.hub);
    shell::HeadlessHost host(bridge.server());
    if (auto error = world.build(host)) {
        state.SkipWithError(error->c_str());
        return;
    }
    if (auto error = bridge.open()) {
        state.SkipWithError(error->c_str());
        return;
    }
    int id = 0;
    // Each use takes a new id. `args` goes in as it stands and must be JSON: the second
    // get_history call is {"id":2,"cmd":"get_history","args":{"minutes":60}}.
    auto call = [&] { return fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", ++id, command, args); };
    // The first call learns the reply's size (and warms what the command caches).
    if (auto first = bridge.client().round_trip(call()); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    const std::size_t bytes = bridge.client().last_size();
    // Can only be made now that the reply's size is known, and must stand before `echo`, whose
    // socket has to close before this destructor joins its thread.
    FixedReplyServer echo_server(bytes);
    Client echo;
    if (auto error = echo.connect(echo_server.port(), "", "/")) {
        state.SkipWithError(error->c_str());
        return;
    }

    std::vector<double> command_micros;
    std::vector<double> echo_micros;
    command_micros.reserve(kCommandCalls);
    echo_micros.reserve(kCommandCalls);
    for (auto _ : state) {
        // One text for both, so the command and the echo also receive the same number of bytes.
        const std::string text = call();
        auto took = bridge.client().round_trip(text);
        auto echoed = echo.round_trip(text);
        if (!took || !echoed) {
            state.SkipWithError((!took ? took.error() : echoed.error()).c_str());
            break;
        }
        // The call's id grows by a digit now and then; the reply by the same.
        if (bridge.client().last_size() > bytes + 8 || echo.last_size() != bytes) {
            // The size was learned with id 1 and the last id is 2001, so an id adds at most 3
            // bytes, well within the 8 allowed. The echo's reply is fixed and must match exactly.
            // A larger reply would make the two times incomparable.
            state.SkipWithError("a reply changed its size");
            break;
        }
        // Both times are kept or neither, so the two medians cover the same calls.
        command_micros.push_back(*took);
        echo_micros.push_back(*echoed);
    }
    // Lets the echo server's read end, so that its destructor can join. The loop's error exits
    // come through here too.
    echo.close();
    const double command_median = median(command_micros);
    const double echo_median = median(echo_micros);
    state.counters["median_us"] = command_median;
    state.counters["echo_us"] = echo_median;
    // 90 µs against an echo of 30 µs gives 3. Without any timed call the echo's median is 0 and
    // the ratio is set to 0 instead of dividing by it.
    state.counters["ratio"] = echo_median > 0 ? command_median / echo_median : 0;
    state.counters["bytes"] = static_cast<double>(bytes);
}
// The two strings after the capture's name are the command and its args. Real time is needed as
// for the ping: this thread waits while others work.
BENCHMARK_CAPTURE(BM_CommandVsEcho, get_settings, "get_settings", "{}")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CommandVsEcho, processes_list, "processes_list", "{}")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CommandVsEcho, tweaks_list, "tweaks_list", "{}")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CommandVsEcho, get_history, "get_history", R"({"minutes":60})")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CommandVsEcho, activity_list, "activity_list", "{}")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CommandVsEcho, journal_list, "journal_list", R"({"activeOnly":false})")
    ->Iterations(kCommandCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

namespace veltra_reply_writing {

using namespace veltra;

// An hour of history written as the reply's text: range(0) 0 straight into text, 1 through the
// Json document and its dump (as before). The texts that the history keeps are written so,
// once per sample as it is published.
void BM_HistoryReplyWriting(benchmark::State& state) {
    std::vector<monitoring::HistorySample> samples(monitoring::kHistoryCapacity);
    // The values vary so that the numbers differ in length: cpu runs from 12.5 to 12.5 + 69 / 3 =
    // 35.5 and disk_read from 0 to 8 MiB. They are the same on every run, so both ways write the
    // same samples.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = {.t = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000,
                      .cpu = 12.5f + static_cast<float>(i % 70) / 3,
                      .cpu_max_core = 40.25f,
                      .mem = 61.3f,
                      .commit = 40.1f,
                      .disk_read = 1048576.0 * static_cast<double>(i % 9),
                      .disk_write = 4096,
                      .net_rx = 1536.5,
                      .net_tx = 0,
                      .cpu_temp = 45.5f};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration builds and frees its whole text, so the allocations count in both ways.
        std::string text = state.range(0) == 0 ? monitoring::history_text(samples)
                                               : json::dump_compact(monitoring::history_to_json(samples));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
// Two runs: Arg(0) the direct text, Arg(1) the Json document.
BENCHMARK(BM_HistoryReplyWriting)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace veltra_reply_writing
