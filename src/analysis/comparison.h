#pragma once

// Two stored runs side by side, metric by metric, with whether each change counts as better.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/run_records.h"

namespace veltra::analysis {

class AnalysisStore;

inline constexpr std::string_view kComparisonNote =
    "All values are measured. Measurements depend on what was running during each run, so differences are "
    "only meaningful when both runs were taken under a similar workload. Settings that affect responsiveness "
    "(e.g. animations) are not visible in these averages.";

struct ComparisonRow {
    std::string metric;
    std::string unit;
    std::optional<double> before;
    std::optional<double> after;
    std::optional<double> delta;
    // Absent when a side is missing or the change is below 2 % of the before value (measured
    // against 1 when that is smaller); a lower value is better in every row.
    std::optional<bool> improved;
    bool operator==(const ComparisonRow&) const = default;
};

struct RunComparison {
    AnalysisRun before;
    AnalysisRun after;
    std::vector<ComparisonRow> rows;
    std::string note;
};

// The nine rows in their fixed order.
std::vector<ComparisonRow> comparison_rows(const AnalysisRun& before, const AnalysisRun& after);

// Not found "analysis run" when either id has no run (the before id is looked up first).
Result<RunComparison> compare_runs(const AnalysisStore& store, std::string_view before_id,
                                   std::string_view after_id);

json::Json comparison_to_json(const RunComparison& comparison);

}  // namespace veltra::analysis
