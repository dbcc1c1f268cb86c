/*
 * Measures tweak listing and journal lookups against an emulated machine kept in a temporary
 * folder. Each benchmark builds its own World before its timed loop, so the set-up, with its
 * journal of 3000 made-up entries, is not in the result. Three of them follow the listing path:
 * the full listing, the engine's construction and the conversion of a finished listing to text.
 * The last two put the same question to the journal, which entries are active, once for the whole
 * catalogue and then tweak by tweak.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "base/ids.h"
#include "optimizer/tweak_catalogue.h"
#include "optimizer/tweak_engine.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "recovery/journal.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;

constexpr std::size_t kJournalEntries = 3000;

// A long-used journal: every tweak applied and undone many times over, and the newest entry of
// every third tweak still applied.
std::vector<recovery::JournalEntry> tweak_history(std::size_t count) {
    const auto& catalogue = optimizer::tweak_catalogue();
    std::vector<recovery::JournalEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t t = i % catalogue.size();
        // True for the last catalogue.size() entries, which hold at most one entry per tweak. With
        // 100 tweaks and a count of 3000 that is i from 2900 on, so a tweak has at most one
        // Applied entry, and it is its newest.
        const bool newest = i + catalogue.size() >= count;
        sys::SettingTarget target = sys::RegistryTarget{
            sys::RegHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
            "Value" + std::to_string(t)};
        recovery::BackupItem item{target, sys::RegistrySettingValue{sys::RegValue{sys::RegDword{0}}},
                                  sys::RegistrySettingValue{sys::RegValue{sys::RegDword{1}}}};
        entries.push_back({
            .id = new_uuid_v4(),
            .created_at = utc_now(),
            .updated_at = utc_now(),
            .group_id = std::nullopt,
            .temporary = false,
            .description = "Tweak: " + std::string(catalogue[t].name),
            .change = recovery::SettingsChange{recovery::TweakSource{std::string(catalogue[t].id)}, {item}},
            .status =
                newest && t % 3 == 0 ? recovery::JournalStatus::Applied : recovery::JournalStatus::Reverted,
            .message = std::nullopt,
        });
    }
    return entries;
}

struct World {
    // The fresh id gives each world its own folder, which the destructor can then remove whole.
    fs::path folder = fs::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::unique_ptr<optimizer::TweakEngine> engine;

    World() {
        auto machine = platform::emulated::EmulatedMachine::open(folder / "machine").value();
        journal = std::make_shared<recovery::RecoveryJournal>(folder / "recovery-journal.json",
                                                              tweak_history(kJournalEntries));
        // The engine shares this journal with the world, so benchmarks can also question the
        // journal directly.
        engine = std::make_unique<optimizer::TweakEngine>(
            optimizer::tweak_catalogue(), std::make_shared<platform::emulated::EmulatedSystem>(machine),
            journal);
    }
    ~World() {
        // The error_code overload keeps a failed removal from throwing out of the destructor; the
        // failure is ignored.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The whole listing on the emulated machine, whose reads dominate.
void BM_ListAllTweaks(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        auto listed = world.engine->list_tweaks();
        state.counters["listed"] = static_cast<double>(listed.size());
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListAllTweaks)->Unit(benchmark::kMillisecond);

// What start-up spends on the engine: it makes its listing texts on the first listing instead.
void BM_EngineConstruction(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        // No system is passed, as this loop neither lists nor applies a tweak. The engine's
        // destruction at the end of each pass is timed too.
        optimizer::TweakEngine engine(optimizer::tweak_catalogue(), nullptr, world.journal);
        benchmark::DoNotOptimize(engine);
    }
}
BENCHMARK(BM_EngineConstruction)->Unit(benchmark::kMicrosecond);

// The listing's reply text alone, from one listing.
void BM_TweakListText(benchmark::State& state) {
    World world;
    // Listed once outside the loop, so the reads of the machine are not timed.
    const auto listed = world.engine->list_tweaks();
    for (auto _ : state) {
        auto text = json::tweak_list_text(listed);
        state.counters["bytes"] = static_cast<double>(text.size());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TweakListText)->Unit(benchmark::kMicrosecond);

// The journal's part of one listing: one pass for every tweak ...
void BM_ActiveEntriesIndexed(benchmark::State& state) {
    World world;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.journal->active_tweak_entry_ids());
}
BENCHMARK(BM_ActiveEntriesIndexed)->Unit(benchmark::kMicrosecond);

// ... against one search per tweak.
void BM_ActiveEntriesPerTweak(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        // One iteration covers the whole catalogue, which makes its time comparable with one
        // indexed call.
        for (const auto& tweak : optimizer::tweak_catalogue())
            benchmark::DoNotOptimize(world.journal->find_active_tweak_entry(tweak.id));
    }
}
BENCHMARK(BM_ActiveEntriesPerTweak)->Unit(benchmark::kMicrosecond);

}  // namespace
