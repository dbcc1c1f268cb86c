#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/ids.h"
#include "full_stores.h"
#include "optimizer/tweak_catalogue.h"
#include "optimizer/tweak_engine.h"
#include "persistence/activity.h"
#include "persistence/store.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "recovery/journal.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;
using platform::emulated::EmulatedMachine;
using platform::emulated::EmulatedSystem;

constexpr std::string_view kKey = R"(Software\Veltra\Bench)";

struct Folder {
    fs::path path = fs::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A machine whose file grows with `extra` values under kKey (0: a fresh machine of some
// 11 KB, 2500: some 290 KB), and a value "Read" to look up.
std::shared_ptr<EmulatedMachine> grown_machine(const Folder& folder, std::int64_t extra) {
    auto machine = EmulatedMachine::open(folder.path / "machine").value();
    EmulatedSystem system(machine);
    for (std::int64_t i = 0; i < extra; ++i)
        (void)system.write_registry_value(sys::RegHive::CurrentUser, kKey, "Value" + std::to_string(i),
                                          sys::RegDword{static_cast<std::uint32_t>(i)});
    (void)system.write_registry_value(sys::RegHive::CurrentUser, kKey, "Read", sys::RegDword{1});
    return machine;
}

// One registry read of a machine grown by range(0) values.
void BM_RegistryRead(benchmark::State& state) {
    Folder folder;
    auto machine = grown_machine(folder, state.range(0));
    EmulatedSystem system(machine);
    for (auto _ : state)
        benchmark::DoNotOptimize(system.read_registry_value(sys::RegHive::CurrentUser, kKey, "Read"));
    state.counters["bytes"] = static_cast<double>(fs::file_size(machine->state_file()));
}
BENCHMARK(BM_RegistryRead)->Arg(0)->Arg(2500)->Unit(benchmark::kMicrosecond);

// The whole machine file read as a store reads it, for the registry read's measure.
void BM_RawFileRead(benchmark::State& state) {
    Folder folder;
    auto machine = grown_machine(folder, state.range(0));
    const fs::path file = machine->state_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(persistence::read_store_text(file));
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_RawFileRead)->Arg(0)->Arg(2500)->Unit(benchmark::kMicrosecond);

// Apply and revert of one tweak with its two activity records, as the commands do; range(0)
// 1 fills the journal (3,000 entries) and the activity history (5,000) first.
void BM_ApplyRevert(benchmark::State& state) {
    Folder folder;
    const bool full = state.range(0) != 0;
    std::vector<recovery::JournalEntry> entries;
    std::vector<persistence::ActivityEntry> history;
    if (full) {
        entries = bench::finished_journal(3000);
        history = bench::tweak_history(persistence::kMaxActivityEntries);
    }
    auto machine = EmulatedMachine::open(folder.path / "machine").value();
    auto journal = std::make_shared<recovery::RecoveryJournal>(folder.path / "recovery-journal.json",
                                                               std::move(entries));
    persistence::ActivityLog activity(folder.path / "activity.json", std::move(history));
    optimizer::TweakEngine engine(optimizer::tweak_catalogue(), std::make_shared<EmulatedSystem>(machine),
                                  journal);
    const std::string tweak = "visual.disable_fades";
    for (auto _ : state) {
        auto id = engine.apply_tweak(tweak);
        if (!id) {
            state.SkipWithError("apply failed");
            break;
        }
        (void)persistence::record_activity(activity, persistence::ActivityCategory::Tweak, "Applied");
        auto reverted = engine.revert_tweak(tweak);
        if (!reverted) {
            state.SkipWithError("revert failed");
            break;
        }
        (void)persistence::record_activity(activity, persistence::ActivityCategory::Tweak, "Reverted");
    }
}
BENCHMARK(BM_ApplyRevert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The three synced journal writes of one apply and revert alone, with the journal as
// BM_ApplyRevert's empty (one entry) and full case leave it: the part of that benchmark the
// disk sets, whatever the process does.
void BM_ApplyRevertJournalWrites(benchmark::State& state) {
    Folder folder;
    auto entries = bench::finished_journal(state.range(0) != 0 ? 3001 : 1);
    const fs::path file = folder.path / "recovery-journal.json";
    fs::create_directories(folder.path);
    if (!recovery::save_journal(file, entries)) {
        state.SkipWithError("saving the journal failed");
        return;
    }
    const std::string text = persistence::read_store_text(file).text;
    for (auto _ : state)
        for (int write = 0; write < 3; ++write)
            if (!persistence::write_atomic(file, text)) {
                state.SkipWithError("writing the journal failed");
                return;
            }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ApplyRevertJournalWrites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
