// The stored and sent text of one analysis run, byte for byte, and the reader's errors.

#include "analysis/run_records.h"

#include <string>

#include <gtest/gtest.h>

#include "analysis/sample_runs.h"
#include "support/record_errors.h"

namespace veltra::analysis {
namespace {

using json::Json;

// The adjacent literals join into one line without breaks. Key order and number form both matter:
// averages keep a fraction even when whole, as in 63.0, while counts and byte sizes have none. A
// change to the values in sample_run needs the same change here.
const std::string kSampleRunText =
    R"({"id":"run-1","label":"Before cleanup","createdAt":"2024-05-01T12:00:00.250Z","durationSecs":30,"isBaseline":false)"
    R"(,"metrics":{"samples":31,"cpuAvg":42.5,"cpuP95":71.25,"cpuMaxCoreAvg":88.125,"memAvg":63.0,"commitAvg":55.5,"gpuAvg":12.0,"gpuMax":40.0,"diskBusyAvg":7.75,"diskReadAvg":1048576.5,"diskWriteAvg":2000000.0,"pageReadsAvg":0.5,"cpuTempMax":71.0,"gpuTempMax":65.0})"
    R"(,"context":{"powerPlan":"Balanced","startupEnabled":7,"systemDriveFreePct":41.5,"systemDriveFreeBytes":123456789012,"totalMemory":17179869184,"availableMemory":6000000000,"processCount":212})"
    R"(,"findings":[{"id":"no_bottleneck","resource":"System","severity":"info","title":"No bottleneck detected during this run","evidence":["CPU 42%, memory 63%, disk busy 8%."],"recommendation":"Run again.","expectedEffect":"Estimate: none","page":null},{"id":"cpu_busy","resource":"CPU","severity":"medium","title":"The processor is busy","evidence":["a","b"],"recommendation":"Check.","expectedEffect":"Estimate: more.","page":"processes"}])"
    R"(,"topCpu":[{"name":"editor.exe","avgCpu":37.4,"avgMemory":1000,"avgDiskBps":0.0}],"topMemory":[{"name":"browser","avgCpu":1.5,"avgMemory":2147483648,"avgDiskBps":10.25}],"topDisk":[]})";

// Writer and reader are checked separately against the same fixed text, so a matching mistake in
// both cannot cancel out as it could in a plain round trip.
TEST(AnalysisRunText, IsPinnedAndReadsBack) {
    const AnalysisRun run = test::sample_run("run-1");
    EXPECT_EQ(write_analysis_run(run), kSampleRunText);
    const auto back = analysis_run_from_json(*json::parse_strict(kSampleRunText));
    ASSERT_TRUE(back) << back.error().detail();
    EXPECT_EQ(*back, run);
}

TEST(AnalysisRunText, AbsentValuesAreNullAndReadBackAbsent) {
    AnalysisRun run = test::sample_run("run-2");
    // Default metrics separate two kinds of field: plain numbers are written as 0.0 and optional
    // ones as null, so an unmeasured value stays distinct from a measured zero.
    run.metrics = AggregateMetrics{};
    run.context = RunContext{};
    // Keeps just the first finding, the one whose page is null.
    run.findings.resize(1);
    const std::string text = write_analysis_run(run);
    const Json written = *json::parse_strict(text);
    EXPECT_EQ(json::dump_compact(written["metrics"]),
              R"({"samples":0,"cpuAvg":0.0,"cpuP95":0.0,"cpuMaxCoreAvg":0.0,"memAvg":0.0,"commitAvg":null,)"
              R"("gpuAvg":null,"gpuMax":null,"diskBusyAvg":null,"diskReadAvg":0.0,"diskWriteAvg":0.0,)"
              R"("pageReadsAvg":null,"cpuTempMax":null,"gpuTempMax":null})");
    // The memory sizes and the process count are not optional, so they are written as 0 where the
    // other fields are null.
    EXPECT_EQ(
        json::dump_compact(written["context"]),
        R"({"powerPlan":null,"startupEnabled":null,"systemDriveFreePct":null,"systemDriveFreeBytes":null,)"
        R"("totalMemory":0,"availableMemory":0,"processCount":0})");
    const auto back = analysis_run_from_json(*json::parse_strict(text));
    ASSERT_TRUE(back) << back.error().detail();
    EXPECT_EQ(*back, run);
}

// Each case changes one value of the sample's text; the first failing key in key order wins.
TEST(AnalysisRunText, ReaderErrorsNameTheFieldOrTheRecord) {
    // Each entry gives a name, the path of the value to change, its replacement and the expected
    // message. An empty replacement removes the key, and "ok" means that reading succeeds. A
    // missing gpuAvg is therefore accepted and reads as absent, while a missing samples is an
    // error. The two-element metrics array fails on its length and not on its type, because a
    // record may also come as an array.
    const test::RecordErrorCase cases[] = {
        {"missing id", "/id", std::nullopt, "missing field `id`"},
        {"label a number", "/label", Json(5), "invalid type: integer `5`, expected a string"},
        {"bad time", "/createdAt", Json("yesterday"), "invalid date-time `yesterday`, expected RFC 3339"},
        {"negative duration", "/durationSecs", Json(-1), "invalid value: integer `-1`, expected u64"},
        {"baseline null", "/isBaseline", Json(nullptr), "invalid type: null, expected a boolean"},
        {"metrics not an object", "/metrics", Json("x"),
         "invalid type: string \"x\", expected struct AggregateMetrics"},
        {"metrics array too short", "/metrics", Json::array({1, 2}),
         "invalid length 2, expected struct AggregateMetrics with 14 elements"},
        {"missing sample count", "/metrics/samples", std::nullopt, "missing field `samples`"},
        {"optional metric a string", "/metrics/gpuAvg", Json("x"),
         "invalid type: string \"x\", expected f64"},
        {"optional metric missing", "/metrics/gpuAvg", std::nullopt, "ok"},
        {"context plan a number", "/context/powerPlan", Json(1),
         "invalid type: integer `1`, expected a string"},
        {"missing total memory", "/context/totalMemory", std::nullopt, "missing field `totalMemory`"},
        {"unknown severity", "/findings/0/severity", Json("grave"),
         "unknown variant `grave`, expected `info`, `low`, `medium` or `high`"},
        {"evidence not a list", "/findings/0/evidence", Json("a"),
         "invalid type: string \"a\", expected a sequence"},
        {"evidence of numbers", "/findings/0/evidence", Json::array({1}),
         "invalid type: integer `1`, expected a string"},
        {"finding a number", "/findings/0", Json(3), "invalid type: integer `3`, expected struct Finding"},
        {"consumer memory a float", "/topCpu/0/avgMemory", Json(1.5),
         "invalid type: floating point `1.5`, expected u64"},
        {"missing consumer name", "/topMemory/0/name", std::nullopt, "missing field `name`"},
        {"top disk null", "/topDisk", Json(nullptr), "invalid type: null, expected a sequence"},
    };
    test::expect_record_errors(kSampleRunText, cases, analysis_run_from_json);
}

// The order is that of the record's fields: label stands before metrics, and metrics before
// topDisk. Fixing the first error therefore uncovers the next one.
TEST(AnalysisRunText, OfTwoBadFieldsTheFirstInKeyOrderIsReported) {
    Json doc = *json::parse_strict(kSampleRunText);
    doc["topDisk"] = Json(1);
    // Removing an optional metric is no error, so this must not show up in either message.
    doc["metrics"].erase("gpuTempMax");
    doc["metrics"]["cpuAvg"] = Json("x");
    doc.erase("label");
    EXPECT_EQ(analysis_run_from_json(doc).error().detail(), "missing field `label`");
    // With the label back, the bad cpuAvg inside metrics is reported ahead of the bad topDisk,
    // although topDisk was changed first.
    doc["label"] = "back";
    EXPECT_EQ(analysis_run_from_json(doc).error().detail(), "invalid type: string \"x\", expected f64");
}

// Array elements have no names, so position alone decides which field each one fills. The nested
// records stay objects here; only the outer level changes form.
TEST(AnalysisRunText, AnArrayInKeyOrderIsReadLikeTheObject) {
    const Json object = *json::parse_strict(kSampleRunText);
    Json array = Json::array();
    // This relies on the items being visited in the order of the text, because a sorted walk would
    // put values into the wrong fields.
    for (const auto& item : object.items())
        array.push_back(item.value());
    const auto read = analysis_run_from_json(array);
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(*read, test::sample_run("run-1"));
    // Dropping topDisk leaves 10 of the 11 elements. An array must be complete, and the error
    // gives both counts.
    array.erase(array.size() - 1);
    const auto short_read = analysis_run_from_json(array);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().detail(), "invalid length 10, expected struct AnalysisRun with 11 elements");
}

}  // namespace
}  // namespace veltra::analysis
