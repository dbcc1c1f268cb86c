/*
 * Times the work of a program start: loading the services object from a data folder and, apart
 * from it, saving and loading a full activity history and parsing a full journal's text. Each
 * benchmark builds its input before its loop, in a scratch folder of its own where it needs files,
 * so the loops time the load, save or parse and not the making of test data. No benchmark uses
 * what another left behind, so each can run alone.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/ids.h"
#include "base/json.h"
#include "full_stores.h"
#include "scratch_folder.h"
#include "network/router_client.h"
#include "persistence/activity.h"
#include "persistence/store.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/linux_processes.h"
#include "recovery/journal.h"
#include "services/services.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;

// What a start reads from its data folder: every store, into the services object. range(0)
// 1 has a full journal (3,000 entries) and activity history (5,000) there.
void BM_LoadServices(benchmark::State& state) {
    // Declared first and so destroyed last: the folder goes only after the machine, system and
    // process objects made below it.
    bench::ScratchFolder folder;
    const fs::path data = folder.path / "data";
    auto machine = platform::emulated::EmulatedMachine::open(folder.path / "machine").value();
    if (state.range(0) != 0) {
        (void)recovery::save_journal(data / "recovery-journal.json", bench::finished_journal(3000));
        (void)persistence::save_activity(data / persistence::kActivityFileName,
                                         bench::tweak_history(persistence::kMaxActivityEntries));
    }
    // Shared by all iterations, so building the emulated system is not timed; the router is made
    // anew inside the loop.
    auto system = std::make_shared<platform::emulated::EmulatedSystem>(machine);
    auto processes = std::make_shared<platform::LinuxProcesses>();
    for (auto _ : state) {
        auto services = services::load_services(services::ServiceInputs{
            .data_folder = data,
            .os = {.system = system, .processes = processes},
            .router = std::make_shared<network::AbsentRouter>(),
        });
        // The object lives inside the loop body, so tearing it down counts in the iteration's time
        // along with the load.
        benchmark::DoNotOptimize(services);
    }
}
BENCHMARK(BM_LoadServices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every iteration writes the same path, so from the second on the save meets a file that is
// already there.
void BM_ActivitySave(benchmark::State& state) {
    bench::ScratchFolder folder;
    const auto history = bench::tweak_history(persistence::kMaxActivityEntries);
    for (auto _ : state) {
        if (!persistence::save_activity(folder.path / "activity.json", history))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_ActivitySave)->Unit(benchmark::kMillisecond);

void BM_ActivityLoad(benchmark::State& state) {
    bench::ScratchFolder folder;
    (void)persistence::save_activity(folder.path / "activity.json",
                                     bench::tweak_history(persistence::kMaxActivityEntries));
    for (auto _ : state)
        benchmark::DoNotOptimize(persistence::load_activity(folder.path / "activity.json"));
}
BENCHMARK(BM_ActivityLoad)->Unit(benchmark::kMillisecond);

// Reading a full journal's text into a document: range(0) 0 the strict reader, 1 the
// library's own parser (no duplicate check, for comparison), 2 the library's callback parser
// with the duplicate check (what salvaging a damaged store uses).
void BM_ParseJournalText(benchmark::State& state) {
    const std::string text = json::dump_pretty(json::journal_entries_to_json(bench::finished_journal(3000)));
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(json::parse_strict(text));
                break;
            case 1:
                benchmark::DoNotOptimize(json::Json::parse(text));
                break;
            default: {
                // A new list for each pass, so that names noted in one parse are not carried into
                // the next.
                std::vector<std::string> duplicates;
                benchmark::DoNotOptimize(json::parse_noting_duplicates(text, duplicates));
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseJournalText)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
