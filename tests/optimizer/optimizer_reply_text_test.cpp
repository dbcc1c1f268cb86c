// The exact reply text of the storage report, clean-up scans and runs, the Recycle Bin, the
// optimizer analysis, a tweak and a tweak preset.

#include <string>

#include <gtest/gtest.h>

#include "optimizer/cleanup.h"
#include "optimizer/optimizer.h"
#include "optimizer/recycle_bin.h"
#include "optimizer/storage.h"
#include "optimizer/tweak_engine.h"
#include "optimizer/tweak_presets.h"

namespace veltra::optimizer {
namespace {

// The comparison is on the whole text, so key names, their order and the form of each value are
// fixed together. Changing one of them changes what readers of the reply receive.
TEST(OptimizerReplyText, StorageReportIsPinned) {
    // The first folder fills every field and the second just name and path, so both the written
    // values and the defaults are covered. used_percent is 75.5 although 250 of 1000 available
    // would give 75: the number must be written as stored, not worked out again.
    const StorageReport report{
        .drives = {{.mount = "C:\\",
                    .name = "System",
                    .file_system = "NTFS",
                    .kind = monitoring::DiskKind::Ssd,
                    .total = 1000,
                    .available = 250,
                    .used_percent = 75.5,
                    .removable = true}},
        .folders = {{.name = "Downloads",
                     .path = "C:\\Users\\u\\Downloads",
                     .bytes = 4096,
                     .files = 3,
                     .partial = true,
                     .partial_reason = PartialReason::EntryLimit,
                     .inaccessible = 2,
                     .cloud_only_files = 1},
                    {.name = "Music", .path = "C:\\Users\\u\\Music"}},
        .largest_files = {{.bytes = 99, .path = "C:\\big.iso"}},
        .duration_ms = 1234,
    };
    // Enum values have their own spelling in the reply: Ssd becomes "SSD" and EntryLimit becomes
    // "entryLimit". An unset reason is written as null and its key stays. The doubled backslashes
    // are JSON escapes here, while in the C++ strings above they stand for one backslash.
    EXPECT_EQ(json::dump_compact(json::to_json(report)),
              R"({"drives":[{"mount":"C:\\","name":"System","fileSystem":"NTFS","kind":"SSD",)"
              R"("total":1000,"available":250,"usedPercent":75.5,"removable":true}],)"
              R"("folders":[{"name":"Downloads","path":"C:\\Users\\u\\Downloads","bytes":4096,"files":3,)"
              R"("partial":true,"partialReason":"entryLimit","inaccessible":2,)"
              R"("cloudOnlyFiles":1},{"name":"Music","path":"C:\\Users\\u\\Music","bytes":0,"files":0,)"
              R"("partial":false,"partialReason":null,"inaccessible":0,"cloudOnlyFiles":0}],)"
              R"("largestFiles":[{"bytes":99,"path":"C:\\big.iso"}],"durationMs":1234})");
}

TEST(OptimizerReplyText, CleanupScanAndRunArePinned) {
    // The figures are not a possible scan, with 3 eligible files out of 1. They differ from each
    // other so that two fields written under each other's key would show.
    const CleanupCategoryScan scan{
        .id = "temp",
        .name = "Temporary files",
        .description = "d",
        .drawbacks = "none",
        .locations = {"C:\\Temp", "C:\\Windows\\Temp"},
        .stats = {.files = 1, .bytes = 2, .eligible_files = 3, .eligible_bytes = 4, .inaccessible = 5}};
    EXPECT_EQ(json::dump_compact(json::to_json(scan)),
              R"({"id":"temp","name":"Temporary files","description":"d","drawbacks":"none",)"
              R"("locations":["C:\\Temp","C:\\Windows\\Temp"],"stats":{"files":1,"bytes":2,)"
              R"("eligibleFiles":3,"eligibleBytes":4,"inaccessible":5}})");
    // Not const, because the same result is written a second time once it has an error.
    CleanupRunResult run{.id = "temp",
                         .name = "Temporary files",
                         .stats = {.deleted_files = 1,
                                   .freed_bytes = 2,
                                   .removed_dirs = 3,
                                   .skipped_in_use_or_denied = 4,
                                   .skipped_recent = 5}};
    // An unset error leaves its key out altogether, unlike partialReason in the storage report,
    // which is written as null. A reader has to test for the key here and for the value there.
    EXPECT_EQ(json::dump_compact(json::to_json(run)),
              R"({"id":"temp","name":"Temporary files","stats":{"deletedFiles":1,"freedBytes":2,)"
              R"("removedDirs":3,"skippedInUseOrDenied":4,"skippedRecent":5}})")
        << "no error key without an error";
    // With a text set, the key appears after the stats and the rest of the reply stays as it was.
    run.error = "denied";
    EXPECT_EQ(json::dump_compact(json::to_json(run)),
              R"({"id":"temp","name":"Temporary files","stats":{"deletedFiles":1,"freedBytes":2,)"
              R"("removedDirs":3,"skippedInUseOrDenied":4,"skippedRecent":5},"error":"denied"})");
}

TEST(OptimizerReplyText, RecycleBinAnalysisAndTweakArePinned) {
    EXPECT_EQ(json::dump_compact(json::to_json(RecycleBinInfo{.items = 3, .bytes = 4096})),
              R"({"items":3,"bytes":4096})");
    // 1714564800000 ms after the epoch is noon UTC on 1 May 2024, written with whole seconds and a
    // Z. The second recommendation sets just its id, to show the defaults beside a full one.
    OptimizerAnalysis analysis{.analyzed_at = UtcTime(std::chrono::milliseconds(1714564800000)),
                               .temp_eligible_bytes = 10,
                               .recycle_bin_bytes = 20,
                               .recycle_bin_items = 2,
                               .startup_enabled = 5,
                               .active_power_plan = "Balanced",
                               .on_battery = true,
                               .memory_usage_percent = 0.1f,
                               .system_drive_free_percent = 12.5,
                               .tweaks_applied = 1,
                               .tweaks_total = 136,
                               .recommendations = {{.id = "temp",
                                                    .kind = "cleanup",
                                                    .title = "t",
                                                    .explanation = "e",
                                                    .benefit = "b",
                                                    .drawbacks = "d",
                                                    .evidence = "ev",
                                                    .risk = Risk::Medium,
                                                    .reversible = true,
                                                    .one_click = true,
                                                    .tweak_id = "tw"},
                                                   {.id = "plain"}}};
    // 0.1f is not exactly 0.1; widened to double it would print as 0.10000000149 and so on. The
    // text expects 0.1, so the value has to be written with float precision. 12.5 is exact and has
    // no such problem.
    EXPECT_EQ(json::dump_compact(json::to_json(analysis)),
              R"({"analyzedAt":"2024-05-01T12:00:00Z","tempEligibleBytes":10,"recycleBinBytes":20,)"
              R"("recycleBinItems":2,"startupEnabled":5,"activePowerPlan":"Balanced","onBattery":true,)"
              R"("memoryUsagePercent":0.1,"systemDriveFreePercent":12.5,"tweaksApplied":1,)"
              R"("tweaksTotal":136,"recommendations":[{"id":"temp","kind":"cleanup","title":"t",)"
              R"("explanation":"e","benefit":"b","drawbacks":"d","evidence":"ev","risk":"medium",)"
              R"("reversible":true,"oneClick":true,"tweakId":"tw"},{"id":"plain","kind":"","title":"",)"
              R"("explanation":"","benefit":"","drawbacks":"","evidence":"","risk":"low",)"
              R"("reversible":false,"oneClick":false,"tweakId":null}]})");
    // Shows which fields can be unknown: bin size and count, power plan, memory and free space
    // become null. Eligible bytes, startup count and tweak counts start at 0, so a reader cannot
    // tell "not measured" from "none" for those. An unset time is the epoch.
    EXPECT_EQ(json::dump_compact(json::to_json(OptimizerAnalysis{})),
              R"({"analyzedAt":"1970-01-01T00:00:00Z","tempEligibleBytes":0,"recycleBinBytes":null,)"
              R"("recycleBinItems":null,"startupEnabled":0,"activePowerPlan":null,"onBattery":false,)"
              R"("memoryUsagePercent":null,"systemDriveFreePercent":null,"tweaksApplied":0,)"
              R"("tweaksTotal":0,"recommendations":[]})");
    // The flags are all true, the opposite of their defaults, so a flag that is not passed on
    // would show up as false. The texts differ from each other for the same reason.
    const TweakInfo tweak{.id = "tw",
                          .name = "n",
                          .description = "de",
                          .benefit = "b",
                          .drawbacks = "dr",
                          .category = TweakCategory::Power,
                          .risk = Risk::High,
                          .supported_windows = "10, 11",
                          .requires_admin = true,
                          .requires_signout = true,
                          .recommended = true,
                          .one_click = true,
                          .settings_location = "Settings",
                          .has_settings_page = true,
                          .state = TweakState::NotApplied,
                          .details = {{.label = "l", .current = "c", .desired = "w", .matches = true}},
                          .applied_entry_id = "e-1",
                          .message = "m"};
    // Category, risk and state are written as lower camel case words, such as NotApplied as
    // "notApplied". Each detail is an object of its own in the list.
    EXPECT_EQ(json::dump_compact(json::to_json(tweak)),
              R"({"id":"tw","name":"n","description":"de","benefit":"b","drawbacks":"dr",)"
              R"("category":"power","risk":"high","supportedWindows":"10, 11","requiresAdmin":true,)"
              R"("requiresSignout":true,"recommended":true,"oneClick":true,"settingsLocation":"Settings",)"
              R"("hasSettingsPage":true,"state":"notApplied","details":[{"label":"l","current":"c",)"
              R"("desired":"w","matches":true}],"appliedEntryId":"e-1","message":"m"})");
    // A default tweak still has valid words for category, risk and state. Power and NotApplied are
    // also what the filled tweak above uses, so that pair does not prove these two follow their
    // fields. The entry id and message become null, while the other texts become empty strings.
    EXPECT_EQ(json::dump_compact(json::to_json(TweakInfo{})),
              R"({"id":"","name":"","description":"","benefit":"","drawbacks":"","category":"power",)"
              R"("risk":"low","supportedWindows":"","requiresAdmin":false,"requiresSignout":false,)"
              R"("recommended":false,"oneClick":false,"settingsLocation":"","hasSettingsPage":false,)"
              R"("state":"notApplied","details":[],"appliedEntryId":null,"message":null})");
}

TEST(OptimizerReplyText, TweakPresetIsPinned) {
    // The second id is the three characters b"c. The quote has to be escaped inside the list, or
    // the reply would end the string early and stop being valid JSON.
    static constexpr std::array<std::string_view, 2> tweaks{"a", "b\"c"};
    EXPECT_EQ(json::dump_compact(json::to_json(TweakPreset{"p", "Preset", "d", "zap", tweaks})),
              R"({"id":"p","name":"Preset","description":"d","icon":"zap","tweaks":["a","b\"c"]})");
    // A preset without tweaks writes an empty list and not null, so a reader can loop over it
    // without a check.
    EXPECT_EQ(json::dump_compact(json::to_json(TweakPreset{})),
              R"({"id":"","name":"","description":"","icon":"","tweaks":[]})");
}

}  // namespace
}  // namespace veltra::optimizer
