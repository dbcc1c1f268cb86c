// get_hardware once the cache is filled: the answer the PC screen waits for on every visit.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "base/ids.h"
#include "commands/system.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/linux_processes.h"
#include "services/services.h"
#include "shell/bridge.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;

// Registering the system commands takes a DesktopHost; this one has no window, and its calls do
// nothing or report success.
class NoScreen final : public shell::DesktopHost {
  public:
    void show_main_window() override {}
    void disable_main_window_shadow() override {}
    void apply_window_look(persistence::Theme, persistence::Backdrop) override {}
    Result<> create_tray(std::string_view, std::string_view) override { return {}; }
    void set_tray_tooltip(std::string_view) override {}
    void refresh_tray() override {}
    void show_notification(std::string_view, std::string_view) override {}
    bool is_mini_monitor_open() override { return false; }
    Result<> open_mini_monitor() override { return {}; }
    void close_mini_monitor() override {}
    // Runs the work at once on the calling thread, so no event loop is needed and nothing stays
    // queued.
    void post(std::function<void()> work) override { work(); }
    void request_exit() override {}
};

void BM_GetHardwareCached(benchmark::State& state) {
    // The inner block ends before the folder is removed, so the dispatcher and the services are
    // gone by then.
    const fs::path dir = fs::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    {
        auto machine = platform::emulated::EmulatedMachine::open(dir / "machine", "bench").value();
        auto services = services::load_services({
            .data_folder = dir / "data",
            .os = {.system = std::make_shared<platform::emulated::EmulatedSystem>(machine),
                   .processes = std::make_shared<platform::LinuxProcesses>()},
        });
        // Reads the hardware once before the loop, so that the timed calls find the cache filled.
        services::get_hardware_blocking(*services);
        shell::EventHub events;
        NoScreen host;
        commands::Dispatcher dispatcher(events, 2, 2);
        if (!commands::register_system_commands(dispatcher, host)) {
            state.SkipWithError("registration failed");
            return;
        }
        // Must come before the first dispatch, as the command works on the published services.
        dispatcher.services().publish(services);
        for (auto _ : state) {
            // A promise can be set only once, so every call gets its own.
            std::promise<shell::CommandReply> answer;
            auto future = answer.get_future();
            shell::Invocation call{.window = "main", .command = "get_hardware", .args = json::Json::object()};
            // Captures `answer` by reference, which needs the loop body to stay until the reply
            // has come; future.get() below waits for it, on whichever thread it is given.
            call.reply = [&answer](shell::CommandReply reply) { answer.set_value(std::move(reply)); };
            dispatcher.dispatch_command(call);
            benchmark::DoNotOptimize(future.get());
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_GetHardwareCached)->Unit(benchmark::kMicrosecond);

// The handler's own part of that answer: the copy out of the cache and its reply text.
void BM_CachedSummaryReply(benchmark::State& state) {
    // A cache of its own, without services or dispatcher, so that the difference from the
    // benchmark above is the cost of the way through them.
    monitoring::HardwareCache cache;
    monitoring::HardwareSummary summary;
    summary.hostname = "desk";
    summary.cpu_brand = "Chip";
    // One card with 8 GiB (8 << 30 = 8,589,934,592 bytes) and one without a value, so the reply
    // covers both cases.
    summary.gpus = {{"Graphics", 8ull << 30}, {"Other graphics", std::nullopt}};
    summary.os.product_name = "Windows 11 Pro";
    cache.store(summary);
    for (auto _ : state) {
        // Dereferenced below without a check, which holds because store() ran before the loop.
        auto cached = cache.cached();
        benchmark::DoNotOptimize(json::dump_compact(monitoring::hardware_summary_to_json(*cached)));
    }
}
BENCHMARK(BM_CachedSummaryReply)->Unit(benchmark::kMicrosecond);

}  // namespace
