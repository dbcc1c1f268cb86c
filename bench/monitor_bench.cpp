// The monitor's costs: one whole tick over the real /proc with many sleeping children beside
// the floor of reading only stat and statm of the same processes; serialising a snapshot; and
// how long the history lock is held over a full hour, for a copy of it and for get_history(60).

#ifdef __linux__

// The replaced global operator new below pairs malloc with free; once inlined, GCC sees only
// the free and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "monitoring/monitor_state.h"
#include "monitoring/monitor_tick.h"
#include "platform/linux/linux_system_reader.h"
#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counts every allocation of the benchmark process, to show allocations per tick.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

extern char** environ;

namespace {

using namespace veltra;

constexpr int kChildren = 1000;

// Sleeping children that live for the whole benchmark run.
class Sleepers {
  public:
    Sleepers() {
        char sleep[] = "sleep";
        char secs[] = "600";
        char* argv[] = {sleep, secs, nullptr};
        for (int i = 0; i < kChildren; ++i) {
            pid_t pid = -1;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<pid_t> m_pids;
};

Sleepers& sleepers() {
    static Sleepers s;
    return s;
}

std::size_t process_count() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc");
    while (const dirent* e = ::readdir(d))
        n += platform::parse_proc_number<std::uint32_t>(e->d_name).has_value();
    ::closedir(d);
    return n;
}

void per_process(benchmark::State& state, std::size_t processes) {
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["us_per_process"] =
        benchmark::Counter(static_cast<double>(processes) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Allocations per tick, and per tick and process.
void allocation_counters(benchmark::State& state, std::uint64_t allocations, std::size_t processes) {
    const double per_tick = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["allocations_per_tick"] = per_tick;
    state.counters["allocations_per_process"] = per_tick / static_cast<double>(processes);
}

void BM_MonitorTick(benchmark::State& state) {
    sleepers();
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
    (void)monitor.measure(1.0, 0);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = g_allocations.load();
        auto tick = monitor.measure(1.0, 0);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(tick);
    }
    const std::size_t n = process_count();
    per_process(state, n);
    allocation_counters(state, allocations, n);
}
BENCHMARK(BM_MonitorTick)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same tick published as the monitor thread does, so that the newest list is still held
// by the state while the next one is measured; with `hold`, a reader also keeps every list
// until the tick after next, and the monitor has to make a list afresh each time.
void BM_MonitorTickPublished(benchmark::State& state) {
    const bool hold = state.range(0) != 0;
    sleepers();
    monitoring::MonitorState published(1000);
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
    monitoring::SharedProcessList held[2];
    for (int i = 0; i < 2; ++i) {
        auto tick = monitor.measure(1.0, 0);
        monitoring::publish_tick(published, std::move(tick.snapshot), {}, tick.processes);
        held[i] = hold ? monitoring::shared_process_list(published) : nullptr;
    }
    std::uint64_t allocations = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        const auto before = g_allocations.load();
        auto tick = monitor.measure(1.0, 0);
        monitoring::publish_tick(published, std::move(tick.snapshot), {}, std::move(tick.processes));
        if (hold)
            held[n++ % 2] = monitoring::shared_process_list(published);
        allocations += g_allocations.load() - before;
    }
    const std::size_t processes = process_count();
    per_process(state, processes);
    allocation_counters(state, allocations, processes);
}
BENCHMARK(BM_MonitorTickPublished)
    ->ArgName("reader_holds")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The process part of a tick alone: the reader refilling its readings and the list built
// from them, without the volumes, interfaces and counters whose allocations do not grow with
// the number of processes.
void BM_ProcessTable(benchmark::State& state) {
    sleepers();
    platform::LinuxSystemReader reader;
    std::vector<monitoring::ProcessReading> readings;
    monitoring::ProcessList list;
    reader.read_processes(readings);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = g_allocations.load();
        reader.read_processes(readings);
        monitoring::build_process_list(readings, 1, 1.0, 0, std::nullopt, list);
        allocations += g_allocations.load() - before;
    }
    const std::size_t processes = process_count();
    per_process(state, processes);
    allocation_counters(state, allocations, processes);
}
BENCHMARK(BM_ProcessTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: list /proc and read stat and statm of every process, nothing else.
void BM_StatStatmFloor(benchmark::State& state) {
    sleepers();
    for (auto _ : state) {
        DIR* listing = ::opendir("/proc");
        while (const dirent* item = ::readdir(listing)) {
            if (!platform::parse_proc_number<std::uint32_t>(item->d_name))
                continue;
            platform::UniqueFd dir(
                ::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() < 0)
                continue;
            benchmark::DoNotOptimize(platform::read_file_at(dir.get(), "stat"));
            benchmark::DoNotOptimize(platform::read_file_at(dir.get(), "statm"));
        }
        ::closedir(listing);
    }
    per_process(state, process_count());
}
BENCHMARK(BM_StatStatmFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

monitoring::Snapshot sample_snapshot() {
    monitoring::Snapshot s;
    s.timestamp = 1700000000000;
    s.cpu.brand = "Bench CPU";
    s.cpu.per_core.assign(16, 12.5f);
    s.gpus.push_back({.name = "GPU", .usage_percent = 3.5f});
    for (int i = 0; i < 4; ++i)
        s.disks.push_back({.name = "disk", .mount = "/mnt/x", .kind = "SSD", .file_system = "ext4"});
    s.network.interfaces.assign(6, {.name = "eth0", .rx_bps = 1234.5, .tx_bps = 99});
    s.thermal_zones.assign(4, {.label = "coretemp Core 0", .temperature_c = 45.5f});
    s.top_cpu.assign(5, {.pid = 1234, .name = "process-name", .cpu_percent = 3.25f, .memory_bytes = 1 << 30});
    s.top_memory = s.top_cpu;
    return s;
}

void BM_SnapshotSerialise(benchmark::State& state) {
    const auto snapshot = sample_snapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = monitoring::snapshot_text(snapshot);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotSerialise);

// Each holds the history mutex for its whole run: range(0) 0 history_since (the copy of the
// samples), 1 history_text_since (get_history's reply joined from the kept texts).
void BM_HistorySince60Minutes(benchmark::State& state) {
    monitoring::MonitorState monitor(1000);
    const auto list = std::make_shared<const monitoring::ProcessList>();
    for (std::int64_t t = 0; t < 3600; ++t) {
        monitoring::HistorySample sample;
        sample.t = t * 1000;
        sample.cpu = 12.5f + static_cast<float>(t % 70) / 3;
        sample.net_rx = 1536.5;
        monitoring::publish_tick(monitor, monitoring::Snapshot{}, sample, list);
    }
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(monitoring::history_since(monitor, 0));
        else
            benchmark::DoNotOptimize(monitoring::history_text_since(monitor, 0));
    }
}
BENCHMARK(BM_HistorySince60Minutes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
