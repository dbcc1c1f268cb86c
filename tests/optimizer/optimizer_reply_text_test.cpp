// The exact reply text of the storage report and of clean-up scans and runs.

#include <string>

#include <gtest/gtest.h>

#include "optimizer/cleanup.h"
#include "optimizer/storage.h"

namespace veltra::optimizer {
namespace {

TEST(OptimizerReplyText, StorageReportIsPinned) {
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
    CleanupRunResult run{.id = "temp",
                         .name = "Temporary files",
                         .stats = {.deleted_files = 1,
                                   .freed_bytes = 2,
                                   .removed_dirs = 3,
                                   .skipped_in_use_or_denied = 4,
                                   .skipped_recent = 5}};
    EXPECT_EQ(json::dump_compact(json::to_json(run)),
              R"({"id":"temp","name":"Temporary files","stats":{"deletedFiles":1,"freedBytes":2,)"
              R"("removedDirs":3,"skippedInUseOrDenied":4,"skippedRecent":5}})")
        << "no error key without an error";
    run.error = "denied";
    EXPECT_EQ(json::dump_compact(json::to_json(run)),
              R"({"id":"temp","name":"Temporary files","stats":{"deletedFiles":1,"freedBytes":2,)"
              R"("removedDirs":3,"skippedInUseOrDenied":4,"skippedRecent":5},"error":"denied"})");
}

}  // namespace
}  // namespace veltra::optimizer
