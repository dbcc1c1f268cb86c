/*
 * Runs a timed performance analysis and condenses it into one stored record. Once a second the run
 * adds the current process list to per-name totals, while the monitor collects its own samples
 * independently. When the time is up, the samples of that period become averages, maxima and
 * percentiles, the totals become three top lists, and the state of the machine is read once.
 * Findings are built from all of these, then the run is saved, noted in the activity log and
 * returned. Steady time decides the length, and wall time picks the samples, with a separate path
 * for a wall clock that was set back.
 */
#include "analysis/analysis_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "analysis/findings.h"
#include "base/ids.h"
#include "base/log.h"

namespace veltra::analysis {

namespace {

using namespace std::chrono;

// The monitor ticks at most 10 s apart, so the newest sample at the start is this recent.
constexpr milliseconds kAnchorWindow = seconds(15);
constexpr milliseconds kClockSlack = seconds(1);
// The last one-second sleep can start just before the deadline and end after it, so the fast ticks
// are asked to go on a little longer than the planned run.
constexpr seconds kFastRefreshAfterRun = seconds(2);

auto logger() {
    return log::get("veltra_lib::analysis");
}

std::int64_t unix_ms(UtcTime t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code points of valid UTF-8 text, each with where it starts.
struct CodePoint {
    char32_t value;
    std::size_t offset;
};
std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and the mask below keeps its payload bits. For
        // the bytes C3 A9 the length is 2, the mask 0x1F leaves 3, and adding the six bits 0x29
        // gives U+00E9. The text must be valid UTF-8; the bound in the inner loop only keeps a
        // sequence cut off at the end from being read past it.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({value, i});
        i += length;
    }
    return out;
}

// Mean, maximum and 95th percentile of the finite values one selector picks.
class Series {
  public:
    void add(double value) {
        if (std::isfinite(value))
            m_values.push_back(value);
    }
    // An absent value adds nothing, so a mean covers only the samples that carried the reading and
    // is not pulled towards zero by the others.
    template <class T>
    void add(const std::optional<T>& value) {
        if (value)
            add(static_cast<double>(*value));
    }

    std::optional<double> mean() const {
        if (m_values.empty())
            return std::nullopt;
        double sum = 0;
        for (double v : m_values)
            sum += v;
        return sum / static_cast<double>(m_values.size());
    }
    std::optional<double> max() const {
        if (m_values.empty())
            return std::nullopt;
        return *std::ranges::max_element(m_values);
    }
    // The element at ceil(0.95 n) - 1 of the sorted values.
    std::optional<double> p95() const {
        if (m_values.empty())
            return std::nullopt;
        std::vector<double> sorted = m_values;
        std::ranges::sort(sorted);
        // With 30 values 28.5 rounds up to 29, giving index 28; with 10 values 9.5 rounds up to
        // 10, giving index 9, the maximum. The early return for an empty series matters here,
        // since the subtraction would wrap for a size of zero.
        const auto index = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1;
        return sorted[std::min(index, sorted.size() - 1)];
    }

  private:
    std::vector<double> m_values;
};

double finite_or_zero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// Reads the machine's state at the moment of the call, which is the end of the run. Each source is
// optional by itself: without a snapshot, a system drive or a list of power plans, the fields
// concerned keep their defaults and the rest is still filled in.
RunContext run_context(const RunServices& services) {
    RunContext context;
    if (const auto snapshot = services.monitor.latest_snapshot()) {
        context.total_memory = snapshot->memory.total;
        context.available_memory = snapshot->memory.available;
        context.process_count = snapshot->process_count;
    }
    const auto disks = services.disks.refresh_disks();
    if (const auto* disk =
            monitoring::find_system_drive(disks, services.environment("SystemDrive"), services.disks)) {
        context.system_drive_free_bytes = disk->available;
        // A drive that reports a total of zero keeps its free bytes but gets no percentage, which
        // avoids a division by zero. 50 GB free of 200 GB gives 25.
        if (disk->total != 0)
            context.system_drive_free_pct =
                static_cast<double>(disk->available) * 100.0 / static_cast<double>(disk->total);
    }
    if (auto plans = services.system.list_power_schemes()) {
        const auto active = std::ranges::find_if(*plans, [](const sys::PowerPlan& p) { return p.active; });
        if (active != plans->end())
            context.power_plan = active->name;
    }
    context.startup_enabled = startup::count_enabled_startup(services.startup);
    return context;
}

std::uint64_t to_bytes(double value) {
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
    if (!(value > 0))
        return 0;
    // As a double the 64-bit maximum rounds up to 2^64, which no longer fits the integer.
    // Comparing with >= therefore catches every value whose conversion would be undefined.
    if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

void SystemRunClock::sleep_for(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
}

std::string clean_label(std::string_view label) {
    const auto points = code_points(label);
    std::size_t first = 0;
    std::size_t last = points.size();
    // Trimming comes before the cut, so leading white space does not use up any of the allowed
    // characters.
    while (first < last && is_unicode_space(points[first].value))
        ++first;
    while (last > first && is_unicode_space(points[last - 1].value))
        --last;
    last = std::min(last, first + kMaxLabelChars);
    if (first == last)
        return {};
    const std::size_t begin = points[first].offset;
    // The end is the start of the first code point left out, so a multi-byte character is never
    // split. For a space, U+00E9 and a space, the offsets are 0, 1 and 3, and bytes 1 to 3 (end
    // excluded) are kept.
    const std::size_t end = last < points.size() ? points[last].offset : label.size();
    return std::string(label.substr(begin, end - begin));
}

void add_pass(ConsumerMap& totals, const std::vector<monitoring::ProcessInfo>& processes) {
    for (const auto& process : processes) {
        if (process.pid == 0)
            continue;
        // Processes with the same name share one entry: three of them at 200 MB each count as one
        // consumer of 600 MB in this pass.
        auto& entry = totals[process.name];
        entry.cpu += finite_or_zero(static_cast<double>(process.cpu_percent));
        entry.memory += process.memory_bytes;
        entry.disk += finite_or_zero(process.disk_read_bps) + finite_or_zero(process.disk_write_bps);
    }
}

std::vector<Consumer> top_consumers(const ConsumerMap& totals, std::uint64_t passes, ConsumerKey key) {
    // Averages are taken over all counted passes, also those in which the name was absent: 40% CPU
    // in 2 of 10 passes gives 8%. Without a single pass the divisor is 1, which avoids dividing by
    // zero.
    const double divisor = static_cast<double>(passes == 0 ? 1 : passes);
    std::vector<Consumer> out;
    out.reserve(totals.size());
    for (const auto& [name, sums] : totals)
        out.push_back({name, sums.cpu / divisor, to_bytes(static_cast<double>(sums.memory) / divisor),
                       sums.disk / divisor});
    const auto by = [key](const Consumer& c) {
        switch (key) {
            case ConsumerKey::Cpu:
                return c.avg_cpu;
            case ConsumerKey::Memory:
                return static_cast<double>(c.avg_memory);
            case ConsumerKey::Disk:
                break;
        }
        return c.avg_disk_bps;
    };
    // Sorts the largest first. strong_order is a total order over doubles, which the sort needs to
    // be well defined even for NaN. Ties keep the iteration order of the unordered map, so their
    // order is not fixed.
    std::ranges::stable_sort(
        out, [&](const Consumer& a, const Consumer& b) { return std::strong_order(by(a), by(b)) > 0; });
    if (out.size() > kTopConsumers)
        out.resize(kTopConsumers);
    return out;
}

AggregateMetrics aggregate_metrics(const std::vector<monitoring::HistorySample>& samples) {
    Series cpu, cpu_max_core, mem, commit, gpu, disk_busy, disk_read, disk_write, page_reads, cpu_temp,
        gpu_temp;
    for (const auto& s : samples) {
        cpu.add(static_cast<double>(s.cpu));
        cpu_max_core.add(static_cast<double>(s.cpu_max_core));
        mem.add(static_cast<double>(s.mem));
        commit.add(s.commit);
        gpu.add(s.gpu);
        disk_busy.add(s.disk_busy);
        disk_read.add(s.disk_read);
        disk_write.add(s.disk_write);
        page_reads.add(s.page_reads);
        cpu_temp.add(s.cpu_temp);
        gpu_temp.add(s.gpu_temp);
    }
    // The sample count includes samples whose readings were left out of a series. Fields with
    // value_or(0) show 0 when no value was usable, while the others stay empty, so an unavailable
    // sensor can be told from a reading of zero.
    return AggregateMetrics{
        .samples = samples.size(),
        .cpu_avg = cpu.mean().value_or(0),
        .cpu_p95 = cpu.p95().value_or(0),
        .cpu_max_core_avg = cpu_max_core.mean().value_or(0),
        .mem_avg = mem.mean().value_or(0),
        .commit_avg = commit.mean(),
        .gpu_avg = gpu.mean(),
        .gpu_max = gpu.max(),
        .disk_busy_avg = disk_busy.mean(),
        .disk_read_avg = disk_read.mean().value_or(0),
        .disk_write_avg = disk_write.mean().value_or(0),
        .page_reads_avg = page_reads.mean(),
        .cpu_temp_max = cpu_temp.max(),
        .gpu_temp_max = gpu_temp.max(),
    };
}

std::vector<monitoring::HistorySample> samples_of_run(std::vector<monitoring::HistorySample> history,
                                                      std::int64_t start_ms, bool clock_went_back,
                                                      std::optional<std::int64_t> anchor) {
    if (!clock_went_back) {
        std::erase_if(history, [&](const monitoring::HistorySample& s) { return s.t < start_ms; });
        return history;
    }
    // After a step back, new samples can carry smaller times than the start, so position in the
    // history decides instead. With times 900, 1000, 400, 500 and anchor 1000, the samples 400 and
    // 500 remain. If the anchor is no longer in the history, nothing is removed.
    if (anchor) {
        const auto found =
            std::ranges::find_if(history, [&](const monitoring::HistorySample& s) { return s.t == *anchor; });
        if (found != history.end())
            history.erase(history.begin(), found + 1);
    }
    return history;
}

Result<AnalysisRun> analysis_run_blocking(const RunServices& services, const RunRequest& request,
                                          const sys::CancelCheck& cancel) {
    // Checked before the monitor is touched, so a refused request has no effect.
    if (request.duration_secs < kMinRunSecs || request.duration_secs > kMaxRunSecs)
        return fail(AppError::invalid_input("duration must be 5-120 seconds"));
    const std::string label = clean_label(request.label);
    const seconds duration(request.duration_secs);

    const std::int64_t start_ms = unix_ms(services.clock.utc_now());
    const auto start = services.clock.steady_now();
    services.monitor.request_fast_refresh(start + duration + kFastRefreshAfterRun);
    std::optional<std::int64_t> anchor;
    // Must be read before the measuring loop, since it marks the newest sample older than the run.
    // The history is oldest first, so that is the last one.
    if (const auto recent = services.monitor.history_since(start_ms - kAnchorWindow.count()); !recent.empty())
        anchor = recent.back().t;

    ConsumerMap totals;
    std::uint64_t passes = 0;
    const auto deadline = start + duration;
    while (services.clock.steady_now() < deadline) {
        services.clock.sleep_for(seconds(1));
        // Checked after each sleep, so a cancel takes effect within about a second, and one that
        // arrives during the last sleep still discards the run.
        if (cancel.cancelled())
            return fail(AppError::cancelled("analysis cancelled"));
        const auto processes = services.monitor.process_list();
        // A missing or empty list is not counted as a pass; otherwise it would lower every
        // average.
        if (!processes || processes->empty())
            continue;
        add_pass(totals, *processes);
        ++passes;
    }

    const std::int64_t end_ms = unix_ms(services.clock.utc_now());
    const auto elapsed_ms = duration_cast<milliseconds>(services.clock.steady_now() - start).count();
    // The wall clock should have advanced by the steady elapsed time. From 100000 ms and 10000 ms
    // elapsed, an end at 109200 is within the one-second slack, while an end at 108000 counts as
    // set back.
    const bool went_back = end_ms < start_ms + elapsed_ms - kClockSlack.count();
    // After a step back the start time is useless as a cutoff, so it is reckoned from the end on
    // the new clock: an end at 50000 ms after 10000 ms gives 25000. The extra window is generous,
    // as the anchor then removes older samples.
    const std::int64_t cutoff = went_back ? end_ms - elapsed_ms - kAnchorWindow.count() : start_ms;
    const auto samples = samples_of_run(services.monitor.history_since(cutoff), start_ms, went_back, anchor);

    AnalysisRun run;
    run.metrics = aggregate_metrics(samples);
    run.context = run_context(services);
    run.top_cpu = top_consumers(totals, passes, ConsumerKey::Cpu);
    run.top_memory = top_consumers(totals, passes, ConsumerKey::Memory);
    run.top_disk = top_consumers(totals, passes, ConsumerKey::Disk);
    run.id = new_uuid_v4();
    run.label = label.empty() ? std::string("Analysis") : label;
    run.created_at = services.clock.utc_now();
    run.duration_secs = request.duration_secs;
    run.is_baseline = request.baseline;
    // Comes last because it reads the metrics, context and top lists filled in above.
    run.findings = build_findings(run.metrics, run.context, run.top_cpu, run.top_memory, run.top_disk);

    std::string detail = fmt::format("{} finding(s); CPU {:.0f}%, memory {:.0f}%", run.findings.size(),
                                     run.metrics.cpu_avg, run.metrics.mem_avg);
    // The store receives a copy, so the run can still be logged and returned below, whether or not
    // the save worked.
    if (auto saved = add_analysis_run(services.store, run); !saved) {
        // The measurement is kept in memory and answered; the next change of the store saves it.
        logger()->error("Could not save the analysis run {}: {}", run.id, app_error_message(saved.error()));
        detail += fmt::format("; not saved yet: {}", app_error_message(saved.error()));
    }
    persistence::record_activity(services.activity, persistence::ActivityCategory::Analysis,
                                 persistence::ActivityOutcome::Info,
                                 fmt::format("Performance analysis: {}", run.label), std::move(detail));
    return run;
}

}  // namespace veltra::analysis
