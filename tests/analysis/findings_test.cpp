// The findings of a run: every rule just below and at its threshold, absent and NaN values,
// the alternatives within a row, the fall-back finding and the order by severity.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/findings.h"

namespace veltra::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The 64-bit type keeps products such as 500 * kGiB from overflowing.
constexpr std::uint64_t kGiB = 1073741824;
// Every ordered comparison with NaN is false, so a rule written as "value at least limit" cannot
// fire on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A run in which nothing holds: only the fall-back finding.
struct RunInputs {
    // The GPU average is set because its absence is a finding of its own. Commit charge, page
    // reads, disk busy time and temperatures are left out, and their rules stay silent without a
    // value.
    AggregateMetrics metrics{
        .samples = 10, .cpu_avg = 10, .cpu_p95 = 20, .cpu_max_core_avg = 20, .mem_avg = 40, .gpu_avg = 10};
    // 8 GiB available is well above the 1 GiB limit of the memory rule, and the total must be
    // nonzero for that rule to be tested at all.
    RunContext context{.total_memory = 16 * kGiB, .available_memory = 8 * kGiB, .process_count = 200};
    std::vector<Consumer> top_cpu, top_memory, top_disk;

    // The findings are built anew from the current fields on each call, so a test changes the
    // inputs first and calls this afterwards.
    std::vector<Finding> findings() const {
        return build_findings(metrics, context, top_cpu, top_memory, top_disk);
    }
};

// Keeps the order of the findings, so comparing ids checks the sorting as well as which rules
// fired.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f.id);
    return out;
}

TEST(BuildFindingsTest, EachRuleAroundItsThreshold) {
    using Change = std::function<void(AggregateMetrics&, RunContext&)>;
    struct Case {
        std::string name;
        Change change;
        // The complete list in order, so an extra finding fails a case just as a lacking one does.
        // Severity comes first and the order of the rule table second: with CPU at 70, memory at
        // 85 and 95 °C, cpu_hot leads although its rule stands after the other two.
        std::vector<std::string> expected;
    };
    // The fall-back also appears next to gpu_bound or gpu_unavailable when these stand alone, but
    // not once a finding such as cpu_busy is present.
    const std::vector<std::string> none{"no_bottleneck"};
    // Within one group only the strongest alternative is reported, so memory at 90 gives
    // ram_pressure without ram_high. The single-core rule also needs an overall average below 50,
    // hence nothing at exactly 50. Low disk space holds below 15 GiB or below 10 %, whichever
    // applies: 500 GiB free still counts at 9.99 %. Without a percentage the drive is not judged,
    // even with 1 byte free. Fewer than 3 samples replace all other findings, whatever the
    // averages say.
    const std::vector<Case> cases{
        {"nothing holds", [](auto&, auto&) {}, none},
        {"2 samples say nothing else",
         [](auto& m, auto&) { m.samples = 2, m.cpu_avg = 99, m.mem_avg = 99; },
         {"insufficient_data"}},
        {"3 samples run the table", [](auto& m, auto&) { m.samples = 3; }, none},
        {"cpu at 85", [](auto& m, auto&) { m.cpu_avg = 85; }, {"cpu_saturated"}},
        {"cpu below 85", [](auto& m, auto&) { m.cpu_avg = 84.99; }, {"cpu_busy"}},
        {"cpu at 60", [](auto& m, auto&) { m.cpu_avg = 60; }, {"cpu_busy"}},
        {"cpu below 60", [](auto& m, auto&) { m.cpu_avg = 59.99; }, none},
        {"one core at 90",
         [](auto& m, auto&) { m.cpu_avg = 49.9, m.cpu_max_core_avg = 90; },
         {"cpu_single_thread"}},
        {"one core below 90", [](auto& m, auto&) { m.cpu_avg = 49.9, m.cpu_max_core_avg = 89.99; }, none},
        {"one core at 90, overall at 50", [](auto& m, auto&) { m.cpu_avg = 50, m.cpu_max_core_avg = 90; },
         none},
        {"cpu NaN", [](auto& m, auto&) { m.cpu_avg = kNaN, m.cpu_max_core_avg = 95; }, none},
        {"available just below 1 GiB",
         [](auto&, auto& c) { c.available_memory = kGiB - 1; },
         {"ram_pressure"}},
        {"available at 1 GiB", [](auto&, auto& c) { c.available_memory = kGiB; }, none},
        {"no total memory: available not tested",
         [](auto&, auto& c) { c.total_memory = 0, c.available_memory = 0; }, none},
        {"memory at 90", [](auto& m, auto&) { m.mem_avg = 90; }, {"ram_pressure"}},
        {"memory below 90", [](auto& m, auto&) { m.mem_avg = 89.99; }, {"ram_high"}},
        {"memory at 80", [](auto& m, auto&) { m.mem_avg = 80; }, {"ram_high"}},
        {"memory below 80", [](auto& m, auto&) { m.mem_avg = 79.99; }, none},
        {"commit at 90", [](auto& m, auto&) { m.commit_avg = 90; }, {"commit_high"}},
        {"commit below 90", [](auto& m, auto&) { m.commit_avg = 89.99; }, none},
        {"page reads at 100", [](auto& m, auto&) { m.page_reads_avg = 100; }, {"paging"}},
        {"page reads below 100", [](auto& m, auto&) { m.page_reads_avg = 99.99; }, none},
        {"disk busy at 90", [](auto& m, auto&) { m.disk_busy_avg = 90; }, {"disk_saturated"}},
        {"disk busy below 90", [](auto& m, auto&) { m.disk_busy_avg = 89.99; }, {"disk_busy"}},
        {"disk busy at 70", [](auto& m, auto&) { m.disk_busy_avg = 70; }, {"disk_busy"}},
        {"disk busy below 70", [](auto& m, auto&) { m.disk_busy_avg = 69.99; }, none},
        {"disk busy NaN", [](auto& m, auto&) { m.disk_busy_avg = kNaN; }, none},
        {"15 GiB free at 10 %",
         [](auto&, auto& c) { c.system_drive_free_bytes = 15 * kGiB, c.system_drive_free_pct = 10; }, none},
        {"one byte less than 15 GiB",
         [](auto&, auto& c) { c.system_drive_free_bytes = 15 * kGiB - 1, c.system_drive_free_pct = 10; },
         {"low_disk_space"}},
        {"below 10 % of a large drive",
         [](auto&, auto& c) { c.system_drive_free_bytes = 500 * kGiB, c.system_drive_free_pct = 9.99; },
         {"low_disk_space"}},
        {"free bytes without a percentage", [](auto&, auto& c) { c.system_drive_free_bytes = 1; }, none},
        {"gpu at 95", [](auto& m, auto&) { m.gpu_avg = 95; }, {"gpu_bound", "no_bottleneck"}},
        {"gpu below 95", [](auto& m, auto&) { m.gpu_avg = 94.99; }, none},
        {"no gpu values", [](auto& m, auto&) { m.gpu_avg.reset(); }, {"gpu_unavailable", "no_bottleneck"}},
        {"cpu at 90 °C", [](auto& m, auto&) { m.cpu_temp_max = 90; }, {"cpu_hot"}},
        {"cpu below 90 °C", [](auto& m, auto&) { m.cpu_temp_max = 89.99; }, none},
        {"gpu at 88 °C", [](auto& m, auto&) { m.gpu_temp_max = 88; }, {"gpu_hot"}},
        {"gpu below 88 °C", [](auto& m, auto&) { m.gpu_temp_max = 87.99; }, none},
        {"12 startup entries", [](auto&, auto& c) { c.startup_enabled = 12; }, {"many_startup"}},
        {"11 startup entries", [](auto&, auto& c) { c.startup_enabled = 11; }, none},
        {"Power Saver", [](auto&, auto& c) { c.power_plan = "Power Saver"; }, {"power_saver"}},
        {"ENERGY SAVER", [](auto&, auto& c) { c.power_plan = "ENERGY SAVER"; }, {"power_saver"}},
        {"Balanced", [](auto&, auto& c) { c.power_plan = "Balanced"; }, none},
        {"highest severity first, table order within one",
         [](auto& m, auto&) { m.cpu_avg = 70, m.mem_avg = 85, m.cpu_temp_max = 95; },
         {"cpu_hot", "cpu_busy", "ram_high"}},
        {"an info finding beside a real one needs no fall-back",
         [](auto& m, auto&) { m.cpu_avg = 70, m.gpu_avg.reset(); },
         {"cpu_busy", "gpu_unavailable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case keep one change from leaking into the next.
        RunInputs run;
        c.change(run.metrics, run.context);
        EXPECT_THAT(ids(run.findings()), ElementsAreArray(c.expected));
    }
}

// Percentages and temperatures are rounded to whole numbers, so 91.6 reads 92 and 99.6 reads 100.
// Sizes and rates keep one decimal.
TEST(BuildFindingsTest, TextsCarryTheMeasuredNumbersInTheirUnits) {
    RunInputs run;
    run.metrics.cpu_avg = 91.6;
    run.metrics.cpu_p95 = 99.6;
    run.metrics.mem_avg = 95.25;
    run.metrics.disk_busy_avg = 92;
    // 3.5 times 1048576 bytes must print as 3.5 MB/s, which pins the binary divisor behind the MB
    // label.
    run.metrics.disk_read_avg = 3.5 * 1048576;
    run.metrics.disk_write_avg = 0;
    run.metrics.cpu_temp_max = 96.4;
    // Both memory conditions now hold, the average of 95.25 and half a GiB available, yet a single
    // ram_pressure finding is expected.
    run.context.available_memory = kGiB / 2;
    run.context.startup_enabled = 14;
    run.top_cpu = {{"editor.exe", 37.4, 0, 0}};
    // Four entries go in and three are named in the evidence, so "d" must not show up. The first
    // has 1.5 GiB and the last two have 0, which still prints as 0.0 GB.
    run.top_memory = {{"a.exe", 0, 3 * kGiB / 2, 0}, {"b", 0, kGiB, 0}, {"c", 0, 0, 0}, {"d", 0, 0, 0}};

    const auto findings = run.findings();
    // Stops the test if the list differs, since the checks below index into it by position.
    ASSERT_THAT(ids(findings),
                ElementsAre("cpu_saturated", "ram_pressure", "disk_saturated", "cpu_hot", "many_startup"));
    EXPECT_THAT(findings[0].evidence,
                ElementsAre("Average CPU usage 92% (95th percentile 100%) over 10 samples.",
                            "Top CPU users: editor.exe (37%)"));
    EXPECT_THAT(findings[1].evidence,
                ElementsAre("Average memory usage 95% of 16.0 GB; 0.5 GB available at the end of the run.",
                            "Largest memory users: a.exe (1.5 GB), b (1.0 GB), c (0.0 GB)"));
    // No disk consumers were given, so the line ends after its label and the trailing space
    // belongs to the expected text.
    EXPECT_THAT(findings[2].evidence,
                ElementsAre("Disks were busy 92% of the time on average (read 3.5 MB/s, write 0.0 MB/s).",
                            "Top disk users: "));
    EXPECT_THAT(findings[3].evidence, ElementsAre("Peak CPU temperature 96 \u00b0C."));
    EXPECT_EQ(findings[4].recommendation,
              "Disable startup apps you do not need right after sign-in (PC Optimizer \u203a Startup).");

    EXPECT_EQ(findings[0].severity, Severity::High);
    EXPECT_EQ(findings[0].resource, "CPU");
    EXPECT_EQ(findings[0].page, "processes");
    EXPECT_EQ(findings[1].page, "ram");
    // The heat finding has no page to open, which is an empty optional and not an empty string.
    EXPECT_EQ(findings[3].page, std::nullopt);
    EXPECT_EQ(findings[0].expected_effect,
              "Estimate: lower CPU contention while those applications are closed; actual effect depends on "
              "your workload.");
}

TEST(BuildFindingsTest, FallBackAndShortRunTexts) {
    RunInputs quiet;
    // With this value set the fall-back text includes the disk figure, rounded from 12.4 to 12.
    quiet.metrics.disk_busy_avg = 12.4;
    quiet.context.power_plan = "Balanced";
    const auto calm = quiet.findings();
    ASSERT_EQ(calm.size(), 1u);
    EXPECT_THAT(calm[0].evidence, ElementsAre("CPU 10%, memory 40%, disk busy 12%."));
    EXPECT_EQ(calm[0].expected_effect, "Estimate: none");

    RunInputs saver;
    // The match ignores case and accepts text around the words, while the evidence repeats the
    // plan name exactly as it was given.
    saver.context.power_plan = "My Power SAVER plan";
    EXPECT_THAT(saver.findings()[0].evidence, ElementsAre("Active power plan: My Power SAVER plan."));

    RunInputs empty;
    // Zero samples and no GPU value: the short-run finding must come alone, without
    // gpu_unavailable or the fall-back beside it.
    empty.metrics = AggregateMetrics{};
    const auto short_run = empty.findings();
    ASSERT_EQ(short_run.size(), 1u);
    EXPECT_EQ(short_run[0].title, "Not enough samples for a reliable analysis");
    EXPECT_THAT(short_run[0].evidence, ElementsAre("Only 0 sample(s) were collected."));
    EXPECT_EQ(short_run[0].severity, Severity::Info);
}

}  // namespace
}  // namespace veltra::analysis
