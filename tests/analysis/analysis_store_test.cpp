// analysis.json: the file layout, the strict reader with what it sets aside and what it still
// keeps, the 100-run cap with its baseline rule, and the changers' save rules.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/analysis_store.h"
#include "analysis/sample_runs.h"
#include "support/json_keys.h"
#include "support/temp_dir.h"

namespace veltra::analysis {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::sample_run;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Keeps the stored order and any repeated ids, so a test sees both in a single comparison.
std::vector<std::string> run_ids(const std::vector<AnalysisRun>& runs) {
    std::vector<std::string> out;
    for (const auto& run : runs)
        out.push_back(run.id);
    return out;
}

// Returns every marked run and not just the first, so a store that wrongly held two baselines
// would show it.
std::vector<std::string> baselines(const std::vector<AnalysisRun>& runs) {
    std::vector<std::string> out;
    for (const auto& run : runs)
        if (run.is_baseline)
            out.push_back(run.id);
    return out;
}

// Sets only the id and a time; the other fields keep their defaults. It serves tests that need to
// see whether records survive, not what is in them.
OptimizationRecord record(std::string id) {
    return OptimizationRecord{.id = std::move(id), .created_at = sample_run("x").created_at};
}

TEST(AnalysisStoreFileTest, WritesEveryKeyInOrderAndReadsItBack) {
    test::TempDir dir;
    const fs::path path = dir / "analysis.json";
    // Resets the metrics and the context to their defaults, so the optional fields are empty and
    // the file has to show how it writes them.
    AnalysisRun sparse = sample_run("run-2");
    sparse.metrics = AggregateMetrics{};
    sparse.context = RunContext{};
    sparse.findings = {};
    const AnalysisData data{.runs = {sample_run("run-1"), sparse}, .optimizations = {record("rec-1")}};
    ASSERT_TRUE(save_analysis_store(path, data));

    const std::string text = test::read_text(path);
    const Json file = *json::parse_strict(text);
    // Dumping the parsed file again gives the same bytes. That holds only if `Json` keeps keys in
    // the order they were read, which the key lists below rely on too.
    EXPECT_EQ(json::dump_pretty(file), text);
    EXPECT_THAT(test::keys_of(file), ElementsAre("runs", "optimizations"));
    const Json& run = file["runs"][0];
    EXPECT_THAT(test::keys_of(run),
                ElementsAre("id", "label", "createdAt", "durationSecs", "isBaseline", "metrics", "context",
                            "findings", "topCpu", "topMemory", "topDisk"));
    EXPECT_THAT(test::keys_of(run["metrics"]),
                ElementsAre("samples", "cpuAvg", "cpuP95", "cpuMaxCoreAvg", "memAvg", "commitAvg", "gpuAvg",
                            "gpuMax", "diskBusyAvg", "diskReadAvg", "diskWriteAvg", "pageReadsAvg",
                            "cpuTempMax", "gpuTempMax"));
    EXPECT_THAT(test::keys_of(run["context"]),
                ElementsAre("powerPlan", "startupEnabled", "systemDriveFreePct", "systemDriveFreeBytes",
                            "totalMemory", "availableMemory", "processCount"));
    EXPECT_THAT(test::keys_of(run["findings"][0]),
                ElementsAre("id", "resource", "severity", "title", "evidence", "recommendation",
                            "expectedEffect", "page"));
    EXPECT_THAT(test::keys_of(run["topCpu"][0]), ElementsAre("name", "avgCpu", "avgMemory", "avgDiskBps"));
    // Times are written in UTC with milliseconds and a "Z".
    EXPECT_EQ(run["createdAt"], "2024-05-01T12:00:00.250Z");
    EXPECT_EQ(run["findings"][1]["severity"], "medium");
    // An empty list is written as `[]`; its key is not left out.
    EXPECT_EQ(run["topDisk"], Json::array());
    // An optional value that is missing keeps its key and is written as null, so each run has the
    // same set of keys.
    EXPECT_EQ(file["runs"][1]["metrics"]["gpuAvg"], nullptr);
    EXPECT_EQ(file["runs"][1]["context"]["powerPlan"], nullptr);

    EXPECT_EQ(load_analysis_data(path), data);
    // A save leaves only the store's own file in the folder, with no temporary file beside it.
    EXPECT_THAT(dir.names(), ElementsAre("analysis.json"));
}

// Each case: the file's text, and what the store holds afterwards; a refused file is set aside.
TEST(AnalysisStoreFileTest, StrictReaderRefusesAndSetsAsideButKeepsIntactRecords) {
    const Json good_run = analysis_run_to_json(sample_run("run-1"));
    const std::string run = json::dump_compact(good_run);
    // Works on a copy, so `good_run` stays whole for the next case. Assigning through the pointer
    // also creates a key that is not there yet, which is how "/metrics/future" gets in.
    const auto run_with = [&](const std::string& pointer, const Json& value) {
        Json changed = good_run;
        changed[Json::json_pointer(pointer)] = value;
        return json::dump_compact(changed);
    };
    // The parent is a pointer as well; an empty one means the run itself, as in the case that
    // removes "topDisk".
    const auto run_without = [&](const std::string& parent, const std::string& key) {
        Json changed = good_run;
        changed[Json::json_pointer(parent)].erase(key);
        return json::dump_compact(changed);
    };
    // Leaves out `beforeRunId` and `afterRunId`, which the reader accepts as missing. One case
    // strips the outer braces and puts another id in front, to get a record with a repeated key.
    const std::string rec =
        R"({"id": "rec-1", "createdAt": "2024-05-01T12:00:00Z", "items": [], "rolledBack": true})";
    // The same kind of record by position: id, time, items, rolled back, then the ids of the run
    // before and the run after.
    const std::string rec_array = R"(["rec-1", "2024-05-01T12:00:00Z", [], true, null, "run-2"])";
    std::string run_values = "[";
    // Writes the run's values without their keys. The positions are right only because `Json`
    // iterates in the order in which the keys were written.
    for (const auto& [key, value] : good_run.items())
        run_values += (run_values.size() > 1 ? "," : "") + value.dump();
    const std::string run_array = run_values + "]";
    // Drops the last value by cutting at the last comma. This works because that value, `topDisk`,
    // is an empty list in the sample run. With entries in it, the cut would fall inside the list
    // and the text would no longer be valid JSON.
    const std::string short_run_array = run_values.substr(0, run_values.rfind(',')) + "]";
    std::string duplicate_in_run = run;
    // Inserted into the text just after the opening brace, because setting the key on a `Json`
    // value would replace the label instead of giving it twice.
    duplicate_in_run.insert(1, R"("label": "again", )");

    struct Case {
        std::string name;
        std::string text;
        std::size_t runs;
        std::size_t records;
        // Whether the reader refuses the file, in which case it ends up under another name.
        bool set_aside;
        // The run reads back exactly as written.
        bool intact = false;
    };
    const auto both = [&](const std::string& r) {
        return fmt::format(R"({{"runs": [{}], "optimizations": [{}]}})", r, rec);
    };
    // What is kept depends on the side that is damaged. With unreadable runs the record still
    // comes back, so those cases expect 0 and 1. With unreadable optimizations even a good run is
    // lost, as the null case shows with 0 and 0. Some accepted cases are not marked intact, since
    // a missing page, a missing metric or a cpuAvg of 50 changes the run that is read.
    const std::vector<Case> cases{
        {"an empty object", "{}", 0, 0, false},
        {"no optimizations", fmt::format(R"({{"runs": [{}]}})", run), 1, 0, false, true},
        {"a run and a record as arrays",
         fmt::format(R"({{"runs": [{}], "optimizations": [{}]}})", run_array, rec_array), 1, 1, false, true},
        {"the root as an array", fmt::format("[[{}], [{}]]", run, rec_array), 1, 1, false, true},
        {"the root as an array of runs only", "[[]]", 0, 0, false},
        {"unknown keys anywhere", both(run_with("/metrics/future", Json::array({1, 2.5}))), 1, 1, false,
         true},
        {"a finding without page", both(run_without("/findings/1", "page")), 1, 1, false},
        {"optional metrics missing", both(run_without("/metrics", "commitAvg")), 1, 1, false},
        {"a whole number for cpuAvg", both(run_with("/metrics/cpuAvg", 50)), 1, 1, false},
        {"a key given twice in a run", both(duplicate_in_run), 0, 1, true},
        {"a text for a number", both(run_with("/metrics/cpuAvg", "50")), 0, 1, true},
        {"a fraction for avgMemory", both(run_with("/topCpu/0/avgMemory", 1.5)), 0, 1, true},
        {"a negative count", both(run_with("/context/processCount", -1)), 0, 1, true},
        {"null for a plain number", both(run_with("/metrics/memAvg", nullptr)), 0, 1, true},
        {"an unknown severity", both(run_with("/findings/0/severity", "critical")), 0, 1, true},
        {"a finding without severity", both(run_without("/findings/0", "severity")), 0, 1, true},
        {"a run without cpuAvg", both(run_without("/metrics", "cpuAvg")), 0, 1, true},
        {"a run without topDisk", both(run_without("", "topDisk")), 0, 1, true},
        {"a run time that is no time", both(run_with("/createdAt", "yesterday")), 0, 1, true},
        {"a run array one short", both(short_run_array), 0, 1, true},
        {"runs given twice at the root",
         fmt::format(R"({{"runs": [], "runs": [], "optimizations": [{}]}})", rec), 0, 1, true},
        {"null runs", fmt::format(R"({{"runs": null, "optimizations": [{}]}})", rec), 0, 1, true},
        {"a bad run beside a root array", fmt::format(R"([[{{"id": "r"}}], [{}]])", rec_array), 0, 1, true},
        {"null optimizations", fmt::format(R"({{"runs": [{}], "optimizations": null}})", run), 0, 0, true},
        {"optimizations given twice", fmt::format(R"({{"optimizations": [], "optimizations": [{}]}})", rec),
         0, 0, true},
        {"a key given twice in a record",
         fmt::format(R"({{"runs": [], "optimizations": [{{"id": "a", {}}}]}})",
                     rec.substr(1, rec.size() - 2)),
         0, 0, true},
        {"a record array of five",
         R"({"optimizations": [["rec-1", "2024-05-01T12:00:00Z", [], true, null]]})", 0, 0, true},
        {"a record without rolledBack",
         R"({"optimizations": [{"id": "r", "createdAt": "2024-05-01T12:00:00Z", "items": []}]})", 0, 0, true},
        {"an item without ok",
         R"({"optimizations": [{"id": "r", "createdAt": "2024-05-01T12:00:00Z", "rolledBack": true,
             "items": [{"tweakId": "t", "name": "T"}]}]})",
         0, 0, true},
        {"a root array of three", "[[], [], []]", 0, 0, true},
        {"no JSON at all", "", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, as the checks below look at all the names in it.
        test::TempDir dir;
        const fs::path path = dir / "analysis.json";
        test::write_text(path, c.text);
        // Loading is also what sets a refused file aside, so the folder may only be looked at
        // after this call.
        const auto data = load_analysis_data(path);
        EXPECT_EQ(data.runs.size(), c.runs);
        EXPECT_EQ(data.optimizations.size(), c.records);
        if (c.set_aside) {
            // Exactly one name means the file was moved and not copied: nothing is left under the
            // old name. The assertion also guards the index that follows.
            ASSERT_EQ(dir.names().size(), 1u);
            EXPECT_THAT(dir.names()[0], StartsWith("analysis.json.corrupt-"));
            // The file set aside keeps its bytes unchanged, so nothing in it is lost even when the
            // store comes back empty.
            EXPECT_EQ(test::read_text(dir / dir.names()[0]), c.text);
        } else {
            EXPECT_THAT(dir.names(), ElementsAre("analysis.json"));
        }
        if (c.intact) {
            EXPECT_EQ(data.runs.at(0), sample_run("run-1"));
        }
    }
}

TEST(AnalysisStoreFileTest, AMissingFileIsAnEmptyStoreAndStaysMissing) {
    test::TempDir dir;
    const auto store = AnalysisStore::load(dir / "analysis.json");
    EXPECT_EQ(store->copy(), AnalysisData{});
    EXPECT_THAT(list_analysis_runs(*store), IsEmpty());
    // Loading neither creates the file nor sets anything aside; the file first appears with a
    // save.
    EXPECT_THAT(dir.names(), IsEmpty());
}

TEST(AnalysisStoreFileTest, OptimizationRecordsOfTodaysFilesStayReadable) {
    test::TempDir dir;
    const fs::path path = dir / "analysis.json";
    // Mixes what the reader has to accept: an unknown key, keys out of order, a time with an
    // offset, and one item as an object beside one as an array.
    test::write_text(path, R"({
  "runs": [],
  "optimizations": [
    {"extra": true, "id": "rec-1", "createdAt": "2024-05-01T14:00:00.250+02:00", "rolledBack": false,
     "items": [{"tweakId": "t.a", "name": "A", "ok": true}, ["t.b", "B", false, null, "Failed"]]}
  ]
})");
    const auto data = load_analysis_data(path);
    ASSERT_EQ(data.optimizations.size(), 1u);
    ASSERT_TRUE(save_analysis_store(path, data));
    // Saving brings all of it into one form. The unknown key is gone, the order is fixed, 14:00 at
    // +02:00 has become 12:00Z, the array item has its keys, and ids that were missing are written
    // as null.
    EXPECT_EQ(test::read_text(path), R"({
  "runs": [],
  "optimizations": [
    {
      "id": "rec-1",
      "createdAt": "2024-05-01T12:00:00.250Z",
      "items": [
        {
          "tweakId": "t.a",
          "name": "A",
          "ok": true,
          "journalId": null,
          "error": null
        },
        {
          "tweakId": "t.b",
          "name": "B",
          "ok": false,
          "journalId": null,
          "error": "Failed"
        }
      ],
      "rolledBack": false,
      "beforeRunId": null,
      "afterRunId": null
    }
  ]
})");
    // Reading the rewritten file gives the same data, so the change of form loses nothing the
    // store holds.
    EXPECT_EQ(load_analysis_data(path), data);
}

// Each case: the stored runs (ids r0.., `baseline` marks one), the new run, and what remains.
TEST(AnalysisStoreAddTest, TheCapDropsTheOldestRunThatIsNotTheBaseline) {
    struct Case {
        std::string name;
        std::size_t stored;
        // The position of the marked run among the stored ones; empty means that none is marked.
        std::optional<std::size_t> baseline;
        bool new_is_baseline;
        std::size_t expected_size;
        std::vector<std::string> expected_front;
        std::vector<std::string> expected_baselines;
    };
    // One run at most is dropped for each run added, which is why 150 stays at 150 and does not
    // shrink to 100. A baseline at the front is passed over, so r1 goes in its place. When the new
    // run is itself the baseline, r0 loses its mark first and is then dropped like any other.
    const std::vector<Case> cases{
        {"99 take one more", 99, std::nullopt, false, 100, {"r0", "r1"}, {}},
        {"100 drop the oldest", 100, std::nullopt, false, 100, {"r1", "r2"}, {}},
        {"the oldest is the baseline", 100, 0, false, 100, {"r0", "r2"}, {"r0"}},
        {"a new baseline unmarks the oldest first", 100, 0, true, 100, {"r1", "r2"}, {"new"}},
        {"a baseline in the middle stays", 100, 50, false, 100, {"r1", "r2"}, {"r50"}},
        {"a file of 150 stays at 150", 150, std::nullopt, false, 150, {"r1", "r2"}, {}},
        {"one baseline after adding another", 3, 1, true, 4, {"r0", "r1"}, {"new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        AnalysisData data;
        for (std::size_t i = 0; i < c.stored; ++i)
            data.runs.push_back(sample_run(fmt::format("r{}", i), c.baseline == i));
        // A record goes along so that the last comparison also shows that adding a run leaves the
        // optimizations alone.
        data.optimizations = {record("rec-1")};
        AnalysisStore store(dir / "analysis.json", data);

        ASSERT_TRUE(add_analysis_run(store, sample_run("new", c.new_is_baseline)));
        const auto runs = list_analysis_runs(store);
        ASSERT_EQ(runs.size(), c.expected_size);
        EXPECT_EQ(runs[0].id, c.expected_front[0]);
        EXPECT_EQ(runs[1].id, c.expected_front[1]);
        // New runs are appended, so the list runs from oldest to newest and the cap takes from the
        // front.
        EXPECT_EQ(runs.back().id, "new");
        EXPECT_EQ(baselines(runs), c.expected_baselines);
        // The file matches the whole store, not just the new run.
        EXPECT_EQ(load_analysis_data(store.path()), store.copy());
    }
}

TEST(AnalysisStoreAddTest, AFailedSaveIsAnsweredAndTheRunReachesTheFileWithTheNextSave) {
    test::TempDir dir;
    // A file where the data folder should be: every write fails until it is gone.
    test::write_text(dir / "data", "");
    AnalysisStore store(dir / "data" / "analysis.json");

    // The run is added in memory before the save is tried, and the failure does not take it out
    // again. A caller that gets this error must not add the same run a second time.
    const auto failed = add_analysis_run(store, sample_run("run-1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_THAT(run_ids(list_analysis_runs(store)), ElementsAre("run-1"));

    fs::remove(dir / "data");
    // Each save writes the whole store, so run-1 reaches the file along with run-2. The data
    // folder does not exist at this point, so the save has to create it as well.
    ASSERT_TRUE(add_analysis_run(store, sample_run("run-2")));
    EXPECT_THAT(run_ids(load_analysis_data(store.path()).runs), ElementsAre("run-1", "run-2"));
}

TEST(AnalysisStoreChangeTest, BaselineOfAnUnknownIdFailsButDeleteOfOneStillSaves) {
    test::TempDir dir;
    // Two runs share the id "b", to show that a delete removes every match and not only the first.
    AnalysisStore store(dir / "analysis.json",
                        {.runs = {sample_run("a", true), sample_run("b"), sample_run("b"), sample_run("c")}});
    const AnalysisData before = store.copy();

    // The stored id is "b"; ids are compared with their case, so "B" is unknown.
    const auto baseline = set_baseline_run(store, "B");
    ASSERT_FALSE(baseline);
    EXPECT_EQ(baseline.error(), AppError::not_found("analysis run"));
    EXPECT_EQ(store.copy(), before);
    // An unknown id is answered before anything is saved, so there is still no file.
    EXPECT_THAT(dir.names(), IsEmpty());

    // Nothing is removed, yet the store is written as it stands.
    ASSERT_TRUE(delete_analysis_run(store, "zzz"));
    EXPECT_EQ(store.copy(), before);
    EXPECT_EQ(load_analysis_data(store.path()), before);

    ASSERT_TRUE(set_baseline_run(store, "c"));
    // Marking "c" takes the mark from "a" in the same change, so the saved file never holds two
    // baselines here.
    EXPECT_THAT(baselines(load_analysis_data(store.path()).runs), ElementsAre("c"));
    ASSERT_TRUE(delete_analysis_run(store, "b"));
    EXPECT_THAT(run_ids(load_analysis_data(store.path()).runs), ElementsAre("a", "c"));

    const auto found = find_analysis_run(store, "c");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_baseline);
    EXPECT_EQ(find_analysis_run(store, "b").error(), AppError::not_found("analysis run"));
}

}  // namespace
}  // namespace veltra::analysis

namespace veltra::analysis {
namespace {

TEST(AnalysisStoreTextTest, AFilledRecordIsWrittenExactly) {
    // Between them the two items cover both states of each optional field: one has a journal id
    // and no error, the other an error and no journal id.
    const OptimizationRecord record{
        .id = "rec-9",
        .created_at = UtcTime(std::chrono::milliseconds(1714564800250)),
        .items =
            {{.tweak_id = "t.a", .name = "A", .ok = true, .journal_id = "j-1", .error = std::nullopt},
             {.tweak_id = "t.b", .name = "B", .ok = false, .journal_id = std::nullopt, .error = "Denied"}},
        .rolled_back = true,
        .before_run_id = "run-1",
        .after_run_id = "run-2",
    };
    // Compared as text, since comparing parsed values could miss a change in key order or in how a
    // missing value is written.
    EXPECT_EQ(
        json::dump_compact(optimization_record_to_json(record)),
        R"({"id":"rec-9","createdAt":"2024-05-01T12:00:00.250Z","items":[{"tweakId":"t.a","name":"A",)"
        R"("ok":true,"journalId":"j-1","error":null},{"tweakId":"t.b","name":"B","ok":false,)"
        R"("journalId":null,"error":"Denied"}],"rolledBack":true,"beforeRunId":"run-1","afterRunId":"run-2"})");
    // Inside the whole store a record is written just as it is alone, and an empty `runs` still
    // gets its key, in first place.
    EXPECT_EQ(
        json::dump_compact(analysis_data_to_json(AnalysisData{.runs = {}, .optimizations = {record}})),
        R"({"runs":[],"optimizations":[)" + json::dump_compact(optimization_record_to_json(record)) + "]}");
}

TEST(AnalysisStoreTextTest, ReaderErrorsAreExact) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Has no braces around it, so a case can add one more key before closing the object.
    const std::string rec = R"("id":"r","createdAt":"2024-05-01T12:00:00Z","items":[],"rolledBack":true)";
    // The messages name the first problem met, with the offending value and what was expected. An
    // error deep inside comes up unchanged: an empty item in a record reports the item's missing
    // `tweakId`. Items and records given as arrays need their exact length, while the root array
    // may be shorter, hence "at most".
    const Case cases[] = {
        {"item", R"({"name":"A","ok":true})", R"(DataFormat("missing field `tweakId`"))"},
        {"item", R"({"tweakId":"t","name":"A","ok":"yes"})",
         R"(DataFormat("invalid type: string \"yes\", expected a boolean"))"},
        {"item", R"({"tweakId":"t","name":"A","ok":true,"journalId":3})",
         R"(DataFormat("invalid type: integer `3`, expected a string"))"},
        {"item", R"(["t","A"])",
         R"(DataFormat("invalid length 2, expected struct OptimizationItem with 5 elements"))"},
        {"item", R"(["t","A",true,null,null,1])",
         R"(DataFormat("invalid length 6, expected struct OptimizationItem with 5 elements"))"},
        {"item", R"(5)", R"(DataFormat("invalid type: integer `5`, expected struct OptimizationItem"))"},
        {"record", R"({"id":"r","items":[],"rolledBack":true})",
         R"(DataFormat("missing field `createdAt`"))"},
        {"record", R"({"id":"r","createdAt":"no","items":[],"rolledBack":true})",
         R"(DataFormat("invalid date-time `no`, expected RFC 3339"))"},
        {"record", "{" + rec + R"(,"afterRunId":false})",
         R"(DataFormat("invalid type: boolean `false`, expected a string"))"},
        {"record", R"({"id":"r","createdAt":"2024-05-01T12:00:00Z","items":[{}],"rolledBack":true})",
         R"(DataFormat("missing field `tweakId`"))"},
        {"record", R"(["r","2024-05-01T12:00:00Z",[],true,null])",
         R"(DataFormat("invalid length 5, expected struct OptimizationRecord with 6 elements"))"},
        {"data", R"({"runs":null})", R"(DataFormat("invalid type: null, expected a sequence"))"},
        {"data", R"({"optimizations":[{"id":1}]})",
         R"(DataFormat("invalid type: integer `1`, expected a string"))"},
        {"data", R"([[],[],[]])", R"(DataFormat("invalid length 3, expected at most Data with 2 elements"))"},
        {"data", R"("x")", R"(DataFormat("invalid type: string \"x\", expected struct Data"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = json::parse_strict(c.text).value();
        const std::string what = c.what;
        // The three readers return different result types but share the error type, so only the
        // errors can meet in one expression. `error()` is taken without asking whether the reading
        // failed, so each case must be one that its reader refuses. A kind other than "item" or
        // "record" goes to the store reader.
        const auto error = what == "item"     ? optimization_item_from_json(value).error()
                           : what == "record" ? optimization_record_from_json(value).error()
                                              : analysis_data_from_json(value).error();
        // The debug form includes the kind of error and escapes quotes inside the message, which
        // is why the expected texts contain `\"`.
        EXPECT_EQ(app_error_debug(error), c.error);
    }
}

}  // namespace
}  // namespace veltra::analysis
