#include "persistence/activity.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kTarget = "veltra_lib::persistence::activity";

// Collects the lines logged under one target while it lives.
using test::ScopedLogCapture;

const UtcTime kBase = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

ActivityEntry entry(int n, UtcTime at = kBase, ActivityCategory category = ActivityCategory::System) {
    return {fmt::format("entry-{}", n), at, category, fmt::format("Title {}", n), "",
            ActivityOutcome::Info,      {}};
}

// Entries 0..count-1, one second apart, oldest first.
std::vector<ActivityEntry> entries(int count) {
    std::vector<ActivityEntry> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(entry(i, kBase + std::chrono::seconds(i)));
    return out;
}

std::vector<std::string> ids(const std::vector<ActivityEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.id);
    return out;
}

class ActivityFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path file = dir / "activity.json";

    // The plain parser: the strict one is far slower on a full history in checked builds, and
    // the file's keys are not what these tests are about.
    std::vector<ActivityEntry> stored() {
        const Json parsed = Json::parse(test::read_text(file));
        auto read = activity_from_json(parsed);
        EXPECT_TRUE(read.has_value()) << read.error().detail();
        return read.value_or(std::vector<ActivityEntry>{});
    }
};

TEST(ActivityFormat, EntryIsWrittenInKeyOrder) {
    ActivityEntry e{"3f0c8a52-8a43-4f4e-9d0e-2b1c5f7a9e11",
                    kBase + 123456700ns,
                    ActivityCategory::PowerPlan,
                    "Power plan changed",
                    "Quote \" and é",
                    ActivityOutcome::Partial,
                    {"a", "b"}};
    EXPECT_EQ(json::dump_pretty(activity_to_json({e})), R"([
  {
    "id": "3f0c8a52-8a43-4f4e-9d0e-2b1c5f7a9e11",
    "timestamp": "2024-05-01T12:00:00.123456700Z",
    "category": "powerPlan",
    "title": "Power plan changed",
    "detail": "Quote \" and é",
    "outcome": "partial",
    "journalIds": [
      "a",
      "b"
    ]
  }
])");
    auto read = activity_entry_from_json(activity_entry_to_json(e));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, e);
}

TEST(ActivityFormat, JournalIdsMayBeMissingButEveryOtherKeyIsRequired) {
    const Json full = activity_entry_to_json(entry(1));
    Json without_ids = full;
    without_ids.erase("journalIds");
    auto read = activity_entry_from_json(without_ids);
    ASSERT_TRUE(read.has_value());
    EXPECT_THAT(read->journal_ids, IsEmpty());

    for (const char* key : {"id", "timestamp", "category", "title", "detail", "outcome"}) {
        SCOPED_TRACE(key);
        Json lacking = full;
        lacking.erase(key);
        auto refused = activity_entry_from_json(lacking);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().detail(), fmt::format("missing field `{}`", key));
    }
}

TEST_F(ActivityFile, MissingFileLoadsEmptyAndCreatesNothing) {
    EXPECT_THAT(load_activity(file), IsEmpty());
    EXPECT_THAT(dir.names(), IsEmpty());
}

TEST_F(ActivityFile, DamagedFileIsMovedAsideAndLoadsEmpty) {
    const std::string good = json::dump_compact(activity_entry_to_json(entry(1)));
    const std::string cases[] = {
        "[" + good + R"(, {"id": "x"}])",
        R"([{"id": "a", "id": "b"}])",
        "[" + good + "] []",
        // Beyond the nanosecond clock's span: refused rather than overflowing.
        R"([{"id": "a", "timestamp": "0001-01-01T00:00:00Z", "category": "system", "title": "", "detail": "",
             "outcome": "info"}])",
        R"([{"id": "a", "timestamp": "9999-12-31T23:59:59Z", "category": "system", "title": "", "detail": "",
             "outcome": "info"}])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        test::TempDir folder;
        test::write_text(folder / "activity.json", text);
        EXPECT_THAT(load_activity(folder / "activity.json"), IsEmpty());
        auto names = folder.names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_THAT(names[0], StartsWith("activity.json.corrupt-"));
    }
}

TEST_F(ActivityFile, RecordingAppendsAndSavesTheWholeHistory) {
    ActivityLog log(file, {entry(0)});
    const UtcTime before = utc_now();
    auto first = record_activity(log, ActivityCategory::Cleanup, "Temporary files removed");
    auto second = record_activity(log, ActivityCategory::Tweak, ActivityOutcome::Failed, "Tweak failed",
                                  "denied", {"journal-1"});
    const UtcTime after = utc_now();

    EXPECT_TRUE(is_guid_text(first.id));
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_NE(first.id, second.id);
    EXPECT_GE(first.timestamp, before);
    EXPECT_LE(second.timestamp, after);
    EXPECT_EQ(first.outcome, ActivityOutcome::Success);
    EXPECT_EQ(first.detail, "");
    EXPECT_THAT(second.journal_ids, ElementsAre("journal-1"));
    EXPECT_THAT(ids(log.entries()), ElementsAre("entry-0", first.id, second.id));
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(stored(), log.entries());
}

// The file is what the library's own pretty dump of the whole history gives, after each kind
// of change: entries are written once and their texts reused, so a text left beside the wrong
// entry would show here.
TEST_F(ActivityFile, TheFileIsTheWholeHistoryDumpedAfterEveryKindOfChange) {
    std::vector<ActivityEntry> start = entries(kMaxActivityEntries - 1);
    start[0].title = "caf\xc3\xa9 \"quoted\" \\ \n\x01 \xff";
    start[1].journal_ids = {"j-1", "j-2"};
    start[2].timestamp = kBase - std::chrono::hours(24 * 400);
    ActivityLog log(file, std::move(start));
    const auto expected = [&] {
        return activity_to_json(log.entries()).dump(2, ' ', false, Json::error_handler_t::replace);
    };
    using Step = std::function<void()>;
    const std::pair<const char*, Step> steps[] = {
        {"recorded", [&] { record_activity(log, ActivityCategory::Tweak, "Applied"); }},
        {"recorded past the cap",
         [&] {
             record_activity(log, ActivityCategory::Tweak, ActivityOutcome::Failed, "Reverted", "d", {"j"});
         }},
        {"pruned", [&] { EXPECT_EQ(prune_activity_history(log, 30, kBase).value_or(0), 1u); }},
        {"recorded after the prune", [&] { record_activity(log, ActivityCategory::Network, "DNS"); }},
        {"cleared", [&] { EXPECT_TRUE(clear_activity(log)); }},
        {"recorded after clearing", [&] { record_activity(log, ActivityCategory::System, "Started"); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        ASSERT_TRUE(log.flush());
        // Compared whole, shown from the first difference: a diff of the full files is slow.
        const std::string written = test::read_text(file), dumped = expected();
        const auto at = std::mismatch(written.begin(), written.end(), dumped.begin(), dumped.end()).first -
                        written.begin();
        EXPECT_TRUE(written == dumped) << "from byte " << at << ": " << written.substr(at, 80)
                                       << "\n instead of: " << dumped.substr(at, 80);
    }
}

TEST_F(ActivityFile, RecordingBeyondTheCapDropsTheOldest) {
    ActivityLog log(file, entries(5000));
    auto newest = record_activity(log, ActivityCategory::System, "5001st");
    ASSERT_TRUE(log.flush());

    auto saved = stored();
    ASSERT_EQ(saved.size(), 5000u);
    EXPECT_EQ(saved.front().id, "entry-1");
    EXPECT_EQ(saved.back(), newest);
    EXPECT_EQ(saved, log.entries());
}

TEST_F(ActivityFile, LoadingKeepsAnOversizedHistoryUntilTheNextRecording) {
    ASSERT_TRUE(save_activity(file, entries(6000)).has_value());
    ActivityLog log(file, load_activity(file));
    EXPECT_EQ(log.size(), 6000u);

    auto newest = record_activity(log, ActivityCategory::System, "next");
    ASSERT_TRUE(log.flush());
    auto saved = stored();
    ASSERT_EQ(saved.size(), 5000u);
    EXPECT_EQ(saved.front().id, "entry-1001");
    EXPECT_EQ(saved.back(), newest);
}

TEST_F(ActivityFile, UnwritableHistoryStillRecordsAndLogsEachFailedWrite) {
    test::write_text(dir / "blocked", "a file where the folder should be");
    ActivityLog log(dir / "blocked" / "activity.json", {}, 10ms);
    ScopedLogCapture logs;
    // Each write is the writer's own: its failure can only be told in the log.
    auto failures_logged = [&](std::size_t count) {
        for (int i = 0; i < 1000 && logs.sink->lines_of(kTarget).size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return logs.sink->lines_of(kTarget);
    };

    auto first = record_activity(log, ActivityCategory::Memory, "Memory alert");
    ASSERT_EQ(failures_logged(1).size(), 1u);
    auto second = record_activity(log, ActivityCategory::Memory, "Memory alert");
    auto lines = failures_logged(2);

    EXPECT_THAT(ids(log.entries()), ElementsAre(first.id, second.id));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("Failed to save activity log: File error: "));
    EXPECT_THAT(lines[1], StartsWith("Failed to save activity log: File error: "));
    // Nothing was written, so a flush tries again and answers why it failed.
    auto flushed = log.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().kind(), ErrorKind::Io);
}

// The writer waits for more after a recording; what it has not written when the history
// ends is written then.
TEST_F(ActivityFile, RecordingsNotYetWrittenAreWrittenWhenTheHistoryEnds) {
    std::vector<ActivityEntry> recorded{entry(0)};
    {
        ActivityLog log(file, {entry(0)}, std::chrono::hours(1));
        recorded.push_back(record_activity(log, ActivityCategory::Cleanup, "Temporary files removed"));
        recorded.push_back(record_activity(log, ActivityCategory::Tweak, "Applied"));
        EXPECT_FALSE(fs::exists(file)) << "the writer waits for more first";
    }
    EXPECT_EQ(stored(), recorded);
}

TEST(ActivityList, NewestFirstFilteredAndLimited) {
    using C = ActivityCategory;
    ActivityLog log("unused.json",
                    {entry(0, kBase, C::Tweak), entry(1, kBase, C::Cleanup), entry(2, kBase, C::Tweak),
                     entry(3, kBase, C::Tweak), entry(4, kBase, C::Network)});
    struct Case {
        std::optional<C> category;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, 500, {"entry-4", "entry-3", "entry-2", "entry-1", "entry-0"}},
        {std::nullopt, 2, {"entry-4", "entry-3"}},
        {C::Tweak, 500, {"entry-3", "entry-2", "entry-0"}},
        {C::Tweak, 2, {"entry-3", "entry-2"}},
        {std::nullopt, 0, {}},
        {C::Tweak, 0, {}},
        {C::Gaming, 500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category ? json::enum_name(*c.category) : "any");
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(ids(list_activity(log, c.category, c.limit)), c.expected);
    }
}

TEST_F(ActivityFile, ClearingWritesAnEmptyArray) {
    ActivityLog log(file, entries(3));
    ASSERT_TRUE(clear_activity(log).has_value());
    EXPECT_EQ(test::read_text(file), "[]");
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(ActivityFile, FailedClearIsReportedAndTheHistoryStaysEmpty) {
    test::write_text(dir / "blocked", "");
    ActivityLog log(dir / "blocked" / "activity.json", entries(3));
    auto cleared = clear_activity(log);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().kind(), ErrorKind::Io);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(ActivityFile, PruningRemovesOnlyEntriesBeforeTheCutoff) {
    const UtcTime now = kBase + 250ms;
    struct Case {
        std::uint32_t days;
        std::chrono::nanoseconds age;
        bool kept;
    };
    const Case cases[] = {
        {7, 7 * 24h, true},
        {7, 7 * 24h + 1s, false},
        {7, 7 * 24h + 100ns, false},
        {7, 7 * 24h - 1s, true},
        {90, 89 * 24h, true},
        {90, 91 * 24h, false},
        {3650, 3650 * 24h + 1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} days, {} ns old", c.days, c.age.count()));
        test::TempDir folder;
        const fs::path path = folder / "activity.json";
        ActivityLog log(path, {entry(0, now - c.age), entry(1, now)});

        auto pruned = prune_activity_history(log, c.days, now);

        ASSERT_TRUE(pruned.has_value());
        EXPECT_EQ(*pruned, c.kept ? 0u : 1u);
        if (c.kept) {
            EXPECT_EQ(log.size(), 2u);
            EXPECT_FALSE(fs::exists(path)) << "nothing removed, so nothing may be written";
        } else {
            EXPECT_THAT(ids(log.entries()), ElementsAre("entry-1"));
            EXPECT_EQ(test::read_text(path), json::dump_pretty(activity_to_json(log.entries())));
        }
    }
}

TEST_F(ActivityFile, PruningKeepsTheOrderAndASecondPruneWritesNothing) {
    const UtcTime now = kBase + 100 * 24h;
    ActivityLog log(file, {entry(0, kBase), entry(1, now - 24h), entry(2, kBase + 24h), entry(3, now)});
    ASSERT_EQ(prune_activity_history(log, 90, now), 2u);
    EXPECT_THAT(ids(stored()), ElementsAre("entry-1", "entry-3"));

    fs::remove(file);
    ASSERT_EQ(prune_activity_history(log, 90, now), 0u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ActivityFile, PruningWithAHugeRetentionRemovesNothing) {
    ActivityLog log(file, {entry(0, UtcTime::min()), entry(1, kBase)});
    EXPECT_EQ(prune_activity_history(log, std::numeric_limits<std::uint32_t>::max(), kBase), 0u);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(ActivityFile, FailedPruneSaveIsReturnedAndTheEntriesStayRemoved) {
    test::write_text(dir / "blocked", "");
    ActivityLog log(dir / "blocked" / "activity.json", {entry(0, kBase - 30 * 24h), entry(1, kBase)});
    auto pruned = prune_activity_history(log, 7, kBase);
    ASSERT_FALSE(pruned.has_value());
    EXPECT_EQ(pruned.error().kind(), ErrorKind::Io);
    EXPECT_THAT(ids(log.entries()), ElementsAre("entry-1"));
}

TEST_F(ActivityFile, ConcurrentRecordingsAllReachTheFile) {
    ActivityLog log(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 25; ++i)
                record_activity(log, ActivityCategory::Process, fmt::format("thread {} entry {}", t, i));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(log.size(), 100u);
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(stored(), log.entries());
}

}  // namespace
}  // namespace veltra::persistence
