/*
 * Compares two stored runs by setting their aggregate numbers side by side and judging each change
 * by one rule, that lower is better. compare_runs copies both runs out of the store, builds the
 * rows from those copies and returns them with the fixed note. comparison_to_json turns that
 * result into JSON, where an absent value becomes null.
 */
#include "analysis/comparison.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis_store.h"

namespace veltra::analysis {

namespace {

using json::Json;

constexpr double kMeaningfulChange = 0.02;

// Keeps an absent count absent, so the row shows a missing side instead of a measured 0.
std::optional<double> as_double(const std::optional<std::uint64_t>& count) {
    return count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt;
}

ComparisonRow make_row(std::string_view metric, std::string_view unit, std::optional<double> before,
                       std::optional<double> after) {
    ComparisonRow row{
        .metric = std::string(metric), .unit = std::string(unit), .before = before, .after = after};
    // With one side missing there is no delta and no verdict, but the side that is present still
    // appears in the row.
    if (!before || !after)
        return row;
    row.delta = *after - *before;
    // The floor of 1 avoids a division by zero and keeps tiny values from looking like large
    // changes: 0.10 to 0.11 gives 0.01 / 1 = 0.01 and no verdict, while 50 to 48 gives 2 / 50 =
    // 0.04 and counts as improved.
    const double ratio = std::abs(*after - *before) / std::max(std::abs(*before), 1.0);
    if (ratio >= kMeaningfulChange)
        row.improved = *after < *before;
    return row;
}

}  // namespace

std::vector<ComparisonRow> comparison_rows(const AnalysisRun& before, const AnalysisRun& after) {
    const AggregateMetrics& b = before.metrics;
    const AggregateMetrics& a = after.metrics;
    return {
        make_row("Average CPU usage", "%", b.cpu_avg, a.cpu_avg),
        make_row("95th percentile CPU usage", "%", b.cpu_p95, a.cpu_p95),
        make_row("Average memory usage", "%", b.mem_avg, a.mem_avg),
        make_row("Average commit charge", "%", b.commit_avg, a.commit_avg),
        make_row("Average GPU usage", "%", b.gpu_avg, a.gpu_avg),
        make_row("Average disk busy time", "%", b.disk_busy_avg, a.disk_busy_avg),
        make_row("Hard page reads", "/s", b.page_reads_avg, a.page_reads_avg),
        make_row("Running processes", "", static_cast<double>(before.context.process_count),
                 static_cast<double>(after.context.process_count)),
        make_row("Enabled startup apps", "", as_double(before.context.startup_enabled),
                 as_double(after.context.startup_enabled)),
    };
}

Result<RunComparison> compare_runs(const AnalysisStore& store, std::string_view before_id,
                                   std::string_view after_id) {
    AnalysisRun before = TRY(find_analysis_run(store, before_id));
    AnalysisRun after = TRY(find_analysis_run(store, after_id));
    // Built before the two runs are moved into the result, since the rows are read from them.
    auto rows = comparison_rows(before, after);
    return RunComparison{std::move(before), std::move(after), std::move(rows), std::string(kComparisonNote)};
}

Json comparison_to_json(const RunComparison& comparison) {
    Json rows = Json::array();
    for (const auto& row : comparison.rows) {
        Json item = Json::object();
        item["metric"] = row.metric;
        item["unit"] = row.unit;
        item["before"] = json::optional_json(row.before, json::f64);
        item["after"] = json::optional_json(row.after, json::f64);
        item["delta"] = json::optional_json(row.delta, json::f64);
        // Null means no verdict, which a reader must keep apart from false, a change for the
        // worse.
        item["improved"] = row.improved ? Json(*row.improved) : Json(nullptr);
        rows.push_back(std::move(item));
    }
    Json out = Json::object();
    out["before"] = analysis_run_to_json(comparison.before);
    out["after"] = analysis_run_to_json(comparison.after);
    out["rows"] = std::move(rows);
    out["note"] = comparison.note;
    return out;
}

}  // namespace veltra::analysis
