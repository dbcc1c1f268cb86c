/*
 * Turns the averages and end state of a run into findings by checking them against fixed
 * thresholds, one resource after another. Each rule that holds pairs a constant text with evidence
 * lines formatted from the measured numbers and pushes both into a FindingList. Too few samples
 * end the work early with a single finding. The closing rule looks at what the earlier ones
 * pushed, so it has to stay last, and the list is then sorted by severity. Nothing is kept between
 * calls.
 */
#include "analysis/findings.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace veltra::analysis {

namespace {

// Divisor for display: the "GB" in the evidence is a unit of 1024 * 1024 * 1024 bytes, so
// 8589934592 bytes read as "8.0 GB".
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;
constexpr std::uint64_t kLowAvailableMemory = 1073741824;
// The ull suffix makes this a 64-bit product; 15 * 1073741824 = 16106127360 does not fit a 32-bit
// int.
constexpr std::uint64_t kLowFreeBytes = 15ull * 1073741824;
constexpr std::size_t kConsumersInEvidence = 3;

// The constant part of a finding. The views point at string literals, which live as long as the
// program, and FindingList::push copies them into the strings of the Finding. An empty page means
// the finding leads to no page.
struct FindingText {
    std::string_view id;
    std::string_view resource;
    Severity severity;
    std::string_view title;
    std::string_view recommendation;
    std::string_view effect;
    std::optional<std::string_view> page;
};

// Collects findings in the order the rules run; that order matters later, as it decides between
// findings of equal severity.
class FindingList {
  public:
    // Puts "Estimate: " in front of the effect, so the constant texts leave it out; an effect of
    // "none" becomes "Estimate: none".
    void push(const FindingText& text, std::vector<std::string> evidence) {
        m_findings.push_back(Finding{
            .id = std::string(text.id),
            .resource = std::string(text.resource),
            .severity = text.severity,
            .title = std::string(text.title),
            .evidence = std::move(evidence),
            .recommendation = std::string(text.recommendation),
            .expected_effect = fmt::format("Estimate: {}", text.effect),
            .page = text.page ? std::optional<std::string>(*text.page) : std::nullopt,
        });
    }

    // Relies on Info being the lowest Severity value; a new level placed below it would change the
    // outcome.
    bool any_above_info() const {
        return std::ranges::any_of(m_findings, [](const Finding& f) { return f.severity > Severity::Info; });
    }

    // Empties the list, hence the && qualifier: callers must write std::move(out).sorted() and not
    // use the list afterwards. The sort must be stable, or findings of equal severity would lose
    // the order of the rules.
    std::vector<Finding> sorted() && {
        std::ranges::stable_sort(m_findings, std::greater{}, &Finding::severity);
        // A member is not moved implicitly on return; without std::move the vector would be
        // copied.
        return std::move(m_findings);
    }

  private:
    std::vector<Finding> m_findings;
};

// A comparison with an absent value does not hold; one with NaN fails by itself.
bool at_least(const std::optional<double>& value, double threshold) {
    return value && *value >= threshold;
}

std::string gigabytes(double bytes) {
    return fmt::format("{:.1f} GB", bytes / kGiB);
}

std::string megabytes_per_second(double bps) {
    return fmt::format("{:.1f} MB/s", bps / kMiB);
}

// Joins the first three consumers in the order given, without sorting them, so the caller has to
// pass the heaviest first. Two CPU users give "Top CPU users: a (41%), b (12%)"; an empty list
// leaves just the heading and its colon.
std::string consumer_line(std::string_view heading, const std::vector<Consumer>& consumers,
                          const std::function<std::string(const Consumer&)>& value) {
    std::string line = fmt::format("{}: ", heading);
    const std::size_t shown = std::min(consumers.size(), kConsumersInEvidence);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i)
            line += ", ";
        line += fmt::format("{} ({})", consumers[i].name, value(consumers[i]));
    }
    return line;
}

constexpr FindingText kInsufficientData{"insufficient_data",
                                        "System",
                                        Severity::Info,
                                        "Not enough samples for a reliable analysis",
                                        "Run the analysis again for at least 10 seconds.",
                                        "none",
                                        std::nullopt};
// The recommendation speaks of applications "listed above", so this text has to be pushed with a
// consumer line in its evidence.
constexpr FindingText kCpuSaturated{
    "cpu_saturated",
    "CPU",
    Severity::High,
    "The processor is a bottleneck",
    "Close or pause the heaviest applications listed above, or limit their priority in the Process Manager.",
    "lower CPU contention while those applications are closed; actual effect depends on your workload.",
    "processes"};
constexpr FindingText kCpuBusy{"cpu_busy",
                               "CPU",
                               Severity::Medium,
                               "The processor is busy",
                               "Check whether the listed applications need to run in the background.",
                               "more headroom for foreground applications.",
                               "processes"};
constexpr FindingText kCpuSingleThread{
    "cpu_single_thread",
    "CPU",
    Severity::Low,
    "A single CPU thread is saturated",
    "This usually means one application is limited by single-core speed. Few settings change this; a "
    "higher-clocked CPU or a less demanding setting in that application helps.",
    "small; single-thread limits are mostly hardware-bound.",
    std::nullopt};
constexpr FindingText kRamPressure{
    "ram_pressure",
    "Memory",
    Severity::High,
    "Physical memory is nearly full",
    "Close memory-heavy applications. If this is normal for your workload, more RAM is the effective fix.",
    "less paging to disk and fewer slowdowns while the listed applications are closed.",
    "ram"};
constexpr FindingText kRamHigh{"ram_high",
                               "Memory",
                               Severity::Medium,
                               "Memory usage is high",
                               "Review the largest consumers in the RAM Manager.",
                               "more free memory for new applications.",
                               "ram"};
constexpr FindingText kCommitHigh{
    "commit_high",
    "Memory",
    Severity::High,
    "Committed memory is close to the system limit",
    "Close applications or let Windows manage the page file size automatically; "
    "programs can fail to allocate memory near the limit.",
    "fewer out-of-memory errors.",
    "ram"};
constexpr FindingText kPaging{
    "paging",
    "Memory",
    Severity::Medium,
    "Frequent reads from the page file",
    "Heavy paging means data is being fetched from disk instead of RAM; reduce memory usage.",
    "smoother responsiveness when memory pressure drops.",
    "ram"};
// The saturated and the busy disk finding share these three texts and differ in id and severity
// alone.
constexpr std::string_view kDiskTitle = "Storage is a bottleneck";
constexpr std::string_view kDiskRecommendation =
    "Pause large downloads, backups, indexing or updates while you need responsiveness. HDD systems benefit "
    "most from moving to an SSD.";
constexpr std::string_view kDiskEffect = "faster application loading while the disk is less busy.";
constexpr FindingText kDiskSaturated{"disk_saturated",    "Disk",      Severity::High, kDiskTitle,
                                     kDiskRecommendation, kDiskEffect, "processes"};
constexpr FindingText kDiskBusy{"disk_busy",         "Disk",      Severity::Medium, kDiskTitle,
                                kDiskRecommendation, kDiskEffect, "processes"};
constexpr FindingText kLowDiskSpace{
    "low_disk_space",
    "Disk",
    Severity::Medium,
    "Low free space on the system drive",
    "Run Temporary File Cleanup and review the Storage Analysis in the PC Optimizer.",
    "Windows updates and the page file need free space; performance is not directly faster.",
    "optimizer"};
// Info rather than a higher level, since a fully used GPU is normal under load; it therefore does
// not keep kNoBottleneck from being added.
constexpr FindingText kGpuBound{
    "gpu_bound",
    "GPU",
    Severity::Info,
    "The graphics card is fully used",
    "This is expected while gaming or rendering: the GPU is the limiting component. "
    "Lower graphics settings or resolution to reduce load.",
    "depends entirely on the application's graphics settings.",
    std::nullopt};
constexpr FindingText kGpuUnavailable{
    "gpu_unavailable",   "GPU",  Severity::Info, "GPU utilization is unavailable",
    "No action needed.", "none", std::nullopt};
constexpr FindingText kCpuHot{
    "cpu_hot",
    "Thermal",
    Severity::High,
    "CPU temperature is very high",
    "Check cooling: clean dust filters and fans, ensure airflow. Processors slow down "
    "(throttle) when too hot.",
    "restored boost clocks once temperatures drop.",
    std::nullopt};
constexpr FindingText kGpuHot{"gpu_hot",
                              "Thermal",
                              Severity::Medium,
                              "GPU temperature is high",
                              "Improve case airflow or clean the graphics card cooler.",
                              "less thermal throttling.",
                              std::nullopt};
constexpr FindingText kManyStartup{
    "many_startup",
    "System",
    Severity::Low,
    "Many applications start with Windows",
    "Disable startup apps you do not need right after sign-in (PC Optimizer \u203a Startup).",
    "faster sign-in and less background activity; varies per application.",
    "optimizer"};
constexpr FindingText kPowerSaver{"power_saver",
                                  "System",
                                  Severity::Medium,
                                  "Power saver plan is active",
                                  "Switch to Balanced or High performance when plugged in.",
                                  "higher sustained CPU clocks.",
                                  "optimizer"};
// Its evidence repeats the main averages, so the reader can see what the verdict rests on.
constexpr FindingText kNoBottleneck{
    "no_bottleneck",
    "System",
    Severity::Info,
    "No bottleneck detected during this run",
    "Run the analysis while the slowdown you notice is happening to capture it.",
    "none",
    std::nullopt};

}  // namespace

std::vector<Finding> build_findings(const AggregateMetrics& m, const RunContext& context,
                                    const std::vector<Consumer>& top_cpu,
                                    const std::vector<Consumer>& top_memory,
                                    const std::vector<Consumer>& top_disk) {
    FindingList out;
    // With 0, 1 or 2 samples the averages say too little, so this finding is returned alone and no
    // other rule runs, not even those that need just the context.
    if (m.samples < kMinSamplesForFindings) {
        out.push(kInsufficientData, {fmt::format("Only {} sample(s) were collected.", m.samples)});
        return std::move(out).sorted();
    }

    // The three consumer lines are lambdas so that a line is built when a rule that uses it fires,
    // and not otherwise.
    const auto cpu_users = [&] {
        return consumer_line("Top CPU users", top_cpu,
                             [](const Consumer& c) { return fmt::format("{:.0f}%", c.avg_cpu); });
    };
    const auto memory_users = [&] {
        return consumer_line("Largest memory users", top_memory,
                             [](const Consumer& c) { return gigabytes(static_cast<double>(c.avg_memory)); });
    };
    const auto disk_users = [&] {
        return consumer_line("Top disk users", top_disk,
                             [](const Consumer& c) { return megabytes_per_second(c.avg_disk_bps); });
    };

    // One chain, so at most one CPU finding is made. The thresholds see the exact value while the
    // text is rounded: an average of 84.6 is printed as "85%" but still lands in the busy branch.
    if (m.cpu_avg >= 85) {
        out.push(kCpuSaturated,
                 {fmt::format("Average CPU usage {:.0f}% (95th percentile {:.0f}%) over {} samples.",
                              m.cpu_avg, m.cpu_p95, m.samples),
                  cpu_users()});
    } else if (m.cpu_avg >= 60) {
        out.push(kCpuBusy,
                 {fmt::format("Average CPU usage {:.0f}% (95th percentile {:.0f}%).", m.cpu_avg, m.cpu_p95),
                  cpu_users()});
    } else if (m.cpu_avg < 50 && m.cpu_max_core_avg >= 90) {
        // A single full core hides in the overall figure: on 8 logical cores it adds about 12.5%.
        // The limit of 50 keeps this for a mostly idle CPU, so 55% overall with a core at 95%
        // yields no CPU finding.
        out.push(kCpuSingleThread,
                 {fmt::format("The busiest logical core averaged {:.0f}% while overall usage was {:.0f}%.",
                              m.cpu_max_core_avg, m.cpu_avg)});
    }

    const std::string total_memory = gigabytes(static_cast<double>(context.total_memory));
    // Without the check on total_memory, a context left at its zero defaults would count as having
    // no memory available. The two conditions cover different moments: the available amount is
    // from the end of the run, the percentage is its average, so 60% on average with 0.5 GB left
    // at the end still counts as pressure.
    if ((context.total_memory > 0 && context.available_memory < kLowAvailableMemory) || m.mem_avg >= 90) {
        out.push(
            kRamPressure,
            {fmt::format("Average memory usage {:.0f}% of {}; {} available at the end of the run.", m.mem_avg,
                         total_memory, gigabytes(static_cast<double>(context.available_memory))),
             memory_users()});
    } else if (m.mem_avg >= 80) {
        out.push(kRamHigh, {fmt::format("Average memory usage {:.0f}% of {}.", m.mem_avg, total_memory),
                            memory_users()});
    }

    // at_least is false for an absent value, which is what makes the dereference in the evidence
    // valid; the other optional metrics follow the same pattern.
    if (at_least(m.commit_avg, 90)) {
        out.push(kCommitHigh,
                 {fmt::format("Average commit charge {:.0f}% of the commit limit (RAM + page file).",
                              *m.commit_avg)});
    }
    if (at_least(m.page_reads_avg, 100))
        out.push(kPaging, {fmt::format("Average {:.0f} hard page reads per second.", *m.page_reads_avg)});

    // Dereferences disk_busy_avg, so it may be called only after at_least has held for that value.
    // As a lambda it is not evaluated when the disks were quiet or not measured.
    const auto disk_evidence = [&] {
        return std::vector<std::string>{
            fmt::format("Disks were busy {:.0f}% of the time on average (read {}, write {}).",
                        *m.disk_busy_avg, megabytes_per_second(m.disk_read_avg),
                        megabytes_per_second(m.disk_write_avg)),
            disk_users()};
    };
    // The higher threshold must be tested first; in the other order 95% would already match 70 and
    // never be reported as saturated.
    if (at_least(m.disk_busy_avg, 90))
        out.push(kDiskSaturated, disk_evidence());
    else if (at_least(m.disk_busy_avg, 70))
        out.push(kDiskBusy, disk_evidence());

    // Both values must be present because the evidence prints both, but one limit is enough. 20 GB
    // free of 256 GB passes the byte limit yet is 7.8%, and 12 GB free of 100 GB passes 10% yet is
    // under 15 GB; each is reported.
    if (context.system_drive_free_pct && context.system_drive_free_bytes &&
        (*context.system_drive_free_bytes < kLowFreeBytes || *context.system_drive_free_pct < 10)) {
        out.push(kLowDiskSpace, {fmt::format("{} free ({:.0f}%).",
                                             gigabytes(static_cast<double>(*context.system_drive_free_bytes)),
                                             *context.system_drive_free_pct)});
    }

    // Three outcomes: 95 or more is reported as the limit, an absent value as unavailable, and
    // anything between, a measured 0 included, adds nothing.
    if (at_least(m.gpu_avg, 95))
        out.push(kGpuBound, {fmt::format("Average GPU usage {:.0f}%.", *m.gpu_avg)});
    else if (!m.gpu_avg)
        out.push(kGpuUnavailable, {"Windows did not provide GPU engine counters on this system."});

    // The temperature rules stay silent when no sensor value exists, unlike the GPU usage rule
    // above.
    if (at_least(m.cpu_temp_max, 90))
        out.push(kCpuHot, {fmt::format("Peak CPU temperature {:.0f} \u00b0C.", *m.cpu_temp_max)});
    if (at_least(m.gpu_temp_max, 88))
        out.push(kGpuHot, {fmt::format("Peak GPU temperature {:.0f} \u00b0C.", *m.gpu_temp_max)});

    // Strictly greater, so 12 entries are the first count reported.
    if (context.startup_enabled && *context.startup_enabled > 11)
        out.push(kManyStartup, {fmt::format("{} enabled startup entries.", *context.startup_enabled)});
    // Only ASCII letters lower-case to the letters of "saver", so ASCII lower-casing finds
    // exactly what full Unicode lower-casing would.
    if (context.power_plan && ascii_lowered(*context.power_plan).find("saver") != std::string::npos)
        out.push(kPowerSaver, {fmt::format("Active power plan: {}.", *context.power_plan)});

    // Must come after all other rules, since it asks whether any of them pushed something above
    // Info. Info findings do not count: a run whose sole finding is gpu_unavailable gets this one
    // as well.
    if (!out.any_above_info()) {
        // The disk part is left out when it was not measured, so the sentence never shows an
        // invented 0%.
        const std::string disk = m.disk_busy_avg ? fmt::format(", disk busy {:.0f}%", *m.disk_busy_avg) : "";
        out.push(kNoBottleneck, {fmt::format("CPU {:.0f}%, memory {:.0f}%{}.", m.cpu_avg, m.mem_avg, disk)});
    }
    return std::move(out).sorted();
}

}  // namespace veltra::analysis
