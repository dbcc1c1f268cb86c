/*
 * Builds one fixed analysis run in memory for tests to store, compare or write out. Callers choose
 * the id, the baseline flag and the average CPU usage; all other values are constant, so two runs
 * differ only in what a test sets. Each call returns a new value that the test may change freely.
 * The constants also appear in the expected JSON text of the record tests, so the two must change
 * together.
 */
#pragma once

// Small analysis runs for the store, comparison and command tests.

#include <string>

#include "analysis/run_records.h"
#include "base/time.h"

namespace veltra::test {

// A run with every optional value present, so a lost field shows in a round trip.
inline analysis::AnalysisRun sample_run(std::string id, bool baseline = false, double cpu_avg = 42.5) {
    using namespace std::chrono;
    analysis::AnalysisRun run;
    run.id = std::move(id);
    run.label = "Before cleanup";
    // Noon UTC on 1 May 2024 plus a quarter second, so the written time must carry its
    // milliseconds as .250.
    run.created_at = UtcTime(sys_days(year(2024) / 5 / 1) + hours(12) + milliseconds(250));
    run.duration_secs = 30;
    run.is_baseline = baseline;
    // Designated initializers must follow the declaration order of the members.
    run.metrics = {.samples = 31,
                   .cpu_avg = cpu_avg,
                   .cpu_p95 = 71.25,
                   .cpu_max_core_avg = 88.125,
                   .mem_avg = 63.0,
                   .commit_avg = 55.5,
                   .gpu_avg = 12.0,
                   .gpu_max = 40.0,
                   .disk_busy_avg = 7.75,
                   .disk_read_avg = 1048576.5,
                   .disk_write_avg = 2.0e6,
                   .page_reads_avg = 0.5,
                   .cpu_temp_max = 71.0,
                   .gpu_temp_max = 65.0};
    run.context = {.power_plan = "Balanced",
                   .startup_enabled = 7,
                   .system_drive_free_pct = 41.5,
                   .system_drive_free_bytes = 123456789012,
                   .total_memory = 17179869184,
                   .available_memory = 6000000000,
                   .process_count = 212};
    // One finding has no page and the other has one, which covers both forms. The evidence is
    // fixed text and does not follow the cpu_avg argument.
    run.findings = {{"no_bottleneck",
                     "System",
                     analysis::Severity::Info,
                     "No bottleneck detected during this run",
                     {"CPU 42%, memory 63%, disk busy 8%."},
                     "Run again.",
                     "Estimate: none",
                     std::nullopt},
                    {"cpu_busy",
                     "CPU",
                     analysis::Severity::Medium,
                     "The processor is busy",
                     {"a", "b"},
                     "Check.",
                     "Estimate: more.",
                     "processes"}};
    run.top_cpu = {{"editor.exe", 37.4, 1000, 0.0}};
    // 2147483648 is one more than a signed 32-bit integer can hold.
    run.top_memory = {{"browser", 1.5, 2147483648, 10.25}};
    // An empty list must come back as an empty list.
    run.top_disk = {};
    return run;
}

}  // namespace veltra::test
