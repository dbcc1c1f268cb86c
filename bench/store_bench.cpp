// Whole-file saves and loads of the two stores written most often.

#include <filesystem>
#include <random>
#include <system_error>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/ids.h"
#include "base/time.h"
#include "persistence/activity.h"
#include "persistence/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace veltra;
using namespace veltra::persistence;

class ScratchDir {
  public:
    ScratchDir() : m_path(fs::temp_directory_path() / fmt::format("veltra-bench-{}", new_uuid_v4())) {
        fs::create_directories(m_path);
    }
    ~ScratchDir() {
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
        at += std::chrono::milliseconds(1553) + std::chrono::nanoseconds(700);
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
    ActivityLog log(dir.path() / "activity.json", full_history());
    for (auto _ : state) {
        benchmark::DoNotOptimize(record_activity(log, ActivityCategory::System, "Benchmark entry"));
    }
}
BENCHMARK(BM_RecordIntoFullActivity)->Unit(benchmark::kMillisecond);

void BM_UpdateSettings(benchmark::State& state) {
    ScratchDir dir;
    SettingsStore store(dir.path() / "settings.json", Settings{});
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
    SettingsStore store(file, Settings{});
    if (!store.update(settings_to_json(Settings{}), 22631))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_settings(file, 22631));
    }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
