// The optimizer, clean-up, Recycle Bin and storage commands through the dispatcher, on
// services loaded from a temp emulated machine: the checks in their order, the reply shapes,
// and the main paths on the emulated C: drive.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/sample_runs.h"
#include "commands/optimizer.h"
#include "services/services.h"
#include "support/command_fixture.h"
#include "support/json_keys.h"
#include "support/temp_dir.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::error_reply;
using test::keys_of;
using ::testing::ElementsAre;

// Sizes are counted in binary megabytes, and so are the texts users read: 3 * kMiB is 3,145,728
// bytes and must show as "3.0 MB", where a division by 1,000,000 would give 3.1.
constexpr std::uint64_t kMiB = 1'048'576;
// One user's folder in the bin of the emulated C: drive. Emptying the bin must clear this folder
// but keep it, because fs::is_empty reports an error for a path that does not exist.
constexpr std::string_view kBinFolder = R"(C:\$Recycle.Bin\S-1-5-21-1004-1001)";

// Takes the ids in list order, so a test can check order and membership at once, and a position in
// the result is also the index in the JSON list.
std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["id"].get<std::string>());
    return out;
}

// What the dispatcher answers for an argument its reader refuses.
template <class T>
Json refused(std::string_view key, std::string_view command, const Result<T>& read) {
    // Takes the expected detail from the argument reader itself, so the tests do not repeat its
    // wording. `read` must be a failed read. The answer is a bare JSON string, not the object that
    // error_reply builds.
    return Json(invalid_args(key, command, read.error().detail()).text);
}
Json missing(std::string_view key, std::string_view command) {
    return Json(invalid_args(key, command, missing_key_text(command, key)).text);
}

// Stands in for a shell whose two calls both fail with one given status. It lets a test follow
// that status into the replies of the commands that use the bin.
class RefusingBin final : public optimizer::RecycleBinShell {
  public:
    explicit RefusingBin(optimizer::ShellStatus status) : m_status(std::move(status)) {}
    // The status travels on the error side here, while empty() returns it directly. Both routes
    // must end in the same reply for the same status.
    std::expected<optimizer::ShellBinCounts, optimizer::ShellStatus> query() const override {
        return std::unexpected(m_status);
    }
    optimizer::ShellStatus empty() const override { return m_status; }

  private:
    optimizer::ShellStatus m_status;
};

// Gives the same drives at each refresh, so the storage report can be compared with fixed numbers
// instead of the disks of the host.
class FixedDisks final : public monitoring::DiskReader {
  public:
    explicit FixedDisks(std::vector<monitoring::DiskInfo> disks) : m_disks(std::move(disks)) {}
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return m_disks; }

  private:
    std::vector<monitoring::DiskInfo> m_disks;
};

// Tests swap parts of `services`, such as the bin or the disk reader, between two calls. The
// dispatcher must use the new part on the next call, without another build.
class OptimizerCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override { build(register_optimizer_commands); }

    // A sparse file of `size` bytes on the emulated drives, written `age` ago.
    fs::path file(std::string_view windows_path, std::uint64_t size,
                  std::chrono::hours age = std::chrono::hours(0)) const {
        const fs::path path = native(windows_path);
        fs::create_directories(path.parent_path());
        // The file has to exist before resize_file can set its length.
        test::write_text(path, "");
        // Only the length is set and no content is written, so a test can afford a file of 600
        // MiB.
        fs::resize_file(path, size);
        // The time is set last because creating and resizing the file both move its modification
        // time to now, which would make an old file look recent.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }
    fs::path old_file(std::string_view windows_path, std::uint64_t size) const {
        // Two days is old enough for the clean-up to count the file as eligible, while a file of
        // age zero is skipped as recent.
        return file(windows_path, size, std::chrono::hours(48));
    }
    std::string temp(std::string_view name) const {
        return fmt::format("{}\\{}", *environment("TEMP"), name);
    }
    // One deleted file in the bin, as the shell keeps it: the content beside its record.
    void bin_item(std::string_view name, std::uint64_t size) const {
        // The $R file holds the content, and its size is what the bin reports. With size 10 the
        // expected answer is one item of 10 bytes.
        file(fmt::format("{}\\$R{}", kBinFolder, name), size);
        // The record shares the suffix of its content file. Its 544 bytes must not appear in the
        // reported size, nor may it count as a second item.
        file(fmt::format("{}\\$I{}", kBinFolder, name), 544);
    }
};

// Each row is refused by one check, and the rows of a command follow the order of its checks. The
// part after the table shows that a refusal leaves files, bin, journal and activity as they were.
TEST_F(OptimizerCommandsTest, ChecksRunInOrderAndRefusalsChangeNothing) {
    // There must be something that a clean-up would delete; without this file and the bin item,
    // the checks for "nothing changed" would pass on an empty machine.
    const fs::path old_temp = old_file(temp("old.log"), 10);
    bin_item("AB12CD.txt", 10);
    const std::string machine_before = machine_bytes();

    // The same valid id is repeated, so the count is the only thing wrong with the request.
    const std::vector<std::string> too_many_tweaks(65, "explorer.show_extensions");
    // One more than the sixteen ids that a later test sees accepted. The limit applies to the list
    // as sent: seventeen copies are refused although they name a single category.
    const std::vector<std::string> too_many_categories(17, "user_temp");
    // Some rows break two rules to show which check comes first. An empty category list with
    // confirmed false is answered with the confirmation text, and only with confirmed true does
    // the empty list matter. The rows ending in 'nope' start with a valid id, so one unknown id
    // must refuse the whole request before its valid part is carried out.
    const struct {
        std::string command;
        Json args;
        Json answer;
    } cases[] = {
        {"optimizer_apply", {{"atomic", true}}, missing("tweakIds", "optimizer_apply")},
        {"optimizer_apply", {{"tweakIds", Json::array()}}, missing("atomic", "optimizer_apply")},
        {"optimizer_apply",
         {{"tweakIds", Json::array()}, {"atomic", false}},
         error_reply("invalid_input", "Invalid input: select at least one optimization")},
        {"optimizer_apply",
         {{"tweakIds", too_many_tweaks}, {"atomic", false}},
         error_reply("invalid_input", "Invalid input: too many items")},
        {"optimizer_apply",
         {{"tweakIds", Json::array({"explorer.show_extensions", "nope"})}, {"atomic", false}},
         error_reply("not_found", "Not found: tweak 'nope'")},
        {"optimizer_link_runs", {{"beforeRunId", "a"}}, missing("recordId", "optimizer_link_runs")},
        {"optimizer_link_runs",
         {{"recordId", "r"}, {"beforeRunId", "a"}, {"afterRunId", 7}},
         refused("afterRunId", "optimizer_link_runs", arg::text(Json(7)))},
        {"optimizer_link_runs",
         {{"recordId", "r"}, {"beforeRunId", nullptr}},
         error_reply("not_found", "Not found: optimization record")},
        {"cleanup_run", {{"confirmed", false}}, missing("categoryIds", "cleanup_run")},
        {"cleanup_run",
         {{"categoryIds", Json::array({"user_temp"})}, {"confirmed", "yes"}},
         refused("confirmed", "cleanup_run", arg::boolean(Json("yes")))},
        {"cleanup_run",
         {{"categoryIds", Json::array()}, {"confirmed", false}},
         error_reply("invalid_input", "Invalid input: cleanup must be confirmed")},
        {"cleanup_run",
         {{"categoryIds", Json::array()}, {"confirmed", true}},
         error_reply("invalid_input", "Invalid input: select one or more categories")},
        {"cleanup_run",
         {{"categoryIds", too_many_categories}, {"confirmed", true}},
         error_reply("invalid_input", "Invalid input: select one or more categories")},
        {"cleanup_run",
         {{"categoryIds", Json::array({"user_temp", "nope"})}, {"confirmed", true}},
         error_reply("invalid_input", "Invalid input: unknown cleanup category 'nope'")},
        {"recycle_bin_empty", Json::object(), missing("confirmed", "recycle_bin_empty")},
        {"recycle_bin_empty",
         {{"confirmed", nullptr}},
         refused("confirmed", "recycle_bin_empty", arg::boolean(Json(nullptr)))},
        {"recycle_bin_empty",
         {{"confirmed", false}},
         error_reply("invalid_input", "Invalid input: emptying the Recycle Bin must be confirmed")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args).body, c.answer) << c.command << " " << c.args.dump();

    EXPECT_EQ(machine_bytes(), machine_before);
    EXPECT_TRUE(fs::exists(old_temp));
    // Still the one item of 10 bytes, so none of the refused recycle_bin_empty calls reached the
    // bin.
    EXPECT_EQ(call_ok("recycle_bin_info"), Json::parse(R"({"items":1,"bytes":10})"));
    EXPECT_TRUE(journal().empty());
    // Refusals of these commands leave no activity entry at all.
    EXPECT_TRUE(activity().empty());
    EXPECT_EQ(call_ok("optimizer_history"), Json::array());
}

// No monitor tick is published here, so the memory and system drive percentages have no source.
// They must be null, since 0 would read as a measured value.
TEST_F(OptimizerCommandsTest, AnalysisBeforeTheFirstTickHasNoPercentages) {
    // This file and the bin item are large enough to bring up both the clean-up and the bin
    // recommendation.
    old_file(temp("setup.log"), 200 * kMiB);
    bin_item("big.iso", 600 * kMiB);

    const Json analysis = call_ok("optimizer_analyze");
    // ElementsAre compares in sequence, so this fixes the order of the keys as well as their
    // names.
    EXPECT_THAT(keys_of(analysis),
                ElementsAre("analyzedAt", "tempEligibleBytes", "recycleBinBytes", "recycleBinItems",
                            "startupEnabled", "activePowerPlan", "onBattery", "memoryUsagePercent",
                            "systemDriveFreePercent", "tweaksApplied", "tweaksTotal", "recommendations"));
    EXPECT_EQ(analysis["tempEligibleBytes"], 200 * kMiB);
    EXPECT_EQ(analysis["recycleBinBytes"], 600 * kMiB);
    EXPECT_EQ(analysis["recycleBinItems"], 1);
    EXPECT_EQ(analysis["activePowerPlan"], "Balanced");
    EXPECT_EQ(analysis["memoryUsagePercent"], nullptr);
    EXPECT_EQ(analysis["systemDriveFreePercent"], nullptr);
    // The total follows the list of tweaks, so the test asks only that it is not zero and need not
    // change when a tweak is added.
    EXPECT_GT(analysis["tweaksTotal"].get<std::uint64_t>(), 0u);

    const Json& recommendations = analysis["recommendations"];
    const auto listed = ids(recommendations);
    // Other recommendations may be present, so only these two are required. This has to be an
    // ASSERT, because the next lookup uses the found position as an index.
    ASSERT_THAT(listed, ::testing::IsSupersetOf({"cleanup", "recycleBin"}));
    const Json& cleanup = recommendations[std::ranges::find(listed, "cleanup") - listed.begin()];
    EXPECT_THAT(keys_of(cleanup), ElementsAre("id", "kind", "title", "explanation", "benefit", "drawbacks",
                                              "evidence", "risk", "reversible", "oneClick", "tweakId"));
    // A clean-up recommendation does not point to a tweak; the key is still present and holds
    // null.
    EXPECT_EQ(cleanup["tweakId"], nullptr);

    // A bin that cannot be queried leaves both of its keys null and recommends nothing for it.
    services->recycle_bin =
        std::make_shared<RefusingBin>(optimizer::ShellStatus{0x80004005, "Unspecified error"});
    // Files and machine are the same as before, so any difference in this second analysis comes
    // from the bin that refuses its query.
    const Json without_bin = call_ok("optimizer_analyze");
    EXPECT_EQ(without_bin["recycleBinBytes"], nullptr);
    EXPECT_EQ(without_bin["recycleBinItems"], nullptr);
    EXPECT_THAT(ids(without_bin["recommendations"]), ::testing::Not(::testing::Contains("recycleBin")));
    EXPECT_TRUE(activity().empty());
}

// Follows optimization records from the batch that creates them, through linking analysis runs, to
// a history read by freshly loaded services.
TEST_F(OptimizerCommandsTest, BatchesAreRecordedNewestFirstAndLinkedRunsAreKept) {
    const std::vector<std::string> batches{"explorer.show_extensions", "visual.disable_fades",
                                           "background.tips_off"};
    // Filled in the order of application, so index 0 is the oldest record, while the history lists
    // it last.
    std::vector<std::string> record_ids;
    for (const auto& tweak : batches) {
        const Json record =
            call_ok("optimizer_apply", {{"tweakIds", Json::array({tweak})}, {"atomic", true}});
        ASSERT_THAT(keys_of(record),
                    ElementsAre("id", "createdAt", "items", "rolledBack", "beforeRunId", "afterRunId"));
        // Must hold before items[0] is read below.
        ASSERT_EQ(record["items"].size(), 1u) << record.dump();
        EXPECT_THAT(keys_of(record["items"][0]), ElementsAre("tweakId", "name", "ok", "journalId", "error"));
        EXPECT_EQ(record["items"][0]["tweakId"], tweak);
        EXPECT_EQ(record["items"][0]["ok"], true) << record.dump();
        record_ids.push_back(record["id"].get<std::string>());
    }
    // Each batch holds one tweak, and each applied tweak makes one journal entry.
    EXPECT_EQ(journal().size(), 3u);

    // The record exists, so this refusal is about the run id. An id may be linked only once the
    // analysis store holds that run.
    EXPECT_EQ(call_err("optimizer_link_runs", {{"recordId", record_ids[0]}, {"beforeRunId", "run-before"}}),
              error_reply("not_found", "Not found: analysis run"));
    // The runs are put straight into the store, so the test depends on linking alone and not on
    // measuring.
    for (const auto* run : {"run-before", "run-after"})
        ASSERT_TRUE(analysis::add_analysis_run(*services->analysis, test::sample_run(run)));
    EXPECT_EQ(call_ok("optimizer_link_runs", {{"recordId", record_ids[0]}, {"beforeRunId", "run-before"}}),
              nullptr);
    // A null beforeRunId leaves the earlier link in place instead of clearing it: the history
    // below still shows "run-before" beside the new "run-after".
    EXPECT_EQ(call_ok("optimizer_link_runs",
                      {{"recordId", record_ids[0]}, {"beforeRunId", nullptr}, {"afterRunId", "run-after"}}),
              nullptr);

    // Read back from the store file by services loaded anew.
    build(register_optimizer_commands);
    const Json history = call_ok("optimizer_history");
    EXPECT_THAT(ids(history), ElementsAre(record_ids[2], record_ids[1], record_ids[0]));
    EXPECT_EQ(history[2]["beforeRunId"], "run-before");
    EXPECT_EQ(history[2]["afterRunId"], "run-after");
    // The newest record was never linked, so the links of the oldest one have not spread to it.
    EXPECT_EQ(history[0]["beforeRunId"], nullptr);
}

TEST_F(OptimizerCommandsTest, CleanupScansAndDeletesOnlyOldFilesOfTheChosenCategories) {
    const fs::path old_temp = old_file(temp("old.log"), 3 * kMiB);
    // Lies in the same folder as the old file but was written just now, so only its age protects
    // it.
    const fs::path new_temp = file(temp("new.log"), 5);
    // Old enough to be deleted, but in a category that the first run does not choose.
    const fs::path windows_temp = old_file(R"(C:\Windows\Temp\old.tmp)", 7);

    const Json scan = call_ok("cleanup_scan");
    // The scan names all five categories in a fixed order, including those for which the test made
    // no files.
    EXPECT_THAT(ids(scan),
                ElementsAre("user_temp", "windows_temp", "crash_dumps", "error_reports", "shader_cache"));
    EXPECT_THAT(keys_of(scan[0]),
                ElementsAre("id", "name", "description", "drawbacks", "locations", "stats"));
    // The location is shown as the Windows path from the emulated environment, not as the native
    // path of the temp folder.
    EXPECT_EQ(scan[0]["locations"], Json::array({*environment("TEMP")}));
    // Both files count towards `files` and `bytes`, which gives 3,145,728 + 5 bytes, but only the
    // old one is eligible.
    EXPECT_EQ(json::dump_compact(scan[0]["stats"]),
              fmt::format(R"({{"files":2,"bytes":{},"eligibleFiles":1,"eligibleBytes":{},"inaccessible":0}})",
                          3 * kMiB + 5, 3 * kMiB));

    // A cancel while nothing runs does not reach the next run.
    EXPECT_EQ(call_ok("cancel_operation"), nullptr);
    // The ids come in another order than the scan lists them, and one is repeated.
    const Json run = call_ok(
        "cleanup_run",
        {{"categoryIds", Json::array({"shader_cache", "user_temp", "user_temp"})}, {"confirmed", true}});
    // The reply follows the order of the scan and names each category once, however the request
    // was written.
    EXPECT_THAT(ids(run), ElementsAre("user_temp", "shader_cache"));
    // One file is deleted and the new one is counted under skippedRecent. Comparing the compact
    // text also fixes the key order.
    EXPECT_EQ(json::dump_compact(run[0]),
              fmt::format(R"({{"id":"user_temp","name":"Your temporary files","stats":{{"deletedFiles":1,)"
                          R"("freedBytes":{},"removedDirs":0,"skippedInUseOrDenied":0,"skippedRecent":1}}}})",
                          3 * kMiB));
    EXPECT_FALSE(fs::exists(old_temp));
    EXPECT_TRUE(fs::exists(new_temp));
    EXPECT_TRUE(fs::exists(windows_temp));

    const auto entries = activity();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, persistence::ActivityCategory::Cleanup);
    EXPECT_EQ(entries[0].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(entries[0].title, "Cleaned 3.0 MB of temporary files");
    // A chosen category that freed nothing is still named, with 0.0 MB.
    EXPECT_EQ(entries[0].detail,
              "1 files deleted. Your temporary files: 3.0 MB, Graphics shader caches: 0.0 MB");

    // Sixteen ids are still within the limit.
    const Json sixteen = call_ok(
        "cleanup_run", {{"categoryIds", std::vector<std::string>(16, "windows_temp")}, {"confirmed", true}});
    // Sixteen copies of one id pass the limit and come back as a single result.
    EXPECT_THAT(ids(sixteen), ElementsAre("windows_temp"));
    EXPECT_FALSE(fs::exists(windows_temp));
    // Deleted files cannot be restored from the journal, so a clean-up appears only in the
    // activity list.
    EXPECT_TRUE(journal().empty());
}

// A cancel that names its kind stops only the running operations of that kind: the storage
// tab's cancel leaves a measuring run alone. Without a kind it stops them all.
TEST_F(OptimizerCommandsTest, ACancelOfOneKindLeavesTheOtherOperationsRunning) {
    using sys::OperationKind;
    // Operations are started directly on the shared flag, so the test needs no long-running
    // command or second thread.
    const auto start = [&](OperationKind kind) { return services->cancel_flag.start(kind); };
    const auto analysis = start(OperationKind::Analysis);
    const auto cleanup = start(OperationKind::Cleanup);
    const auto storage = start(OperationKind::Storage);
    EXPECT_EQ(call_ok("cancel_operation", {{"operation", "storage"}}), nullptr);
    EXPECT_TRUE(storage.cancelled());
    EXPECT_FALSE(analysis.cancelled());
    EXPECT_FALSE(cleanup.cancelled());
    EXPECT_EQ(call_ok("cancel_operation", {{"operation", "analysis"}}), nullptr);
    EXPECT_TRUE(analysis.cancelled());
    EXPECT_FALSE(cleanup.cancelled());

    EXPECT_EQ(call("cancel_operation", {{"operation", "everything"}}).body,
              error_reply("invalid_input", "Invalid input: unknown operation `everything`"));
    // An unknown kind must not be taken for "no kind", as that would have stopped this operation
    // too.
    EXPECT_FALSE(cleanup.cancelled());
    // A null kind means the same as a missing one and stops whatever is still running.
    EXPECT_EQ(call_ok("cancel_operation", {{"operation", nullptr}}), nullptr);
    EXPECT_TRUE(cleanup.cancelled());
}

TEST_F(OptimizerCommandsTest, RecycleBinIsMeasuredAndEmptiedOnTheEmulatedDrive) {
    bin_item("AB12CD.txt", 2 * kMiB);
    // A deleted folder is one item however much it holds, and the size of the nested file counts
    // towards the total.
    file(fmt::format(R"({}\$RFOLDER1\inner\photo.jpg)", kBinFolder), kMiB);
    file(fmt::format(R"({}\$IFOLDER1)", kBinFolder), 544);

    EXPECT_EQ(json::dump_compact(call_ok("recycle_bin_info")),
              fmt::format(R"({{"items":2,"bytes":{}}})", 3 * kMiB));
    // The reply describes the bin after it was emptied. The freed amount appears only in the
    // activity entry.
    EXPECT_EQ(call_ok("recycle_bin_empty", {{"confirmed", true}}), Json::parse(R"({"items":0,"bytes":0})"));
    EXPECT_TRUE(fs::is_empty(native(kBinFolder)));
    // Emptying a bin that is already empty is a success as well, and it is recorded with 0.0 MB
    // freed.
    EXPECT_EQ(call_ok("recycle_bin_empty", {{"confirmed", true}}), Json::parse(R"({"items":0,"bytes":0})"));

    const auto entries = activity();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.category, persistence::ActivityCategory::Cleanup);
        EXPECT_EQ(entry.outcome, persistence::ActivityOutcome::Success);
        EXPECT_EQ(entry.title, "Emptied the Recycle Bin");
    }
    EXPECT_EQ(entries[0].detail, "3.0 MB freed");
    EXPECT_EQ(entries[1].detail, "0.0 MB freed");

    // The statuses are built before the table: GCC 12 at -O3 takes their texts inside a braced
    // case for uninitialised.
    const optimizer::ShellStatus denied{0x80070005, "Access is denied."};
    const optimizer::ShellStatus unspecified{0x80004005, "Unspecified error"};
    // The two statuses end in different error kinds: denied access becomes a call for
    // administrator rights without the code, and the other status is reported with its code in
    // hexadecimal.
    const struct {
        optimizer::ShellStatus status;
        Json answer;
    } failures[] = {
        {denied, error_reply("requires_admin", "Administrator permission is required: Access is denied.")},
        {unspecified, error_reply("os_error", "Windows reported an error: Unspecified error (0x80004005)")},
    };
    for (const auto& f : failures) {
        services->recycle_bin = std::make_shared<RefusingBin>(f.status);
        EXPECT_EQ(call("recycle_bin_info").body, f.answer);
        EXPECT_EQ(call("recycle_bin_empty", {{"confirmed", true}}).body, f.answer);
    }
    // The count is still two, so an attempt to empty the bin that the shell refuses leaves no
    // activity entry.
    EXPECT_EQ(activity().size(), 2u);
}

TEST_F(OptimizerCommandsTest, StorageReportMeasuresTheProfileAndListsTheDrives) {
    const std::string profile = *environment("USERPROFILE");
    for (const char* folder : {"Pictures", "Videos"})
        fs::create_directories(native(fmt::format("{}\\{}", profile, folder)));
    file(fmt::format(R"({}\Documents\report.pdf)", profile), 5 * kMiB);
    file(fmt::format(R"({}\Videos\clip.mp4)", profile), 2 * kMiB);
    // The largest file of the three. It must lead the folder list but be absent from the largest
    // files.
    file(fmt::format(R"({}\AppData\Local\cache.bin)", profile), 9 * kMiB);

    // Without a disk reader the drive list is empty.
    const Json first = call_ok("storage_analyze");
    EXPECT_THAT(keys_of(first), ElementsAre("drives", "folders", "largestFiles", "durationMs"));
    EXPECT_EQ(first["drives"], Json::array());

    // The C: drive has a total of 0 to show that its percentage becomes 0.0 and not the result of
    // a division by zero. The D: drive leaves its kind unset, which must read "Unknown".
    services->disks = std::make_shared<FixedDisks>(std::vector<monitoring::DiskInfo>{
        {.mount = "C:\\", .name = "", .file_system = "NTFS", .kind = monitoring::DiskKind::Ssd, .total = 0},
        {.mount = "D:\\",
         .name = "Data",
         .file_system = "exFAT",
         .total = 400,
         .available = 100,
         .removable = true},
    });
    // A cancel sent while nothing runs must not stop the report requested next.
    EXPECT_EQ(call_ok("cancel_operation"), nullptr);
    const Json report = call_ok("storage_analyze");
    ASSERT_EQ(report["drives"].size(), 2u);
    // usedPercent comes from (400 - 100) / 400 = 75 %.
    EXPECT_EQ(
        json::dump_compact(report["drives"][1]),
        R"({"mount":"D:\\","name":"Data","fileSystem":"exFAT","kind":"Unknown","total":400,"available":100,)"
        R"("usedPercent":75.0,"removable":true})");
    EXPECT_EQ(report["drives"][0]["kind"], "SSD");
    EXPECT_EQ(report["drives"][0]["usedPercent"], 0.0);

    // No Music folder: seven of the eight, largest first.
    std::vector<std::string> names;
    for (const auto& folder : report["folders"])
        names.push_back(folder["name"].get<std::string>());
    ASSERT_EQ(names.size(), 7u) << report["folders"].dump();
    // Only the first three have distinct sizes, 9, 5 and 2 MiB. The test writes nothing into the
    // others, so their order is left open.
    EXPECT_THAT(std::vector(names.begin(), names.begin() + 3),
                ElementsAre("App data (local)", "Documents", "Videos"));
    EXPECT_THAT(keys_of(report["folders"][0]),
                ElementsAre("name", "path", "bytes", "files", "partial", "partialReason", "inaccessible",
                            "cloudOnlyFiles"));
    EXPECT_EQ(report["folders"][0]["path"], fmt::format(R"({}\AppData\Local)", profile));

    // App data never counts among the largest files.
    EXPECT_EQ(report["largestFiles"],
              Json::parse(fmt::format(R"([{{"bytes":{},"path":{}}},{{"bytes":{},"path":{}}}])", 5 * kMiB,
                                      Json(fmt::format(R"({}\Documents\report.pdf)", profile)).dump(),
                                      2 * kMiB, Json(fmt::format(R"({}\Videos\clip.mp4)", profile)).dump())));
}

}  // namespace
}  // namespace veltra::commands
