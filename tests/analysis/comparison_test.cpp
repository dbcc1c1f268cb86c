// Comparing two runs: the 2 % rule around its edge and near 0, missing values, and the rows
// and note as the page receives them.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/analysis_store.h"
#include "analysis/comparison.h"
#include "analysis/sample_runs.h"
#include "support/temp_dir.h"

namespace veltra::analysis {
namespace {

using json::Json;
using test::sample_run;

// The expected values show a limit of 2 % of the size of the earlier value, with that size taken
// as at least 1. For 50 the limit is 1, so 49 counts as a change and 49.5 does not. For 0.5 it is
// 0.02, so 0.51 is no change and 0.6 is.
TEST(ComparisonRowsTest, TwoPercentRuleWithValuesNearZero) {
    struct Case {
        std::string name;
        std::optional<double> before, after;
        // Three states: true for a drop that reaches the limit, since fewer page reads are better,
        // false for such a rise, and empty when the change is too small or a value is absent.
        std::optional<bool> improved;
    };
    // A change exactly on the limit counts, as from 0 to 0.02. The pair -50 and -49.5 needs the
    // size of the earlier value: the limit is then 1 and the change of 0.5 stays below it, while a
    // limit taken from the signed value would fall to 0.02 and report a rise.
    const std::vector<Case> cases{
        {"2 % lower", 50, 49, true},
        {"1 % lower", 50, 49.5, std::nullopt},
        {"4 % higher", 50, 52, false},
        {"just under 2 % higher", 10, 10.19, std::nullopt},
        {"small values against 1: 0.01", 0.5, 0.51, std::nullopt},
        {"small values against 1: 0.1 higher", 0.5, 0.6, false},
        {"from 0 by 0.02", 0, 0.02, false},
        {"to 0 from 0.019", 0.019, 0, std::nullopt},
        {"to 0 from 0.5", 0.5, 0, true},
        {"negative before, measured by its size", -50, -49.5, std::nullopt},
        {"unchanged", 7, 7, std::nullopt},
        {"missing after", 40, std::nullopt, std::nullopt},
        {"missing before", std::nullopt, 40, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisRun before = sample_run("b");
        AnalysisRun after = sample_run("a");
        before.metrics.page_reads_avg = c.before;
        after.metrics.page_reads_avg = c.after;
        // The row is picked by position, so the metric and unit checks below catch a reordered
        // table before its numbers mislead. It is copied out because the returned rows are a
        // temporary.
        const ComparisonRow row = comparison_rows(before, after)[6];
        EXPECT_EQ(row.metric, "Hard page reads");
        EXPECT_EQ(row.unit, "/s");
        EXPECT_EQ(row.before, c.before);
        EXPECT_EQ(row.after, c.after);
        EXPECT_EQ(row.improved, c.improved);
        // This asks whether both values are present, not whether they are nonzero, so the cases
        // with a measured 0 still expect a delta.
        if (c.before && c.after)
            EXPECT_DOUBLE_EQ(row.delta.value(), *c.after - *c.before);
        else
            EXPECT_EQ(row.delta, std::nullopt);
    }
}

TEST(CompareRunsTest, NineRowsFromBothRunsAndTheFixedNote) {
    test::TempDir dir;
    AnalysisRun before = sample_run("before");
    AnalysisRun after = sample_run("after", false, 30);
    before.context.process_count = 120;
    after.context.process_count = 110;
    // Clearing one GPU average and one startup count leaves two rows with a value on one side
    // only.
    after.metrics.gpu_avg.reset();
    after.context.startup_enabled.reset();
    AnalysisStore store(dir / "analysis.json", {.runs = {before, after}});

    const auto compared = compare_runs(store, "before", "after");
    ASSERT_TRUE(compared);
    // Writing the reply to text and parsing it again checks what a receiver would read, not just
    // the object in memory.
    const Json reply = *json::parse_strict(json::dump_compact(comparison_to_json(*compared)));
    ASSERT_EQ(reply["rows"].size(), 9u);
    std::vector<std::string> metrics;
    for (const auto& row : reply["rows"])
        metrics.push_back(row["metric"].get<std::string>());
    // The order is part of the expectation, because the checks below address rows by index.
    EXPECT_THAT(metrics, ::testing::ElementsAre(
                             "Average CPU usage", "95th percentile CPU usage", "Average memory usage",
                             "Average commit charge", "Average GPU usage", "Average disk busy time",
                             "Hard page reads", "Running processes", "Enabled startup apps"));
    EXPECT_EQ(reply["rows"][0], Json::parse(R"({"metric":"Average CPU usage","unit":"%","before":42.5,
                                             "after":30.0,"delta":-12.5,"improved":true})"));
    EXPECT_EQ(reply["rows"][4], Json::parse(R"({"metric":"Average GPU usage","unit":"%","before":12.0,
                                             "after":null,"delta":null,"improved":null})"));
    // Ten fewer processes is well over the limit of 2.4, which is 2 % of 120, so the lower count
    // is an improvement.
    EXPECT_EQ(reply["rows"][7], Json::parse(R"({"metric":"Running processes","unit":"","before":120.0,
                                             "after":110.0,"delta":-10.0,"improved":true})"));
    EXPECT_EQ(reply["rows"][8]["after"], nullptr);
    // Counts are sent as numbers with a fraction, like every row value.
    EXPECT_NE(json::dump_compact(reply["rows"][7]).find("\"before\":120.0"), std::string::npos);
    EXPECT_EQ(reply["before"], analysis_run_to_json(before));
    EXPECT_EQ(reply["after"], analysis_run_to_json(after));
    EXPECT_EQ(reply["note"],
              "All values are measured. Measurements depend on what was running during each run, so "
              "differences are only meaningful when both runs were taken under a similar workload. Settings "
              "that affect responsiveness (e.g. animations) are not visible in these averages.");

    // A run compared with itself gives a delta of 0 where it has a value. The GPU and startup
    // values cleared above have none, so their deltas must stay empty instead of becoming 0.
    const auto itself = compare_runs(store, "after", "after");
    ASSERT_TRUE(itself);
    for (const auto& row : itself->rows) {
        SCOPED_TRACE(row.metric);
        EXPECT_EQ(row.improved, std::nullopt);
        EXPECT_EQ(row.delta, row.before ? std::optional<double>(0.0) : std::nullopt);
    }

    // An unknown id on either side gives the same error, which does not tell the caller which of
    // the two was not found.
    for (const auto& [b, a] :
         std::vector<std::pair<std::string, std::string>>{{"gone", "after"}, {"before", "gone"}}) {
        const auto missing = compare_runs(store, b, a);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), AppError::not_found("analysis run"));
    }
}

}  // namespace
}  // namespace veltra::analysis
