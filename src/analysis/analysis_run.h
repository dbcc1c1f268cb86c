#pragma once

// A timed analysis run: watches the monitor's samples and process lists for 5 to 120 seconds
// and turns them into one stored `AnalysisRun` with its findings.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_store.h"
#include "analysis/run_records.h"
#include "base/error.h"
#include "base/time.h"
#include "monitoring/disks.h"
#include "monitoring/process_list.h"
#include "monitoring/snapshot.h"
#include "persistence/activity.h"
#include "startup/startup.h"
#include "sys/cancellation.h"
#include "sys/system_access.h"

namespace veltra::analysis {

inline constexpr std::uint64_t kMinRunSecs = 5;
inline constexpr std::uint64_t kMaxRunSecs = 120;
inline constexpr std::size_t kMaxLabelChars = 80;
inline constexpr std::size_t kTopConsumers = 5;

// The run's time: its length and passes follow the steady clock, so a step of the wall clock
// changes neither; the wall clock only stamps the run and finds its samples.
class RunClock {
  public:
    virtual ~RunClock() = default;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    virtual UtcTime utc_now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

class SystemRunClock final : public RunClock {
  public:
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
    UtcTime utc_now() const override { return veltra::utc_now(); }
    void sleep_for(std::chrono::milliseconds duration) const override;
};

// What a run reads of the monitor.
class RunMonitor {
  public:
    virtual ~RunMonitor() = default;
    // The monitor ticks at least once a second until then.
    virtual void request_fast_refresh(std::chrono::steady_clock::time_point until) = 0;
    // The list of the latest tick, shared, never copied.
    virtual monitoring::SharedProcessList process_list() const = 0;
    // Every sample with `t` at or after the cutoff (Unix ms), oldest first.
    virtual std::vector<monitoring::HistorySample> history_since(std::int64_t cutoff_ms) const = 0;
    // A copy of the latest snapshot; none before the first tick.
    virtual std::optional<monitoring::Snapshot> latest_snapshot() const = 0;
};

struct RunServices {
    RunMonitor& monitor;
    const RunClock& clock;
    const sys::SystemAccess& system;
    const startup::StartupManager& startup;
    const monitoring::DiskReader& disks;
    const sys::EnvironmentLookup& environment;
    AnalysisStore& store;
    persistence::ActivityLog& activity;
};

struct RunRequest {
    std::uint64_t duration_secs = 0;
    std::string label;
    bool baseline = false;
};

// The whole run. `cancel` is taken when the command arrived, so a cancel sent after that
// stops the run and one sent before it, for another operation, does not. Cancelled: nothing
// stored, no activity. A failed save is logged and named in the activity entry and the run is
// still answered: it stays listed and reaches the file with the next save.
Result<AnalysisRun> analysis_run_blocking(const RunServices& services, const RunRequest& request,
                                          const sys::CancelCheck& cancel);

// --- the parts, for tests ------------------------------------------------------------------

// Trimmed of Unicode white space, cut to its first 80 characters (not bytes).
std::string clean_label(std::string_view label);

struct ConsumerTotals {
    double cpu = 0;
    std::uint64_t memory = 0;
    double disk = 0;
};
using ConsumerMap = std::unordered_map<std::string, ConsumerTotals>;

// One pass: every process but pid 0 added under its name. An unknown (non-finite) rate adds
// nothing, so one unreadable process cannot make the stored averages unreadable.
void add_pass(ConsumerMap& totals, const std::vector<monitoring::ProcessInfo>& processes);

enum class ConsumerKey { Cpu, Memory, Disk };
std::vector<Consumer> top_consumers(const ConsumerMap& totals, std::uint64_t passes, ConsumerKey key);

// Non-finite sample values are left out of every mean, maximum and percentile, since a stored
// non-finite number could not be read back.
AggregateMetrics aggregate_metrics(const std::vector<monitoring::HistorySample>& samples);

// The run's samples among `history` (oldest first, ring order). Normally those at or after
// the start; when the wall clock went back during the run, those after `anchor`, the newest
// sample that existed when the run started (all of them when there was none).
std::vector<monitoring::HistorySample> samples_of_run(std::vector<monitoring::HistorySample> history,
                                                      std::int64_t start_ms, bool clock_went_back,
                                                      std::optional<std::int64_t> anchor);

}  // namespace veltra::analysis
