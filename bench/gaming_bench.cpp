// One monitor tick's gaming step, without a session and with a detected game whose session
// holds 7,200 samples: reading the session each tick must not copy its samples.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/ids.h"
#include "gaming/session_watch.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/linux_processes.h"
#include "services/services.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;

// Services on an emulated machine, with a made-up list of 300 processes that the ticks read in
// place of a real one.
struct World {
    World() {
        folder = fs::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
        auto machine = platform::emulated::EmulatedMachine::open(folder / "machine", "bench").value();
        services = services::load_services(services::ServiceInputs{
            .data_folder = folder / "data",
            .os = {.system = std::make_shared<platform::emulated::EmulatedSystem>(machine),
                   .processes = std::make_shared<platform::LinuxProcesses>()},
            .elevated = std::make_shared<sys::ElevatedRunner>(folder / "data" / "elevated"),
        });
        auto list = std::make_shared<monitoring::ProcessList>();
        for (std::uint32_t pid = 1; pid <= 300; ++pid) {
            monitoring::ProcessInfo p;
            p.pid = pid;
            // The game, pid 150, gets start time 1000 + 150 = 1150, which install_session()
            // repeats.
            p.start_time = 1000 + pid;
            p.name = pid == 150 ? "game.exe" : "process" + std::to_string(pid) + ".exe";
            list->push_back(p);
        }
        processes = list;
    }
    // The services go first, so nothing of theirs still uses the folder when it is removed. The
    // error code keeps remove_all from throwing out of the destructor.
    ~World() {
        services.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Puts a session with the given number of default samples into the active slot, replacing the
    // one there, so it can also be used to start over.
    void install_session(std::size_t samples) {
        services->gaming->with_active([&](gaming::ActiveSlot& slot) {
            gaming::ActiveSession session;
            session.id = "bench";
            session.group_id = gaming::session_group_id(session.id);
            session.exe_name = "game.exe";
            session.started_at = utc_now();
            // The pid and the start time together name the process and must equal those of
            // "game.exe" in the list; otherwise the session's game would not be among the running
            // ones.
            session.game_pid = 150;
            session.game_start_time = 1150;
            session.samples.assign(std::vector<gaming::SessionSample>(samples));
            slot.session = std::move(session);
        });
    }

    fs::path folder;
    std::shared_ptr<services::Services> services;
    monitoring::SharedProcessList processes;
};

// The same sample on every tick: the time does not advance between iterations.
const monitoring::HistorySample kTick{.t = 1, .cpu = 10, .mem = 50};

// The list still holds "game.exe", but no session is installed.
void BM_WatchTickWithoutSession(benchmark::State& state) {
    World world;
    for (auto _ : state)
        benchmark::DoNotOptimize(gaming::watch_gaming_session(services::gaming_context(*world.services), true,
                                                              world.processes, kTick));
}
BENCHMARK(BM_WatchTickWithoutSession);

void BM_WatchTickWith7200Samples(benchmark::State& state) {
    World world;
    // Starts 1,000 below the 7,200 of the name, leaving room for the ticks to add samples.
    world.install_session(6200);
    std::size_t ticks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gaming::watch_gaming_session(services::gaming_context(*world.services), true,
                                                              world.processes, kTick));
        // Between 6,200 and 7,200 samples: below the halving, which is not what a tick costs.
        if (++ticks % 1000 == 0) {
            // After 1,000 ticks of one sample each the session has gone from 6,200 to 7,200 and is
            // set back. Building the new session is kept out of the time by the pause.
            state.PauseTiming();
            world.install_session(6200);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_WatchTickWith7200Samples);

}  // namespace
