/*
 * Exposes analysis runs as commands: make one, list, compare, delete, or mark one as the baseline.
 * A run goes through run_blocking with its own share of the services, while the other handlers
 * work on the analysis store directly. Arguments are read before the work starts, so a bad one
 * ends the command with an error and leaves the store alone.
 */
#include "commands/analysis.h"

#include <ranges>

#include "analysis/analysis_run.h"
#include "analysis/analysis_store.h"
#include "analysis/comparison.h"
#include "monitoring/monitor_state.h"
#include "services/services.h"

namespace veltra::commands {

using json::Json;

namespace {

// The monitor's published state as a run reads it.
class MonitorView final : public analysis::RunMonitor {
  public:
    // Keeps a reference, so the state must outlive the view.
    explicit MonitorView(monitoring::MonitorState& state) : m_state(state) {}

    void request_fast_refresh(std::chrono::steady_clock::time_point until) override {
        monitoring::set_fast_refresh_deadline(m_state, until);
    }
    monitoring::SharedProcessList process_list() const override {
        return monitoring::shared_process_list(m_state);
    }
    std::vector<monitoring::HistorySample> history_since(std::int64_t cutoff_ms) const override {
        return monitoring::history_since(m_state, cutoff_ms);
    }
    std::optional<monitoring::Snapshot> latest_snapshot() const override {
        return monitoring::latest_snapshot(m_state);
    }

  private:
    monitoring::MonitorState& m_state;
};

// The monitor view and clock are locals of this call; they last long enough because the run
// finishes and is converted to JSON before the function returns.
Result<Json> analysis_run_body(Services& s, const analysis::RunRequest& request,
                               const sys::CancelCheck& cancel) {
    MonitorView monitor(*s.monitor);
    const analysis::SystemRunClock clock;
    const analysis::RunServices run_services{.monitor = monitor,
                                             .clock = clock,
                                             .system = *s.system,
                                             .startup = *s.startup,
                                             .disks = *s.disks,
                                             .environment = s.environment,
                                             .store = *s.analysis,
                                             .activity = *s.activity};
    return analysis::analysis_run_to_json(
        TRY(analysis::analysis_run_blocking(run_services, request, cancel)));
}

}  // namespace

Result<> register_analysis_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("analysis_run", [](CommandContext& c) -> CommandOutcome {
        // Taken first: a cancel from here on is meant for this run, one sent earlier is not.
        const sys::CancelCheck cancel = c.services()->cancel_flag.start(sys::OperationKind::Analysis);
        analysis::RunRequest request;
        request.duration_secs = TRY(c.arg("durationSecs", arg::uint64));
        request.label = TRY(c.arg("label", arg::text));
        request.baseline = TRY(c.arg("baseline", arg::boolean));
        // The job gets its own shared pointer and captures nothing of `c`, so the services stay
        // alive even if the context goes away before the run ends.
        std::shared_ptr<Services> services = c.services();
        return c.run_blocking([services, request = std::move(request), cancel] {
            return analysis_run_body(*services, request, cancel);
        });
    }));
    TRY(dispatcher.register_handler("analysis_list", [](CommandContext& c) -> CommandOutcome {
        const auto runs = analysis::list_analysis_runs(*c.services()->analysis);
        Json out = Json::array();
        // Reversed, so the run stored last is listed first: a, b, c comes out as c, b, a.
        for (const auto& run : runs | std::views::reverse)
            out.push_back(analysis::analysis_run_to_json(run));
        return out;
    }));
    TRY(dispatcher.register_handler("analysis_compare", [](CommandContext& c) -> CommandOutcome {
        // The order matters to the caller: the first id is the earlier side of the comparison, the
        // second the later one.
        const auto before = TRY(c.arg("beforeId", arg::text));
        const auto after = TRY(c.arg("afterId", arg::text));
        return analysis::comparison_to_json(
            TRY(analysis::compare_runs(*c.services()->analysis, before, after)));
    }));
    TRY(dispatcher.register_handler("analysis_set_baseline", [](CommandContext& c) -> CommandOutcome {
        const auto id = TRY(c.arg("id", arg::text));
        TRY(analysis::set_baseline_run(*c.services()->analysis, id));
        // Success has no data to return, so the reply is a JSON null; failures have already left
        // through TRY.
        return Json(nullptr);
    }));
    TRY(dispatcher.register_handler("analysis_delete", [](CommandContext& c) -> CommandOutcome {
        const auto id = TRY(c.arg("id", arg::text));
        TRY(analysis::delete_analysis_run(*c.services()->analysis, id));
        return Json(nullptr);
    }));
    // Reached once all five handlers are registered; an earlier failure returns its error instead.
    return {};
}

}  // namespace veltra::commands
