// Whole-file saves and loads of the stores written most often, and of analysis.json at its caps
// (100 runs, 200 optimization records).

#include <filesystem>
#include <random>
#include <system_error>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analysis/analysis_store.h"
#include "base/ids.h"
#include "base/time.h"
#include "persistence/activity.h"
#include "persistence/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace veltra;
using namespace veltra::persistence;

// A folder for one benchmark. Each benchmark declares it before any store that writes into it, so
// the store is destroyed first and the folder is removed last.
class ScratchDir {
  public:
    ScratchDir() : m_path(fs::temp_directory_path() / fmt::format("veltra-bench-{}", new_uuid_v4())) {
        fs::create_directories(m_path);
    }
    ~ScratchDir() {
        // The overload with an error code reports a failed removal instead of throwing; an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// A full history with texts of the usual length.
std::vector<ActivityEntry> full_history() {
    std::vector<ActivityEntry> out;
    out.reserve(kMaxActivityEntries);
    UtcTime at = utc_now() - std::chrono::hours(24 * 90);
    for (std::size_t i = 0; i < kMaxActivityEntries; ++i) {
        // Each entry is 1.5530007 s after the one before, so times rise strictly through the list.
        // 5,000 steps come to about 2 h 9 min, which leaves the newest entry still almost 90 days
        // in the past. The 700 ns put digits below the millisecond into the times.
        at += std::chrono::milliseconds(1553) + std::chrono::nanoseconds(700);
        // The remainders vary the entries: i = 0, 3, 6 carry a detail text, i = 0, 5, 10 carry two
        // ids. Entry 15 therefore has both and entry 1 neither. The casts are unchecked, so 14 and
        // 4 must stay within the values of their enums.
        out.push_back(
            {new_uuid_v4(), at, static_cast<ActivityCategory>(i % 14),
             fmt::format("Applied tweak number {}", i), i % 3 ? "" : "Changed 3 settings in the registry.",
             static_cast<ActivityOutcome>(i % 4),
             i % 5 ? std::vector<std::string>{} : std::vector<std::string>{new_uuid_v4(), new_uuid_v4()}});
    }
    return out;
}

void BM_SaveActivity5000(benchmark::State& state) {
    ScratchDir dir;
    const auto history = full_history();
    const fs::path file = dir.path() / "activity.json";
    for (auto _ : state) {
        auto saved = save_activity(file, history);
        if (!saved)
            state.SkipWithError("save failed");
    }
    // Every iteration saved the same history, so the size of the last file stands for each of
    // them: 10 iterations of a 1 MB file count as 10 MB. The library turns the total into bytes
    // per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_SaveActivity5000)->Unit(benchmark::kMillisecond);

void BM_LoadActivity5000(benchmark::State& state) {
    ScratchDir dir;
    const fs::path file = dir.path() / "activity.json";
    if (!save_activity(file, full_history()))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = load_activity(file);
        // A load that gave back fewer entries would look faster than a full one, so the count is
        // checked on every pass; the comparison costs next to nothing beside the load.
        if (loaded.size() != kMaxActivityEntries)
            state.SkipWithError("load lost entries");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_LoadActivity5000)->Unit(benchmark::kMillisecond);

// Recording rewrites the whole file, so this is the cost every caller pays once the history is full.
void BM_RecordIntoFullActivity(benchmark::State& state) {
    ScratchDir dir;
    // The log is handed a history already at kMaxActivityEntries, so even the first timed record
    // meets a full one. The log lives on through all iterations.
    ActivityLog log(dir.path() / "activity.json", full_history());
    for (auto _ : state) {
        benchmark::DoNotOptimize(record_activity(log, ActivityCategory::System, "Benchmark entry"));
    }
}
BENCHMARK(BM_RecordIntoFullActivity)->Unit(benchmark::kMillisecond);

void BM_UpdateSettings(benchmark::State& state) {
    ScratchDir dir;
    SettingsStore store(dir.path() / "settings.json", Settings{});
    // Made from the same default Settings the store starts with, so the time is that of an update
    // that brings in no new values. The conversion to JSON stays outside the loop.
    const json::Json argument = settings_to_json(Settings{});
    for (auto _ : state) {
        auto saved = store.update(argument, 22631);
        if (!saved)
            state.SkipWithError("update failed");
    }
}
BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
    ScratchDir dir;
    const fs::path file = dir.path() / "settings.json";
    // The store serves only to write the file through the normal update path; the loop then reads
    // that file with load_settings and the same second argument.
    SettingsStore store(file, Settings{});
    if (!store.update(settings_to_json(Settings{}), 22631))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_settings(file, 22631));
    }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

using namespace veltra::analysis;

// Five entries whose figures depend on i alone; the seed goes only into the names. The figures
// grow with i, from 0, 123456789 and 0 at i = 0 to 49.38, 617283945 and 16386 at i = 4, so the
// largest comes last.
std::vector<Consumer> consumers(int seed) {
    std::vector<Consumer> out;
    for (int i = 0; i < 5; ++i)
        out.push_back(
            {fmt::format("process-{}-{}.exe", seed, i), 12.345 * i, 123456789ull * (i + 1), 4096.5 * i});
    return out;
}

// A run of the usual size: every metric present, four findings, full consumer lists.
AnalysisRun typical_run(int i) {
    AnalysisRun run;
    run.id = new_uuid_v4();
    run.label = fmt::format("Run {} while gaming", i);
    run.created_at = utc_now();
    run.duration_secs = 60;
    // Only run 0 is the baseline, so full_store() holds exactly one, and the run built with 7 for
    // the add benchmark is not one.
    run.is_baseline = i == 0;
    run.metrics = {.samples = 61,
                   .cpu_avg = 61.23456789,
                   .cpu_p95 = 97.5,
                   .cpu_max_core_avg = 88.1,
                   .mem_avg = 71.9,
                   .commit_avg = 55.5,
                   .gpu_avg = 40.25,
                   .gpu_max = 99.0,
                   .disk_busy_avg = 12.0,
                   .disk_read_avg = 1234567.891,
                   .disk_write_avg = 7654321.0,
                   .page_reads_avg = 3.5,
                   .cpu_temp_max = 78.0,
                   .gpu_temp_max = 70.0};
    run.context = {.power_plan = "Balanced",
                   .startup_enabled = 9,
                   .system_drive_free_pct = 37.5,
                   .system_drive_free_bytes = 187654321098ull,
                   .total_memory = 34359738368ull,
                   .available_memory = 9876543210ull,
                   .process_count = 287};
    for (int f = 0; f < 4; ++f)
        run.findings.push_back({fmt::format("finding_{}", f),
                                "CPU",
                                static_cast<Severity>(f % 4),
                                "The processor is busy",
                                {"Average CPU usage 61% (95th percentile 98%).",
                                 "Top CPU users: game.exe (35%), browser (12%), editor.exe (5%)"},
                                "Check whether the listed applications need to run in the background.",
                                "Estimate: more headroom for foreground applications.",
                                "processes"});
    // Neighbouring seeds give the three lists different process names within a run, while adjacent
    // runs share some: run 0's memory list equals run 1's CPU list.
    run.top_cpu = consumers(i);
    run.top_memory = consumers(i + 1);
    run.top_disk = consumers(i + 2);
    return run;
}

AnalysisData full_store() {
    AnalysisData data;
    for (int i = 0; i < static_cast<int>(kMaxAnalysisRuns); ++i)
        data.runs.push_back(typical_run(i));
    for (std::size_t i = 0; i < kMaxOptimizationRecords; ++i) {
        // The run id is a fresh one and matches no run in the data, so these records refer to runs
        // the store does not hold.
        OptimizationRecord record{
            .id = new_uuid_v4(), .created_at = utc_now(), .before_run_id = new_uuid_v4()};
        // Six items per record, 1,200 in all at 200 records. The flag is false for t = 0 and t = 5
        // and true for the four between.
        for (int t = 0; t < 6; ++t)
            record.items.push_back({fmt::format("visual.tweak_{}", t), "Reduce animations", t % 5 != 0,
                                    new_uuid_v4(), std::nullopt});
        data.optimizations.push_back(std::move(record));
    }
    return data;
}

void BM_SaveAnalysisStoreAtCaps(benchmark::State& state) {
    ScratchDir dir;
    const auto data = full_store();
    const fs::path file = dir.path() / "analysis.json";
    for (auto _ : state) {
        if (!save_analysis_store(file, data))
            state.SkipWithError("save failed");
    }
    // A plain counter: the size of one saved file, not multiplied by the iterations.
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_SaveAnalysisStoreAtCaps)->Unit(benchmark::kMillisecond);

void BM_LoadAnalysisStoreAtCaps(benchmark::State& state) {
    ScratchDir dir;
    const fs::path file = dir.path() / "analysis.json";
    if (!save_analysis_store(file, full_store())) {
        state.SkipWithError("save failed");
        // Without the file there is nothing to time, so the benchmark ends before its loop.
        return;
    }
    for (auto _ : state) {
        auto data = load_analysis_data(file);
        if (data.runs.size() != kMaxAnalysisRuns)
            state.SkipWithError("load lost runs");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_LoadAnalysisStoreAtCaps)->Unit(benchmark::kMillisecond);

// What a run's save costs once the store is full: the drop of the oldest and the rewrite.
void BM_AddRunToAFullStore(benchmark::State& state) {
    ScratchDir dir;
    AnalysisStore store(dir.path() / "analysis.json", full_store());
    // Built once, so every pass adds the same run with the same id, and making it is not timed.
    // The store keeps what earlier passes added.
    const AnalysisRun run = typical_run(7);
    for (auto _ : state) {
        if (!add_analysis_run(store, run))
            state.SkipWithError("add failed");
    }
}
BENCHMARK(BM_AddRunToAFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
