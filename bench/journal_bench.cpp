/*
 * Times saving a whole recovery journal and loading it back, at 1,000 and 10,000 entries. Both
 * benchmarks build their entries before the loop and work in a folder of their own, which they
 * remove at the end.
 */
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/ids.h"
#include "full_stores.h"
#include "recovery/journal.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;

// Unlike finished_journal(), every entry has its own value name and the status Applied.
std::vector<recovery::JournalEntry> make_entries(std::size_t count) {
    std::vector<recovery::JournalEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(bench::registry_entry(
            R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)", "Value" + std::to_string(i),
            recovery::JournalStatus::Applied, "bench.tweak", "Benchmark tweak"));
    return entries;
}

// The new id in the name keeps two runs from sharing a folder.
fs::path bench_folder() {
    fs::path dir = fs::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    fs::create_directories(dir);
    return dir;
}

void BM_JournalSave(benchmark::State& state) {
    auto entries = make_entries(static_cast<std::size_t>(state.range(0)));
    fs::path dir = bench_folder();
    for (auto _ : state) {
        // Every iteration saves to the same path, so from the second one on the file already
        // exists.
        auto r = recovery::save_journal(dir / "recovery-journal.json", entries);
        if (!r)
            state.SkipWithError("save failed");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_JournalSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_JournalLoad(benchmark::State& state) {
    fs::path dir = bench_folder();
    (void)recovery::save_journal(dir / "recovery-journal.json",
                                 make_entries(static_cast<std::size_t>(state.range(0))));
    // The file is written once above; each iteration loads it anew.
    for (auto _ : state)
        benchmark::DoNotOptimize(recovery::RecoveryJournal::load(dir / "recovery-journal.json"));
    fs::remove_all(dir);
}
BENCHMARK(BM_JournalLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
