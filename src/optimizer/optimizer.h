#pragma once

// The one-click optimizer: a read-only look at the PC with recommendations, and the batch
// that applies chosen tweaks as one journal group, optionally all or nothing, with its record
// kept in the analysis store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_store.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "monitoring/disks.h"
#include "monitoring/snapshot.h"
#include "optimizer/recycle_bin.h"
#include "optimizer/tweak_engine.h"
#include "persistence/activity.h"
#include "recovery/revert.h"
#include "startup/startup.h"

namespace veltra::optimizer {

struct Recommendation {
    std::string id;
    // "tweak", "cleanup", "recycleBin" or "startup".
    std::string kind;
    std::string title;
    std::string explanation;
    std::string benefit;
    std::string drawbacks;
    std::string evidence;
    Risk risk = Risk::Low;
    bool reversible = false;
    bool one_click = false;
    std::optional<std::string> tweak_id;
    bool operator==(const Recommendation&) const = default;
};

struct OptimizerAnalysis {
    UtcTime analyzed_at;
    std::uint64_t temp_eligible_bytes = 0;
    // Both none when the Recycle Bin could not be queried.
    std::optional<std::uint64_t> recycle_bin_bytes;
    std::optional<std::uint64_t> recycle_bin_items;
    std::uint64_t startup_enabled = 0;
    std::optional<std::string> active_power_plan;
    bool on_battery = false;
    std::optional<float> memory_usage_percent;
    std::optional<double> system_drive_free_percent;
    std::uint64_t tweaks_applied = 0;
    std::uint64_t tweaks_total = 0;
    std::vector<Recommendation> recommendations;
    bool operator==(const OptimizerAnalysis&) const = default;
};

// What the analysis looks at. The snapshot comes through a callback, so that it is taken in
// its turn among the other sources.
struct AnalysisSources {
    const TweakEngine& tweaks;
    const startup::StartupManager& startup;
    const RecycleBinShell& recycle_bin;
    // The Windows environment ("SystemDrive", the clean-up folders) and the resolver of the
    // clean-up's Windows paths.
    sys::EnvironmentLookup environment;
    sys::PathResolver resolve;
    std::function<std::optional<monitoring::Snapshot>()> latest_snapshot;
    // Which of the snapshot's disks is the system drive.
    const monitoring::DiskReader& disks;
};

inline constexpr std::uint64_t kCleanupThresholdBytes = 104'857'600;
inline constexpr std::uint64_t kRecycleBinThresholdBytes = 524'288'000;
inline constexpr std::size_t kStartupReviewThreshold = 8;
inline constexpr std::string_view kBatteryEvidence =
    "; this device has a battery, so it is not included in one-click optimization";

// Changes nothing and never fails: every source that cannot be read degrades to null or 0.
OptimizerAnalysis analyze_optimizations(const AnalysisSources& sources);

inline constexpr std::size_t kMaxBatchTweaks = 64;
inline constexpr std::string_view kRolledBackText = "Rolled back because another optimization failed";

struct ApplyContext {
    const TweakEngine& tweaks;
    recovery::RevertContext revert;
    analysis::AnalysisStore& store;
    persistence::ActivityLog& activity;
};

// Applies the tweaks in request order in the journal group "optimize:{record id}". With
// `atomic`, the first failure stops the batch and reverts the group; an item is marked rolled
// back only when its own revert worked. A tweak's failure is in the record, never the call's.
// The record is answered also when it could not be saved: the changes are made by then, and
// the save failure is logged and named in the activity entry.
Result<analysis::OptimizationRecord> apply_optimizations(const ApplyContext& context,
                                                         std::span<const std::string> tweak_ids, bool atomic);

// Every record, oldest first.
std::vector<analysis::OptimizationRecord> optimization_history(const analysis::AnalysisStore& store);

// Sets the run ids that are given and saves the store. No such record: not found
// "optimization record"; a given run id that no stored run has: not found "analysis run".
Result<> link_optimization_runs(analysis::AnalysisStore& store, std::string_view record_id,
                                std::optional<std::string> before_run_id,
                                std::optional<std::string> after_run_id);

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::Recommendation& recommendation);
Json to_json(const optimizer::OptimizerAnalysis& analysis);

}  // namespace veltra::json
