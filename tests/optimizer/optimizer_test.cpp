// The optimizer on an emulated machine in a temp folder: what the analysis recommends, the
// apply batch with its atomic rollback and records, and the analysis store's file.

#include "optimizer/optimizer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/sample_runs.h"
#include "base/ids.h"
#include "base/log.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/path_map.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using analysis::AnalysisData;
using analysis::AnalysisStore;
using analysis::OptimizationItem;
using analysis::OptimizationRecord;
using json::Json;
using persistence::ActivityEntry;
using persistence::ActivityOutcome;
using recovery::JournalStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The evidence texts print this unit as MB, so 600 * kMiB in a test is expected back as "600 MB".
constexpr std::uint64_t kMiB = 1'048'576;

// Collects what is logged under one target while it lives.
using test::ScopedLogCapture;

// A Recycle Bin that answers what the test sets.
class FakeBin final : public RecycleBinShell {
  public:
    // Left alone, the bin reports value-initialised counts. Storing std::unexpected here makes the
    // query itself fail, which is a different case from an empty bin.
    std::expected<ShellBinCounts, ShellStatus> answer = ShellBinCounts{};
    std::expected<ShellBinCounts, ShellStatus> query() const override { return answer; }
    ShellStatus empty() const override { return {}; }
};

// The ids must be ones find_tweak knows, because its result is dereferenced without a check. The
// definitions are copied out in the order given, so an engine built from them holds just these
// tweaks.
std::vector<TweakDefinition> catalogue_of(std::initializer_list<std::string_view> ids) {
    std::vector<TweakDefinition> out;
    for (std::string_view id : ids)
        out.push_back(**find_tweak(id));
    return out;
}

// Drive letters that stand for folders, as the emulated C: does, by the mount that holds each.
class FolderDrives final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return {}; }
    // The lookup is exact, case included. The test that sets SystemDrive to "c:" while the map
    // holds "C:" therefore also checks that the analysis asks with an upper-case letter.
    std::optional<std::string> drive_mount(std::string_view letter) const override {
        const auto found = mounts.find(letter);
        return found == mounts.end() ? std::nullopt : std::optional(found->second);
    }
    // The transparent comparator lets find take a string_view without first building a
    // std::string.
    std::map<std::string, std::string, std::less<>> mounts;
};

// One emulated PC with the stores the optimizer uses, all in a fresh temp folder.
class Pc {
  public:
    // Order matters here: the journal and system must exist before the engine and the startup
    // manager that share them, and environment and resolve must be set before they are passed on.
    // The environment lookup captures this, so a Pc has to stay at the address where it was built.
    explicit Pc(std::vector<TweakDefinition> catalogue = tweak_catalogue()) {
        machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
        system = std::make_shared<emulated::EmulatedSystem>(machine);
        journal = std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
        engine = std::make_unique<TweakEngine>(std::move(catalogue), system, journal);
        // Overrides win over the emulated variables. An override that holds nullopt still counts
        // as found, so overrides["SystemDrive"] = nullopt makes the variable look unset instead of
        // falling through to the emulated value. Names in the override map are matched with their
        // case.
        environment = [this](std::string_view name) -> std::optional<std::string> {
            if (auto set = overrides.find(std::string(name)); set != overrides.end())
                return set->second;
            return emulated::windows_environment_variable(emulated::windows_environment("tester"), name);
        };
        // The lambda owns its PathMap through the init capture, so copies of resolve do not depend
        // on a local of this constructor.
        resolve = [map = emulated::PathMap(*machine)](std::string_view path) { return map.to_linux(path); };
        // The manager works on the same system and journal as the tweak engine, so the Run values
        // written by run_entries are the ones it counts.
        startup = std::make_unique<startup::StartupManager>(
            startup::make_startup_folders(
                R"(C:\Users\tester\AppData\Local\com.veltra.desktop\disabled-startup)", environment),
            system, journal, nullptr, resolve, environment);
        activity = std::make_unique<persistence::ActivityLog>(dir / "activity.json");
        store = std::make_unique<AnalysisStore>(dir / "analysis.json");
    }

    // The inputs are gathered anew on each call, and the snapshot is read through this. A test can
    // therefore set bin, snapshot, disks or overrides at any time after construction and before
    // calling this.
    OptimizerAnalysis analyze() const {
        return analyze_optimizations(
            {*engine, *startup, bin, environment, resolve, [this] { return snapshot; }, disks});
    }

    // The stores are dereferenced at the time of the call, so a test may replace store with
    // another AnalysisStore first and the batch will use the new one.
    Result<OptimizationRecord> apply(const std::vector<std::string>& ids, bool atomic) const {
        return apply_optimizations({*engine, {*journal, *system}, *store, *activity}, ids, atomic);
    }

    // A file in the user's Temp folder written two days ago; sparse, so sizes cost nothing.
    void old_temp_file(std::string_view name, std::uint64_t size) const {
        // The path is built from the emulated TEMP variable and then mapped to the real folder, so
        // the file lands where the analysis will look through the same two lookups.
        const fs::path path = *resolve(fmt::format("{}\\{}", *environment("TEMP"), name));
        fs::create_directories(path.parent_path());
        test::write_text(path, "");
        fs::resize_file(path, size);
        // The time is set last because writing and resizing the file both update its modification
        // time, which would make it look new again.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }

    // Exactly `count` enabled entries in the user's Run key.
    void run_entries(std::size_t count) const {
        // The loop covers ten names whatever the count, so a count of 9 writes App0 to App8 and
        // deletes App9. Counts above 10 would still give ten entries. Deleting a value that is not
        // there has to succeed, as a count of 0 on a new machine relies on it. A failed ASSERT
        // leaves only this helper, not the calling test.
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string name = fmt::format("App{}", i);
            if (i < count)
                ASSERT_TRUE(system->write_registry_value(sys::RegHive::CurrentUser, startup::kUserRunKey,
                                                         name,
                                                         sys::RegSz{fmt::format(R"(C:\Apps\{}.exe)", name)}));
            else
                ASSERT_TRUE(
                    system->delete_registry_value(sys::RegHive::CurrentUser, startup::kUserRunKey, name));
        }
    }

    // The id must be in the catalogue this Pc was built with, since value() is taken without a
    // check.
    TweakState state(std::string_view id) const { return engine->tweak_info(id).value().state; }

    // The current value of every setting of these tweaks.
    std::vector<sys::SettingValue> values(const std::vector<std::string>& ids) const {
        // The values are flattened in the order of the ids and then of their settings, so two
        // calls with the same ids can be compared with == to see whether anything changed between
        // them.
        std::vector<sys::SettingValue> out;
        for (const auto& id : ids) {
            const auto statuses = read_tweak_state(*system, (*engine->find_tweak(id))->settings).value();
            for (const auto& status : statuses)
                out.push_back(status.current);
        }
        return out;
    }

    // Declared first so that it is built before the members that keep files in it and destroyed
    // after them.
    test::TempDir dir;
    std::shared_ptr<emulated::EmulatedMachine> machine;
    std::shared_ptr<emulated::EmulatedSystem> system;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::unique_ptr<TweakEngine> engine;
    std::map<std::string, std::optional<std::string>> overrides;
    sys::EnvironmentLookup environment;
    sys::PathResolver resolve;
    std::unique_ptr<startup::StartupManager> startup;
    std::unique_ptr<persistence::ActivityLog> activity;
    std::unique_ptr<AnalysisStore> store;
    FakeBin bin;
    // Empty stands for the time before monitoring has produced its first reading.
    std::optional<monitoring::Snapshot> snapshot;
    FolderDrives disks;
};

// The order of the analysis is kept, so comparing with ElementsAre checks the ranking as well as
// the set of ids.
std::vector<std::string> recommendation_ids(const OptimizerAnalysis& analysis) {
    std::vector<std::string> ids;
    for (const auto& r : analysis.recommendations)
        ids.push_back(r.id);
    return ids;
}

// The pointer refers into the analysis passed in and is valid only while that object lives. It is
// null when the id was not recommended, which is why callers assert on it before reading fields.
const Recommendation* recommendation(const OptimizerAnalysis& analysis, std::string_view id) {
    for (const auto& r : analysis.recommendations)
        if (r.id == id)
            return &r;
    return nullptr;
}

// --- analysis -------------------------------------------------------------------------------

TEST(OptimizerAnalysisTest, ASeededMachineGetsTheExpectedRecommendations) {
    Pc pc;
    // Two recommended tweaks already in place, one half done, a laptop on mains power, and
    // enough clutter for each maintenance suggestion.
    ASSERT_TRUE(pc.engine->apply_tweak("gaming.sticky_keys_shortcut"));
    ASSERT_TRUE(pc.engine->apply_tweak("explorer.show_extensions"));
    // Switching off one of the settings of visual.disable_fades by hand leaves the tweak partly in
    // place, which the evidence check further down depends on.
    ASSERT_TRUE(pc.system->set_spi(sys::SpiSetting::SelectionFade, sys::SpiBool{false}));
    // Mains power makes on_battery false, yet a battery is present. The two facts are checked
    // separately: on_battery below, and the plan's missing one-click.
    ASSERT_TRUE(pc.system->set_power_status(sys::PowerStatus{.ac_line_status = 1, .battery_flag = 1}));
    pc.old_temp_file("setup.log", 300 * kMiB);
    // The cast is needed because bytes is signed while kMiB is unsigned, and brace initialisation
    // does not allow narrowing.
    pc.bin.answer = ShellBinCounts{.items = 12, .bytes = 600 * static_cast<std::int64_t>(kMiB)};
    pc.run_entries(9);

    const auto analysis = pc.analyze();

    // The tweaks come first and the three maintenance suggestions last. Both applied tweaks are
    // absent, while the half-done visual.disable_fades is still listed.
    EXPECT_THAT(recommendation_ids(analysis),
                ElementsAre("tweak:power.high_performance", "tweak:visual.reduce_animations",
                            "tweak:visual.disable_fades", "tweak:gaming.filter_keys_shortcut",
                            "tweak:gaming.toggle_keys_shortcut", "tweak:privacy.advertising_id_off",
                            "tweak:privacy.language_list_off", "tweak:background.tips_off",
                            "tweak:background.welcome_experience_off", "tweak:background.finish_setup_off",
                            "tweak:background.settings_suggestions_off", "tweak:explorer.sync_ads_off",
                            "tweak:privacy.tailored_experiences_off", "cleanup", "recycleBin", "startup"));
    // Seven tweaks hold by default on a fresh machine, and the two applied above.
    EXPECT_EQ(analysis.tweaks_applied, 9u);
    // The total counts the whole catalogue, not only the tweaks that are recommended.
    EXPECT_EQ(analysis.tweaks_total, pc.engine->list_tweaks().size());
    EXPECT_EQ(analysis.active_power_plan, "Balanced");
    EXPECT_FALSE(analysis.on_battery);
    EXPECT_EQ(analysis.startup_enabled, 9u);
    // The figure equals the one file written above, so nothing else in the emulated Temp folder
    // may count as eligible.
    EXPECT_EQ(analysis.temp_eligible_bytes, 300 * kMiB);

    // Partial: only the mismatching setting is evidence.
    const auto* fades = recommendation(analysis, "tweak:visual.disable_fades");
    ASSERT_NE(fades, nullptr);
    // The suffix shows the value read from the machine, and the check for no semicolon makes sure
    // a second setting has not been joined to it.
    EXPECT_THAT(fades->evidence, EndsWith(": currently On"));
    EXPECT_THAT(fades->evidence, Not(HasSubstr(";")));
    EXPECT_TRUE(fades->one_click);
    // A registry path says nothing to the user: the description stands in.
    const auto* tips = recommendation(analysis, "tweak:background.tips_off");
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->evidence, tips->explanation);
    // The battery keeps the power plan out of one click.
    const auto* plan = recommendation(analysis, "tweak:power.high_performance");
    ASSERT_NE(plan, nullptr);
    // The battery note is appended to the ordinary evidence rather than replacing it, so the user
    // still sees which plan is active.
    EXPECT_EQ(plan->evidence, fmt::format("Active power plan: currently Balanced{}", kBatteryEvidence));
    EXPECT_FALSE(plan->one_click);

    const Json out = json::to_json(analysis);
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.items())
        keys.push_back(key);
    // This order is not alphabetical, so the check also holds the serialiser to the order in which
    // the fields are written.
    EXPECT_THAT(keys,
                ElementsAre("analyzedAt", "tempEligibleBytes", "recycleBinBytes", "recycleBinItems",
                            "startupEnabled", "activePowerPlan", "onBattery", "memoryUsagePercent",
                            "systemDriveFreePercent", "tweaksApplied", "tweaksTotal", "recommendations"));
    // Index 14 follows from the list above: thirteen tweaks take 0 to 12, cleanup is 13 and
    // recycleBin is 14. Comparing the dumped text fixes the field names, their order, and that a
    // missing tweak id is written as null instead of being left out.
    EXPECT_EQ(
        out["recommendations"][14].dump(),
        R"({"id":"recycleBin","kind":"recycleBin","title":"Empty the Recycle Bin",)"
        R"("explanation":"Permanently deletes the files in the Recycle Bin.","benefit":"Frees disk space.",)"
        R"("drawbacks":"Files can no longer be restored. Requires your explicit confirmation.",)"
        R"("evidence":"12 items, 600 MB.","risk":"medium","reversible":false,"oneClick":false,)"
        R"("tweakId":null})");
}

TEST(OptimizerAnalysisTest, MaintenanceSuggestionsStartAboveTheirThresholds) {
    struct Case {
        std::string_view name;
        std::vector<std::uint64_t> temp_files;
        std::expected<ShellBinCounts, ShellStatus> bin;
        std::size_t startup;
        // Expected evidence by recommendation id. An empty map means that no suggestion may
        // appear.
        std::map<std::string, std::string> evidence;
    };
    const auto bin_of = [](std::uint64_t bytes) {
        return ShellBinCounts{.items = 3, .bytes = static_cast<std::int64_t>(bytes)};
    };
    // The limits are exclusive. With 100 MiB of temp files, 500 MiB in the bin and 7 startup
    // entries nothing is suggested; one more byte, byte and entry brings up all three. The texts
    // still say 100 MB and 500 MB because a single byte disappears in the rounding. The extra temp
    // byte sits in a second file, so the files' sizes have to be summed.
    const std::vector<Case> cases{
        {"all at their thresholds", {100 * kMiB}, bin_of(500 * kMiB), 7, {}},
        {"one byte or entry more",
         {100 * kMiB, 1},
         bin_of(500 * kMiB + 1),
         8,
         {{"cleanup", "100 MB can be removed."},
          {"recycleBin", "3 items, 500 MB."},
          {"startup", "8 startup entries are enabled."}}},
        {"a Recycle Bin that cannot be queried",
         {},
         std::unexpected(ShellStatus{kEFail, "Unspecified error"}),
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty catalogue removes the tweak recommendations, so whatever the analysis returns
        // here is a maintenance suggestion.
        Pc pc(std::vector<TweakDefinition>{});
        for (std::size_t i = 0; i < c.temp_files.size(); ++i)
            pc.old_temp_file(fmt::format("f{}.tmp", i), c.temp_files[i]);
        pc.bin.answer = c.bin;
        pc.run_entries(c.startup);

        const auto analysis = pc.analyze();
        std::map<std::string, std::string> evidence;
        for (const auto& r : analysis.recommendations) {
            evidence[r.id] = r.evidence;
            // For maintenance suggestions kind and id are the same word, there is no tweak behind
            // them, and none may be applied with one click.
            EXPECT_EQ(r.kind, r.id);
            EXPECT_EQ(r.tweak_id, std::nullopt);
            EXPECT_FALSE(r.one_click);
            EXPECT_EQ(r.risk, r.id == "recycleBin" ? Risk::Medium : Risk::Low);
            // Only the startup suggestion is reversible; cleanup and emptying the bin delete
            // files.
            EXPECT_EQ(r.reversible, r.id == "startup");
        }
        EXPECT_EQ(evidence, c.evidence);
        // The count is reported even when it is too low to produce a suggestion, as with 7
        // entries.
        EXPECT_EQ(analysis.startup_enabled, c.startup);
        // A failed query must give null for both figures. Zero would claim that the bin is empty.
        if (!c.bin) {
            EXPECT_EQ(analysis.recycle_bin_bytes, std::nullopt);
            EXPECT_EQ(analysis.recycle_bin_items, std::nullopt);
        }
    }
}

TEST(OptimizerAnalysisTest, SnapshotGivesMemoryAndSystemDriveFreeSpace) {
    using monitoring::DiskStatus;
    // The expected percentages come from these numbers: 900 of 1000 is 90 for D: and 50 of 200 is
    // 25 for C:. The mount of C: is in lower case on purpose, so matching it to "C:" has to ignore
    // case.
    const monitoring::Snapshot two_disks{
        .memory = {.usage_percent = 42.5f},
        .disks = {DiskStatus{.mount = "D:\\", .total = 1000, .available = 900},
                  DiskStatus{.mount = "c:\\", .total = 200, .available = 50}},
    };
    // Here /home gives 300 of 400, which is 75, while the root disk would give 10. The result
    // therefore shows which of the two was chosen.
    const monitoring::Snapshot linux_disks{
        .disks = {DiskStatus{.mount = "/", .total = 1000, .available = 100},
                  DiskStatus{.mount = "/home", .total = 400, .available = 300}},
    };
    struct Case {
        std::string_view name;
        std::optional<monitoring::Snapshot> snapshot;
        std::optional<std::string> system_drive;
        std::optional<float> memory;
        std::optional<double> free;
        // The default lets the cases without folder drives leave this field out.
        std::map<std::string, std::string, std::less<>> folder_drives = {};
    };
    const std::vector<Case> cases{
        {"before the first tick", std::nullopt, "C:", std::nullopt, std::nullopt},
        {"the system drive, in any case", two_disks, "C:", 42.5f, 25.0},
        {"another system drive", two_disks, "d:", 42.5f, 90.0},
        {"SystemDrive not set means C:", two_disks, std::nullopt, 42.5f, 25.0},
        {"no disk of the system drive", two_disks, "E:", 42.5f, std::nullopt},
        {"an empty disk", monitoring::Snapshot{.disks = {DiskStatus{.mount = "C:\\"}}}, "C:", 0.0f,
         std::nullopt},
        {"a drive that is a folder: the disk that holds it",
         linux_disks,
         "c:",
         0.0f,
         75.0,
         {{"C:", "/home"}}},
        {"a folder drive whose disk is not listed",
         two_disks,
         std::nullopt,
         42.5f,
         std::nullopt,
         {{"C:", "/mnt/gone"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(std::vector<TweakDefinition>{});
        pc.snapshot = c.snapshot;
        pc.overrides["SystemDrive"] = c.system_drive;
        pc.disks.mounts = c.folder_drives;
        const auto analysis = pc.analyze();
        // Exact comparison is possible because 42.5 and the expected percentages are representable
        // without rounding.
        EXPECT_EQ(analysis.memory_usage_percent, c.memory);
        EXPECT_EQ(analysis.system_drive_free_percent, c.free);
    }
}

TEST(OptimizerAnalysisTest, HighPerformancePlanIsOneClickOnlyWithoutABattery) {
    struct Case {
        std::string_view name;
        std::optional<sys::PowerStatus> status;
        bool on_battery;
        bool one_click;
    };
    // One-click depends on whether the machine has a battery, not on whether it is running from
    // it. The laptop on mains shows the difference: on_battery is false and one_click is false
    // too.
    const std::vector<Case> cases{
        {"desktop", sys::PowerStatus{.ac_line_status = 1, .battery_flag = sys::kBatteryFlagNoBattery}, false,
         true},
        {"laptop on mains", sys::PowerStatus{.ac_line_status = 1, .battery_flag = 1}, false, false},
        {"laptop on battery", sys::PowerStatus{.ac_line_status = 0, .battery_flag = 1}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(catalogue_of({"power.high_performance"}));
        ASSERT_TRUE(pc.system->set_power_status(c.status));
        const auto analysis = pc.analyze();
        EXPECT_EQ(analysis.on_battery, c.on_battery);
        // With a single tweak in the catalogue and no clutter on the new machine, the plan is the
        // only recommendation, which makes index 0 valid below.
        ASSERT_EQ(analysis.recommendations.size(), 1u);
        EXPECT_EQ(analysis.recommendations[0].one_click, c.one_click);
        // The battery note and the one-click flag must agree: the note is present exactly when
        // one-click is withheld.
        EXPECT_EQ(analysis.recommendations[0].evidence.ends_with(kBatteryEvidence), !c.one_click);
    }
}

TEST(OptimizerAnalysisTest, UnreadablePowerPlansGiveNullAndNoPlanRecommendation) {
    Pc pc(catalogue_of({"power.high_performance", "explorer.show_extensions"}));
    // The failure is permanent rather than for one call, because the analysis may list the plans
    // more than once.
    pc.system->fail_always(emulated::Operation::ListPowerSchemes, AppError::os("power service stopped"));
    const auto analysis = pc.analyze();
    EXPECT_EQ(analysis.active_power_plan, std::nullopt);
    // The unreadable tweak is dropped without failing the analysis, and the other tweak is still
    // recommended. The total below still counts both.
    EXPECT_THAT(recommendation_ids(analysis), ElementsAre("tweak:explorer.show_extensions"));
    EXPECT_EQ(analysis.tweaks_total, 2u);
}

// --- apply ----------------------------------------------------------------------------------

constexpr std::string_view kGameModeConflict =
    "'Turn on Windows Game Mode' is already in the target state; nothing was changed.";
// Has to match the target the optimizer logs under, or the capture finds no lines.
constexpr std::string_view kGroupTarget = "veltra_lib::optimizer";

// Registry, system-parameter and power tweaks; Game Mode holds already on a fresh machine,
// and the USB setting is made to fail by failing every power-setting write.
std::vector<TweakDefinition> batch_catalogue() {
    return catalogue_of({"explorer.show_extensions", "visual.disable_fades", "gaming.game_mode",
                         "power.usb_suspend_off", "background.tips_off"});
}

// Only writes fail. Power settings can still be read, so a test can take its "before" values after
// calling this. It must be called before apply.
void fail_power_writes(const Pc& pc) {
    pc.system->fail_always(emulated::Operation::WritePowerSetting, AppError::os("injected power failure"));
}

// The flags combine in ways that are easy to misread. A tweak that was applied and then rolled
// back is not ok but keeps its journal id. One that was already in place is ok, carries a message
// and has no journal id. One whose revert failed is ok, has a journal id and carries an error.
struct ExpectedItem {
    std::string tweak_id;
    bool ok;
    bool journalled;
    // Exact, or a substring when `exact` is false.
    std::string error;
    bool exact = true;
};

void expect_items(const OptimizationRecord& record, const std::vector<ExpectedItem>& expected) {
    // The number of items is part of the expectation, since an atomic batch records nothing for
    // tweaks it did not reach. It also guards the indexing below.
    ASSERT_EQ(record.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].tweak_id);
        const auto& item = record.items[i];
        EXPECT_EQ(item.tweak_id, expected[i].tweak_id);
        EXPECT_EQ(item.ok, expected[i].ok);
        EXPECT_EQ(item.journal_id.has_value(), expected[i].journalled);
        // An empty expected error means that the field must be absent, not that it holds an empty
        // string.
        if (expected[i].error.empty())
            EXPECT_EQ(item.error, std::nullopt);
        else if (expected[i].exact)
            EXPECT_EQ(item.error, expected[i].error);
        else
            EXPECT_THAT(item.error.value_or(""), HasSubstr(expected[i].error));
    }
}

TEST(OptimizerApplyTest, BatchesRecordEachTweakAndAtomicOnesRevertTheRestOnFailure) {
    const std::vector<std::string> all{"explorer.show_extensions", "visual.disable_fades", "gaming.game_mode",
                                       "power.usb_suspend_off", "background.tips_off"};
    const std::string rolled_back(kRolledBackText);
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        bool atomic;
        std::vector<ExpectedItem> items;
        bool rolled_back;
        ActivityOutcome outcome;
        std::string title;
        std::set<std::string> applied_after;
    };
    // In the first case four items are ok but the title says 3, because Game Mode changed nothing
    // and is not counted. In the second the batch stops at the USB tweak, so Tips has no item, and
    // Game Mode stays ok as there was nothing to revert. In the third rolled_back is true although
    // no earlier tweak had been applied: it says that no change of the batch remains.
    const std::vector<Case> cases{
        {"not atomic: the failure leaves the others applied",
         all,
         false,
         {{"explorer.show_extensions", true, true, ""},
          {"visual.disable_fades", true, true, ""},
          {"gaming.game_mode", true, false, std::string(kGameModeConflict)},
          {"power.usb_suspend_off", false, false, "injected power failure", false},
          {"background.tips_off", true, true, ""}},
         false,
         ActivityOutcome::Partial,
         "Applied 3 optimization(s)",
         {"explorer.show_extensions", "visual.disable_fades", "background.tips_off"}},
        {"atomic: stops at the failure and reverts what it applied",
         all,
         true,
         {{"explorer.show_extensions", false, true, rolled_back},
          {"visual.disable_fades", false, true, rolled_back},
          {"gaming.game_mode", true, false, std::string(kGameModeConflict)},
          {"power.usb_suspend_off", false, false, "injected power failure", false}},
         true,
         ActivityOutcome::Failed,
         "Optimization failed and was rolled back",
         {}},
        {"atomic: a first failure attempts nothing else",
         {"power.usb_suspend_off", "explorer.show_extensions"},
         true,
         {{"power.usb_suspend_off", false, false, "injected power failure", false}},
         true,
         ActivityOutcome::Failed,
         "Optimization failed and was rolled back",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(batch_catalogue());
        fail_power_writes(pc);
        // Values are read for the full list even when a case requests fewer ids, so a change to a
        // tweak nobody asked for is noticed too.
        const auto before = pc.values(all);

        const auto record = pc.apply(c.ids, c.atomic);
        ASSERT_TRUE(record) << app_error_message(record.error());
        expect_items(*record, c.items);
        EXPECT_EQ(record->rolled_back, c.rolled_back);
        EXPECT_TRUE(is_guid_text(record->id));
        // A new record is not tied to an analysis run; link_optimization_runs does that later.
        EXPECT_EQ(record->before_run_id, std::nullopt);

        // The machine: exactly the expected tweaks in place; nothing else changed.
        for (const auto& id : {"explorer.show_extensions", "visual.disable_fades", "background.tips_off"})
            EXPECT_EQ(pc.state(id),
                      c.applied_after.contains(id) ? TweakState::Applied : TweakState::NotApplied)
                << id;
        // Stronger than the state check above: a rollback must bring back the original values, not
        // merely values that do not match the tweak.
        if (c.applied_after.empty()) {
            EXPECT_EQ(pc.values(all), before);
        }

        // The journal: every entry in the record's group.
        std::vector<std::string> journal_ids;
        for (const auto& item : record->items)
            if (item.journal_id) {
                // Collected in item order, because the activity entry is compared with this list
                // as a sequence.
                journal_ids.push_back(*item.journal_id);
                const auto entry = pc.journal->find_entry(*item.journal_id);
                ASSERT_TRUE(entry);
                EXPECT_EQ(entry->group_id, fmt::format("optimize:{}", record->id));
                // A rollback keeps the journal entries and marks them as reverted, so the ids in
                // the record can still be looked up.
                EXPECT_EQ(entry->status, c.rolled_back ? JournalStatus::Reverted : JournalStatus::Applied);
            }
        // The failed tweak's own entry was undone by the apply itself.
        for (const auto& entry : pc.journal->entries()) {
            EXPECT_EQ(entry.group_id, fmt::format("optimize:{}", record->id));
            // Entries whose id is not in the record belong to the failed tweak, whose item has no
            // journal id. The check only requires that they no longer count as applied.
            if (std::find(journal_ids.begin(), journal_ids.end(), entry.id) == journal_ids.end()) {
                EXPECT_NE(entry.status, JournalStatus::Applied);
            }
        }

        // The activity entry, and the record in memory and on disk.
        const auto entries = pc.activity->entries();
        // One activity entry covers the whole batch, however many tweaks it held.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].category, persistence::ActivityCategory::Optimizer);
        EXPECT_EQ(entries[0].outcome, c.outcome);
        EXPECT_EQ(entries[0].title, c.title);
        EXPECT_EQ(entries[0].journal_ids, journal_ids);
        std::vector<std::string> lines;
        // The text follows the ok flag first, so Game Mode shows "ok" here and its message about
        // the target state is left out. A failed or rolled-back item must have an error to print.
        for (const auto& item : record->items)
            lines.push_back(fmt::format("{}: {}", item.name, item.ok ? "ok" : *item.error));
        EXPECT_EQ(entries[0].detail, fmt::format("{}", fmt::join(lines, "\n")));
        // The history is checked twice: through the live store, then by reading the file again, so
        // a record that reached only memory would be caught.
        EXPECT_THAT(optimization_history(*pc.store), ElementsAre(*record));
        EXPECT_THAT(analysis::load_analysis_data(pc.store->path()).optimizations, ElementsAre(*record));
    }
}

TEST(OptimizerApplyTest, AFailedRevertStaysActiveAndIsReported) {
    ScopedLogCapture capture;
    Pc pc(batch_catalogue());
    fail_power_writes(pc);
    // Both registry tweaks put back a missing value by deleting it; the first delete is the
    // revert of the newest entry, Tips.
    pc.system->fail_next(emulated::Operation::DeleteRegistryValue, AppError::os("key is locked"));

    // The USB tweak comes last so that both registry tweaks are already applied when it fails. The
    // rollback then goes from the newest back: the revert of Tips hits the injected delete error,
    // and the one of show_extensions must still run after it.
    const auto record =
        pc.apply({"explorer.show_extensions", "background.tips_off", "power.usb_suspend_off"}, true);
    ASSERT_TRUE(record) << app_error_message(record.error());

    // Tips stays ok because its change is still on the machine, and its error explains why it
    // could not be taken back.
    expect_items(*record, {{"explorer.show_extensions", false, true, std::string(kRolledBackText)},
                           {"background.tips_off", true, true, "Could not be rolled back: ", false},
                           {"power.usb_suspend_off", false, false, "injected power failure", false}});
    EXPECT_THAT(record->items[1].error.value_or(""), HasSubstr("key is locked"));
    // A change is still in place, so the batch was not rolled back as a whole.
    EXPECT_FALSE(record->rolled_back);
    // The journal has to agree with the machine: the entry of the stuck tweak remains applied, so
    // it is still there to be reverted later.
    EXPECT_EQ(pc.journal->find_entry(*record->items[0].journal_id)->status, JournalStatus::Reverted);
    EXPECT_EQ(pc.journal->find_entry(*record->items[1].journal_id)->status, JournalStatus::Applied);
    EXPECT_EQ(pc.state("explorer.show_extensions"), TweakState::NotApplied);
    EXPECT_EQ(pc.state("background.tips_off"), TweakState::Applied);

    const auto entry = pc.activity->entries().at(0);
    EXPECT_EQ(entry.outcome, ActivityOutcome::Partial);
    // One change survived the rollback, so the title counts 1 and the outcome is partial rather
    // than failed.
    EXPECT_EQ(entry.title, "Applied 1 optimization(s)");
    const auto lines = fmt::format("{}", entry.detail);
    // Unlike the Game Mode item in the batch test, this ok item shows its error instead of "ok",
    // so the user can see that the change remained.
    EXPECT_THAT(lines, HasSubstr(fmt::format("Turn off tips and suggestions: {}", *record->items[1].error)));
    EXPECT_THAT(
        capture.sink->lines_of(kGroupTarget),
        ElementsAre(fmt::format("rollback of optimization group optimize:{} had errors", record->id)));
}

TEST(OptimizerApplyTest, ARecordThatCannotBeSavedIsStillAnsweredAndInTheActivity) {
    ScopedLogCapture capture;
    Pc pc(batch_catalogue());
    // The store's folder is a file, so no write can succeed.
    test::write_text(pc.dir / "blocked", "");
    // Replaces the store after construction. The path lies below a regular file, so its parent
    // folder can never be created.
    pc.store = std::make_unique<AnalysisStore>(pc.dir / "blocked" / "analysis.json");

    const auto record = pc.apply({"explorer.show_extensions"}, false);
    ASSERT_TRUE(record) << app_error_message(record.error());
    expect_items(*record, {{"explorer.show_extensions", true, true, ""}});
    EXPECT_EQ(pc.state("explorer.show_extensions"), TweakState::Applied);
    // The record is kept in memory even though saving failed, so the history of the running
    // program still shows it.
    EXPECT_THAT(optimization_history(*pc.store), ElementsAre(*record));

    const auto entry = pc.activity->entries().at(0);
    // A failed save does not lower the outcome, since the tweak itself was applied.
    EXPECT_EQ(entry.outcome, ActivityOutcome::Success);
    EXPECT_EQ(entry.journal_ids, std::vector<std::string>{*record->items[0].journal_id});
    // Only the start is compared, because the rest is an error message that depends on the system.
    EXPECT_THAT(entry.detail, StartsWith("Show file name extensions: ok\n"
                                         "The optimization history could not be saved: "));
    const auto logged = capture.sink->lines_of(kGroupTarget);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0],
                StartsWith(fmt::format("Failed to save the optimization record {}: ", record->id)));
}

TEST(OptimizerApplyTest, RefusesABadRequestBeforeAnyChange) {
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        AppError error;
    };
    // The 65 ids repeat one valid tweak, so their number is the only reason to refuse them. In the
    // last case the bad id comes second, which shows that the whole list is checked before the
    // first tweak is applied.
    const std::vector<Case> cases{
        {"no ids", {}, AppError::invalid_input("select at least one optimization")},
        {"65 ids", std::vector<std::string>(65, "explorer.show_extensions"),
         AppError::invalid_input("too many items")},
        {"an unknown id after a valid one",
         {"explorer.show_extensions", "explorer.no_such_tweak"},
         AppError::not_found("tweak 'explorer.no_such_tweak'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pc pc(batch_catalogue());
        // Both modes can share one Pc because a refused request leaves nothing behind for the
        // second round.
        for (bool atomic : {false, true}) {
            const auto record = pc.apply(c.ids, atomic);
            ASSERT_FALSE(record);
            EXPECT_EQ(record.error(), c.error);
        }
        EXPECT_EQ(pc.state("explorer.show_extensions"), TweakState::NotApplied);
        EXPECT_THAT(pc.journal->entries(), IsEmpty());
        EXPECT_THAT(pc.activity->entries(), IsEmpty());
        // Not even an empty history may be written for a refused request. The store does not
        // create its file when it is opened.
        EXPECT_FALSE(fs::exists(pc.store->path()));
    }
}

TEST(OptimizerApplyTest, KeepsTheNewest200Records) {
    Pc pc(batch_catalogue());
    AnalysisData full;
    // Fills the history to its limit with r0 as the oldest and r199 as the newest.
    for (int i = 0; i < 200; ++i)
        full.optimizations.push_back(
            OptimizationRecord{.id = fmt::format("r{}", i), .created_at = utc_now()});
    // The store starts with these records in memory, so the next apply has to push one out.
    pc.store = std::make_unique<AnalysisStore>(pc.dir / "analysis.json", full);

    const auto record = pc.apply({"explorer.show_extensions"}, false);
    ASSERT_TRUE(record);
    const auto stored = analysis::load_analysis_data(pc.store->path()).optimizations;
    ASSERT_EQ(stored.size(), 200u);
    // With the new record there are 201, so r0 is dropped, r1 becomes the first and the new one
    // stands at the end.
    EXPECT_EQ(stored.front().id, "r1");
    EXPECT_EQ(stored.back(), *record);
    EXPECT_EQ(optimization_history(*pc.store), stored);
}

TEST(OptimizerLinkRunsTest, SetsOnlyTheGivenRunsAndSaves) {
    test::TempDir dir;
    AnalysisData data;
    // The runs have to be in the store, because linking to an id that no stored run has is
    // refused.
    data.runs = {test::sample_run("run-1"), test::sample_run("run-2")};
    data.optimizations = {OptimizationRecord{.id = "a", .created_at = utc_now()},
                          OptimizationRecord{.id = "b", .created_at = utc_now()}};
    AnalysisStore store(dir / "analysis.json", data);

    // A nullopt argument leaves that side as it is. The second call sets only the run after, and
    // the run-1 set here must still be there afterwards.
    ASSERT_TRUE(link_optimization_runs(store, "b", "run-1", std::nullopt));
    ASSERT_TRUE(link_optimization_runs(store, "b", std::nullopt, "run-2"));
    const auto stored = analysis::load_analysis_data(store.path()).optimizations;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].before_run_id, "run-1");
    EXPECT_EQ(stored[1].after_run_id, "run-2");
    // Record "a" was not named in either call and must stay unlinked.
    EXPECT_EQ(stored[0].before_run_id, std::nullopt);
    EXPECT_EQ(optimization_history(store), stored);

    // Ids are matched with their case, so "B" does not find "b". The run ids are unknown as well,
    // which shows that a missing record is reported before the runs are looked at.
    const auto missing = link_optimization_runs(store, "B", "x", "y");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::not_found("optimization record"));

    // A run id that no stored run has links nothing, not even the other, valid one.
    const auto before = test::read_text(store.path());
    // The three pairs cover an unknown run before, a valid run before with an unknown run after,
    // and a run id that differs only in case.
    for (const auto& [run_before, run_after] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {"gone", std::nullopt}, {"run-2", "gone"}, {std::nullopt, "RUN-1"}}) {
        const auto unknown = link_optimization_runs(store, "a", run_before, run_after);
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), AppError::not_found("analysis run"));
    }
    // The second pair offered the valid run-2 as the run before. If the two sides were set one
    // after the other as they were checked, it would have stayed here.
    EXPECT_EQ(optimization_history(store)[0].before_run_id, std::nullopt);
    // Comparing the whole text shows that the refused calls did not change the file either.
    EXPECT_EQ(test::read_text(store.path()), before);
}

}  // namespace
}  // namespace veltra::optimizer
