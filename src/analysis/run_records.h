#pragma once

// One finished analysis run as it is stored in analysis.json and sent to the page: the
// aggregated samples, the state of the PC at its end, its findings and its top processes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace veltra::analysis {

// Ordered: findings are sorted by it, highest first.
enum class Severity : std::uint8_t { Info, Low, Medium, High };

struct Finding {
    std::string id;
    std::string resource;
    Severity severity = Severity::Info;
    std::string title;
    std::vector<std::string> evidence;
    std::string recommendation;
    std::string expected_effect;
    std::optional<std::string> page;
    bool operator==(const Finding&) const = default;
};

struct Consumer {
    std::string name;
    double avg_cpu = 0;
    std::uint64_t avg_memory = 0;
    double avg_disk_bps = 0;
    bool operator==(const Consumer&) const = default;
};

// Optional values are absent when no sample of the run carried them; the plain ones are
// always finite, since a non-finite number is written as null and could not be read back.
struct AggregateMetrics {
    std::uint64_t samples = 0;
    double cpu_avg = 0;
    double cpu_p95 = 0;
    double cpu_max_core_avg = 0;
    double mem_avg = 0;
    std::optional<double> commit_avg;
    std::optional<double> gpu_avg;
    std::optional<double> gpu_max;
    std::optional<double> disk_busy_avg;
    double disk_read_avg = 0;
    double disk_write_avg = 0;
    std::optional<double> page_reads_avg;
    std::optional<double> cpu_temp_max;
    std::optional<double> gpu_temp_max;
    bool operator==(const AggregateMetrics&) const = default;
};

struct RunContext {
    std::optional<std::string> power_plan;
    std::optional<std::uint64_t> startup_enabled;
    std::optional<double> system_drive_free_pct;
    std::optional<std::uint64_t> system_drive_free_bytes;
    std::uint64_t total_memory = 0;
    std::uint64_t available_memory = 0;
    std::uint64_t process_count = 0;
    bool operator==(const RunContext&) const = default;
};

struct AnalysisRun {
    std::string id;
    std::string label;
    UtcTime created_at;
    std::uint64_t duration_secs = 0;
    bool is_baseline = false;
    AggregateMetrics metrics;
    RunContext context;
    std::vector<Finding> findings;
    std::vector<Consumer> top_cpu;
    std::vector<Consumer> top_memory;
    std::vector<Consumer> top_disk;
    bool operator==(const AnalysisRun&) const = default;
};

// Every key in its fixed order; absent optional values and non-finite numbers are null.
json::Json analysis_run_to_json(const AnalysisRun& run);
// The compact form of command replies.
std::string write_analysis_run(const AnalysisRun& run);

// Each record may also be an array of exactly one value per key, in key order. Unknown keys
// are skipped; optional keys may be missing or null, plain ones neither.
Result<AnalysisRun> analysis_run_from_json(const json::Json& value);

using json::RecordObject;

}  // namespace veltra::analysis

namespace veltra::json {

template <>
struct EnumNames<analysis::Severity> {
    static constexpr std::array<std::string_view, 4> names{"info", "low", "medium", "high"};
};

}  // namespace veltra::json
