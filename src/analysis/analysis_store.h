#pragma once

// analysis.json: the finished analysis runs and the optimizer's records, read once at start-up
// and rewritten whole, under the store's one mutex, after every change.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/run_records.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace veltra::analysis {

inline constexpr std::string_view kAnalysisFileName = "analysis.json";
// Adding a record drops the oldest one beyond these; loading keeps whatever the file holds.
inline constexpr std::size_t kMaxOptimizationRecords = 200;
inline constexpr std::size_t kMaxAnalysisRuns = 100;

struct OptimizationItem {
    std::string tweak_id;
    std::string name;
    bool ok = false;
    std::optional<std::string> journal_id;
    std::optional<std::string> error;
    bool operator==(const OptimizationItem&) const = default;
};

struct OptimizationRecord {
    std::string id;
    UtcTime created_at;
    std::vector<OptimizationItem> items;
    bool rolled_back = false;
    std::optional<std::string> before_run_id;
    std::optional<std::string> after_run_id;
    bool operator==(const OptimizationRecord&) const = default;
};

// The whole file: both lists oldest first.
struct AnalysisData {
    std::vector<AnalysisRun> runs;
    std::vector<OptimizationRecord> optimizations;
    bool operator==(const AnalysisData&) const = default;
};

// Every key in its fixed order; absent optional values are null.
json::Json optimization_item_to_json(const OptimizationItem& item);
json::Json optimization_record_to_json(const OptimizationRecord& record);
json::Json analysis_data_to_json(const AnalysisData& data);

// A record may also be an array of exactly one value per key, in key order; the root an array
// of at most `runs` and `optimizations`. Absent lists are empty; null lists are refused.
Result<OptimizationItem> optimization_item_from_json(const json::Json& value);
Result<OptimizationRecord> optimization_record_from_json(const json::Json& value);
Result<AnalysisData> analysis_data_from_json(const json::Json& value);

// Empty when the file is missing or unreadable. A file that is refused is set aside; its
// optimization records are still kept when that part of it reads cleanly, since they are the
// user's way back to the changes a batch made.
AnalysisData load_analysis_data(const std::filesystem::path& path);

// Writes the store layout through write_atomic. The caller holds the store's mutex.
Result<> save_analysis_store(const std::filesystem::path& path, const AnalysisData& data);

class AnalysisStore {
  public:
    explicit AnalysisStore(std::filesystem::path path, AnalysisData data = {})
        : m_path(std::move(path)), m_data(std::move(data)) {}

    AnalysisStore(const AnalysisStore&) = delete;
    AnalysisStore& operator=(const AnalysisStore&) = delete;

    static std::shared_ptr<AnalysisStore> load(const std::filesystem::path& path) {
        return std::make_shared<AnalysisStore>(path, load_analysis_data(path));
    }

    const std::filesystem::path& path() const { return m_path; }

    // Runs `use(AnalysisData&)` under the mutex. A change saves with save_analysis_store
    // before it returns, so the file always holds a state the store had.
    template <class F>
    auto with_data(F&& use) -> std::invoke_result_t<F, AnalysisData&> {
        std::lock_guard lock(m_mutex);
        return use(m_data);
    }
    template <class F>
    auto with_data(F&& use) const -> std::invoke_result_t<F, const AnalysisData&> {
        std::lock_guard lock(m_mutex);
        return use(static_cast<const AnalysisData&>(m_data));
    }

    AnalysisData copy() const {
        return with_data([](const AnalysisData& d) { return d; });
    }

  private:
    const std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    AnalysisData m_data;
};

// Appends a finished run and saves. A baseline run first clears the mark of every stored run;
// a store that held kMaxAnalysisRuns or more drops its oldest run that is not the baseline.
// A failed save is returned; the run stays in memory and reaches the file with the next save.
Result<> add_analysis_run(AnalysisStore& store, AnalysisRun run);

// Whether a stored run has that id; the caller holds the store's mutex.
bool has_analysis_run(const AnalysisData& data, std::string_view id);

// A copy of the first run with that id; not found "analysis run" when there is none.
Result<AnalysisRun> find_analysis_run(const AnalysisStore& store, std::string_view id);

// Every run, oldest first.
std::vector<AnalysisRun> list_analysis_runs(const AnalysisStore& store);

// Marks the run as the only baseline and saves; not found "analysis run" changes nothing. A
// failed save is returned and the marks stay changed in memory.
Result<> set_baseline_run(AnalysisStore& store, std::string_view id);

// Removes every run with that id (none is no error) and saves in either case. A failed save is
// returned; the run stays removed in memory.
Result<> delete_analysis_run(AnalysisStore& store, std::string_view id);

}  // namespace veltra::analysis
