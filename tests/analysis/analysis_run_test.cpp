// A timed run against a fake monitor and a fake clock: the checks before it starts, what it
// makes of samples and process lists, its context, cancelling by generation, a wall-clock
// step, and what it stores and records.

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/analysis_run.h"
#include "commands/analysis.h"
#include "services/services.h"
#include "support/command_fixture.h"
#include "support/fake_system.h"

namespace veltra::analysis {
namespace {

using namespace std::chrono;
using monitoring::ProcessInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands for a reading that was not taken. It is a float, yet it also goes into the double disk
// rates of a process, where it widens and stays NaN. The tests expect NaN to be skipped, not to
// spoil a sum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Time stands still except in `sleep_for`, which moves both clocks, and in `step_wall_clock`,
// which moves UTC alone. A 120-second run therefore takes no real time, and tests can compare
// times for equality. The state is mutable because the overridden methods are const.
class FakeClock final : public RunClock {
  public:
    steady_clock::time_point steady_now() const override { return m_steady; }
    UtcTime utc_now() const override { return m_utc; }
    // Both clocks and the count are moved before the callback runs, so a callback that reads the
    // clock sees the end of the sleep, and the first call it gets has the number 1.
    void sleep_for(milliseconds duration) const override {
        m_steady += duration;
        m_utc += duration;
        ++m_sleeps;
        // An empty `std::function` throws when called, so a clock without a callback must skip
        // this.
        if (on_sleep)
            on_sleep(m_sleeps);
    }
    // Leaves the steady clock alone, as when someone sets the system time during a run. Code that
    // measures by the steady clock should not notice it.
    void step_wall_clock(milliseconds by) const { m_utc += by; }
    int sleeps() const { return m_sleeps; }

    // Called after each sleep with the number of sleeps so far.
    std::function<void(int)> on_sleep;

  private:
    mutable steady_clock::time_point m_steady = steady_clock::time_point(hours(1000));
    mutable UtcTime m_utc = UtcTime(sys_days(year(2024) / 5 / 1) + hours(12));
    mutable int m_sleeps = 0;
};

// Answers from public fields that a test fills in beforehand or from the clock's callback. Nothing
// here changes by itself between two calls.
class FakeMonitor final : public RunMonitor {
  public:
    // Keeps just the latest deadline. As the field starts out empty, a test can also prove that no
    // request was made at all.
    void request_fast_refresh(steady_clock::time_point until) override { fast_refresh_until = until; }
    monitoring::SharedProcessList process_list() const override { return processes; }
    // The cutoff is inclusive: a sample stamped exactly `cutoff_ms` is returned. Samples come back
    // in the order they were added, which is not time order once the wall clock has been stepped
    // back.
    std::vector<monitoring::HistorySample> history_since(std::int64_t cutoff_ms) const override {
        std::vector<monitoring::HistorySample> out;
        for (const auto& s : history)
            if (s.t >= cutoff_ms)
                out.push_back(s);
        return out;
    }
    std::optional<monitoring::Snapshot> latest_snapshot() const override { return snapshot; }

    std::optional<steady_clock::time_point> fast_refresh_until;
    // Starts as an empty list and not as a null pointer, so a run in a test that sets no processes
    // still has a list to walk.
    std::shared_ptr<const std::vector<ProcessInfo>> processes = std::make_shared<std::vector<ProcessInfo>>();
    std::vector<monitoring::HistorySample> history;
    std::optional<monitoring::Snapshot> snapshot;
};

// Returns the disks the test put in, in that order, and looks folder drives up by their exact
// letter text, such as "C:".
class FixedDisks final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return disks; }
    std::optional<std::string> drive_mount(std::string_view letter) const override {
        // The map's `std::less<>` lets `find` take the string_view as it is, without building a
        // string for the key.
        const auto found = folder_drives.find(letter);
        return found == folder_drives.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<monitoring::DiskInfo> disks;
    // Drive letters that stand for folders, by the mount that holds each.
    std::map<std::string, std::string, std::less<>> folder_drives;
};

// Fields not named here keep their `ProcessInfo` defaults. The disk rates default to 0, a real
// reading of no traffic, which differs from passing `kNaN`.
ProcessInfo process(std::uint32_t pid, std::string name, float cpu, std::uint64_t memory, double read = 0,
                    double write = 0) {
    ProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.cpu_percent = cpu;
    p.memory_bytes = memory;
    p.disk_read_bps = read;
    p.disk_write_bps = write;
    return p;
}

// Gives milliseconds since 1970, the unit in which samples are stamped and `history_since` takes
// its cutoff. The fake clock's first time, 2024-05-01 12:00 UTC, comes out as 1714564800000.
std::int64_t unix_ms(UtcTime t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Holds the fakes as members, so the callback that captures `this` lives no longer than the
// objects it touches. A test replaces a field or the callback first and then calls `run`.
class AnalysisRunTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        build(commands::register_analysis_commands);
        // Each second the monitor publishes a sample and the process list.
        clock.on_sleep = [this](int) {
            // Copies the template and changes only the stamp, so a test sets the load for a whole
            // run through `next_sample`. The clock has already moved, so the first sample is
            // stamped one second after the start.
            monitoring::HistorySample sample = next_sample;
            sample.t = unix_ms(clock.utc_now());
            monitor.history.push_back(sample);
        };
    }

    RunServices run_services() {
        // The set is put together anew on each call, from whatever the fixture holds at that
        // moment. A test that swaps `services->analysis` or `environment` must do so before it
        // calls this.
        return {.monitor = monitor,
                .clock = clock,
                .system = system_access,
                .startup = *services->startup,
                .disks = disks,
                .environment = environment,
                .store = *services->analysis,
                .activity = *services->activity};
    }

    Result<AnalysisRun> run(std::uint64_t secs, std::string label = "Test", bool baseline = false) {
        // Each call starts its own cancel check, so a cancel sent before it does not reach this
        // run. Tests that need a cancel between the start and the run call the function directly
        // with a check they made earlier.
        return analysis_run_blocking(run_services(), {secs, std::move(label), baseline},
                                     services->cancel_flag.start(sys::OperationKind::Analysis));
    }

    FakeClock clock;
    FakeMonitor monitor;
    FixedDisks disks;
    test::FakeSystem system_access;
    // The optional readings, such as gpu, are left unset, which is why runs fed from this template
    // have no GPU average.
    monitoring::HistorySample next_sample{
        .cpu = 40, .cpu_max_core = 70, .mem = 50, .disk_read = 100, .disk_write = 300};
};

TEST_F(AnalysisRunTest, DurationOutsideFiveToOneHundredTwentyIsRefusedBeforeAnything) {
    // 4 and 121 lie just outside the two bounds. The accepted values further down, 5 and 120, are
    // the bounds themselves.
    for (std::uint64_t secs : {0ull, 4ull, 121ull, 100000ull}) {
        const auto refused = run(secs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::invalid_input("duration must be 5-120 seconds"));
    }
    // Together these show that the duration is checked before the run has any effect: no sleep, no
    // faster refresh, no stored run and no activity entry.
    EXPECT_EQ(clock.sleeps(), 0);
    EXPECT_EQ(monitor.fast_refresh_until, std::nullopt);
    EXPECT_THAT(list_analysis_runs(*services->analysis), IsEmpty());
    EXPECT_THAT(activity(), IsEmpty());

    for (std::uint64_t secs : {5ull, 120ull}) {
        // The clock moves only in sleeps, so the last sample of the 5-second run bears the very
        // time at which the 120-second run starts. Clearing the history keeps that sample from
        // being counted twice.
        monitor.history.clear();
        const int before = clock.sleeps();
        const auto accepted = run(secs);
        ASSERT_TRUE(accepted) << app_error_debug(accepted.error());
        // One sleep for each second of the run, and one sample published in each: 5 seconds give 5
        // of both, 120 give 120.
        EXPECT_EQ(clock.sleeps() - before, static_cast<int>(secs));
        EXPECT_EQ(accepted->metrics.samples, secs);
    }
}

TEST_F(AnalysisRunTest, AveragesPassesByNameAndStoresTheRunWithItsActivity) {
    // The list is the same in each pass, so an average over the run equals the sum of one pass.
    // The two "browser" entries merge into one: CPU 20 + 10 = 30, memory 1000 + 3000 = 4000, disk
    // 50 + 50 + 100 = 200. The NaN read rate adds nothing, but the write rate beside it still
    // counts. Pid 0 is left out, or its 90 percent would lead the CPU list.
    monitor.processes = std::make_shared<std::vector<ProcessInfo>>(std::vector<ProcessInfo>{
        process(0, "System Idle Process", 90, 0),
        process(10, "browser", 20, 1000, 50, 50),
        process(11, "browser", 10, 3000, kNaN, 100),
        process(12, "editor.exe", kNaN, 500, 0, 0),
        process(13, "tiny", 0.5, 1),
    });
    monitor.snapshot = monitoring::Snapshot{};
    monitor.snapshot->memory.total = 16ull << 30;
    monitor.snapshot->memory.available = 4ull << 30;
    monitor.snapshot->process_count = 5;
    // Taken before the run, because the sleeps inside it move the clock.
    const auto start = clock.steady_now();

    const auto result = run(10, "  After cleanup  ", true);
    ASSERT_TRUE(result) << app_error_debug(result.error());
    const AnalysisRun& r = *result;
    // The faster refresh is asked for until two seconds after the run's end: 10 + 2 = 12 seconds
    // from the start.
    EXPECT_EQ(monitor.fast_refresh_until, start + seconds(12));
    EXPECT_EQ(r.label, "After cleanup");
    EXPECT_EQ(r.duration_secs, 10u);
    EXPECT_TRUE(r.is_baseline);
    // No time passes after the last sleep, so equality with the present time means the run is
    // stamped at its end, ten seconds after it began.
    EXPECT_EQ(r.created_at, clock.utc_now());
    EXPECT_EQ(r.metrics.samples, 10u);
    EXPECT_DOUBLE_EQ(r.metrics.cpu_avg, 40);
    EXPECT_DOUBLE_EQ(r.metrics.disk_write_avg, 300);
    EXPECT_EQ(r.metrics.gpu_avg, std::nullopt);
    EXPECT_EQ(r.context.total_memory, 16ull << 30);
    EXPECT_EQ(r.context.process_count, 5u);

    ASSERT_EQ(r.top_cpu.size(), 3u);
    EXPECT_EQ(r.top_cpu[0], (Consumer{"browser", 30, 4000, 200}));
    // A process called "tiny" at 0.5 percent outranks the editor, whose missing CPU reading counts
    // as 0. The editor stays in the list all the same, with its memory intact.
    EXPECT_EQ(r.top_cpu[1].name, "tiny");
    EXPECT_EQ(r.top_cpu[2], (Consumer{"editor.exe", 0, 500, 0}));
    EXPECT_EQ(r.top_memory[0].name, "browser");
    EXPECT_EQ(r.top_memory[1], (Consumer{"editor.exe", 0, 500, 0}));
    EXPECT_EQ(r.top_disk[0].avg_disk_bps, 200);

    EXPECT_THAT(list_analysis_runs(*services->analysis), ElementsAre(r));
    // Read back from disk, apart from the store in memory checked just above, so both the list and
    // the saved file must hold the same run.
    EXPECT_EQ(load_analysis_data(services->analysis->path()).runs, std::vector<AnalysisRun>{r});
    const auto entries = activity();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, persistence::ActivityCategory::Analysis);
    EXPECT_EQ(entries[0].outcome, persistence::ActivityOutcome::Info);
    EXPECT_EQ(entries[0].title, "Performance analysis: After cleanup");
    // The number of findings is taken from the result, so the test does not depend on how many the
    // rules produce. The percentages are the averages 40 and 50 without decimals.
    EXPECT_EQ(entries[0].detail, fmt::format("{} finding(s); CPU 40%, memory 50%", r.findings.size()));
    EXPECT_THAT(entries[0].journal_ids, IsEmpty());
}

TEST_F(AnalysisRunTest, AProcessListThatStaysEmptyCountsNoPassAndAShortRunTakesOnlyItsSamples) {
    // Samples from before the run are not its own.
    monitor.history.push_back(
        monitoring::HistorySample{.t = unix_ms(clock.utc_now()) - 500, .cpu = 99, .mem = 99});
    // The label has an ideographic space between two plain ones. Trimming leaves nothing, and the
    // run then takes the name "Analysis".
    const auto result = run(5, " \u3000 ");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->label, "Analysis");
    EXPECT_THAT(result->top_cpu, IsEmpty());
    EXPECT_THAT(result->top_memory, IsEmpty());
    EXPECT_THAT(result->top_disk, IsEmpty());
    EXPECT_EQ(result->metrics.samples, 5u);
    // If the sample from half a second before the start were counted, there would be six, and the
    // average would be (99 + 5 * 40) / 6, about 49.8.
    EXPECT_DOUBLE_EQ(result->metrics.cpu_avg, 40);
}

TEST_F(AnalysisRunTest, ContextFromThePowerPlansStartupAndTheSystemDrive) {
    // `folder_drives` stands last and has a default, so the cases without a folder drive can leave
    // it out.
    struct Case {
        std::string name;
        std::optional<std::string> system_drive;
        std::vector<monitoring::DiskInfo> disks;
        bool plans_fail;
        std::optional<std::uint64_t> free_bytes;
        std::optional<double> free_pct;
        std::optional<std::string> plan;
        std::map<std::string, std::string, std::less<>> folder_drives = {};
    };
    // The percentage is free space over size: 50 of 200, 100 of 400 and 200 of 800 each give 25.
    // For a size of 0 there is no percentage, as it would divide by zero, but the free bytes are
    // still reported. In the last case the mount "/srv" is found through the folder drive,
    // although no disk is mounted at C:.
    const std::vector<Case> cases{
        {"SystemDrive unset takes C: in any case",
         std::nullopt,
         {{.mount = "D:\\", .total = 100, .available = 1}, {.mount = "c:\\", .total = 200, .available = 50}},
         false,
         50,
         25.0,
         "Balanced"},
        {"the drive the variable names",
         "D:",
         {{.mount = "C:\\", .total = 100, .available = 1}, {.mount = "D:\\", .total = 400, .available = 100}},
         false,
         100,
         25.0,
         "Balanced"},
        {"a drive of size 0",
         "C:",
         {{.mount = "C:\\", .total = 0, .available = 7}},
         false,
         7,
         std::nullopt,
         "Balanced"},
        {"no drive matches, plans fail",
         "C:",
         {{.mount = "/", .total = 10, .available = 5}},
         true,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a drive that is a folder: the disk that holds it",
         std::nullopt,
         {{.mount = "/", .total = 10, .available = 5}, {.mount = "/srv", .total = 800, .available = 200}},
         false,
         200,
         25.0,
         "Balanced",
         {{"C:", "/srv"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disks.disks = c.disks;
        disks.folder_drives = c.folder_drives;
        // Comes before the fault is set, so that a failure meant for one case cannot reach the
        // next, which expects its plan again.
        system_access.clear_faults();
        if (c.plans_fail)
            system_access.fail(test::FakeOp::ListSchemes, AppError::os("no"), 0, -1);
        // The lambda holds a reference to this round's case and is replaced in each round before
        // the run. Names other than SystemDrive read as unset.
        environment = [&](std::string_view name) -> std::optional<std::string> {
            return name == "SystemDrive" ? c.system_drive : std::nullopt;
        };
        const auto result = run(5);
        // Holds for the case with failing plans too: a power plan that cannot be read leaves its
        // field empty and does not fail the run.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->context.system_drive_free_bytes, c.free_bytes);
        EXPECT_EQ(result->context.system_drive_free_pct, c.free_pct);
        EXPECT_EQ(result->context.power_plan, c.plan);
        // The expected number comes from the same counting function, so this checks that the
        // context uses that count, not what the count is.
        EXPECT_EQ(result->context.startup_enabled, startup::count_enabled_startup(*services->startup));
        // No snapshot yet.
        EXPECT_EQ(result->context.total_memory, 0u);
        EXPECT_EQ(result->context.process_count, 0u);
    }
}

TEST_F(AnalysisRunTest, ACancelStopsOnlyTheRunsStartedBeforeIt) {
    sys::CancelToken& token = services->cancel_flag;

    // A cancel for an earlier operation (the storage walk, say) leaves a later run alone.
    token.cancel();
    ASSERT_TRUE(
        analysis_run_blocking(run_services(), {5, "", false}, token.start(sys::OperationKind::Analysis)));

    // One sent after the command arrived but before its body began is not lost.
    const sys::CancelCheck early = token.start(sys::OperationKind::Analysis);
    // The check is already made here, so this cancel applies to it, although the run has not been
    // called yet.
    token.cancel();
    const int before = clock.sleeps();
    const auto stopped = analysis_run_blocking(run_services(), {60, "", false}, early);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), AppError::cancelled("analysis cancelled"));
    // One sleep and not none: the run waits its first second before it looks at the check.
    EXPECT_EQ(clock.sleeps() - before, 1);

    // One sent during the run stops it at the next pass, and nothing is stored.
    const sys::CancelCheck check = token.start(sys::OperationKind::Analysis);
    clock.on_sleep = [&](int sleeps) {
        // The stopped run above used sleep `before + 1`, so this is the third sleep of the new
        // run. The callback replaces the one that publishes samples, which does not matter for a
        // run that is thrown away.
        if (sleeps == before + 4)
            token.cancel();
    };
    const auto during = analysis_run_blocking(run_services(), {60, "", false}, check);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind(), ErrorKind::Cancelled);
    // No further sleep follows the one in which the cancel came, so the check is read after each
    // sleep and not a pass later.
    EXPECT_EQ(clock.sleeps(), before + 4);
    // The one stored run and the one activity entry belong to the first run of this test. Neither
    // cancelled run left anything behind.
    EXPECT_EQ(list_analysis_runs(*services->analysis).size(), 1u);
    EXPECT_EQ(activity().size(), 1u);
}

TEST_F(AnalysisRunTest, AWallClockStepChangesNeitherTheLengthNorTheSamples) {
    // A step back by an hour stamps the later samples among the old history. A step back by three
    // seconds gives the fourth sample the same stamp as the first: start + 4 - 3 = start + 1.
    // Neither may add or lose a sample.
    for (const milliseconds step : std::vector<milliseconds>{-hours(1), hours(1), -seconds(3)}) {
        SCOPED_TRACE(step.count());
        // Drops the samples of the previous round, whose stamps could otherwise fall into this
        // one.
        monitor.history.clear();
        // An hour of history before the run, at another load.
        const auto now = unix_ms(clock.utc_now());
        for (int i = 3600; i > 0; --i)
            monitor.history.push_back(monitoring::HistorySample{.t = now - i * 1000, .cpu = 95, .mem = 95});
        // A copy of the publishing callback, needed because `clock.on_sleep` is about to be
        // overwritten and the new callback has to call the old one.
        const auto base = clock.on_sleep;
        const int started = clock.sleeps();
        clock.on_sleep = [&, base, started](int sleeps) {
            // The step comes before the sample is published, so the fourth sample already bears
            // the stepped time and only the first three keep the old one.
            if (sleeps == started + 4)
                clock.step_wall_clock(step);
            base(sleeps);
        };
        const int before = clock.sleeps();
        const auto result = run(20);
        // Put back before anything is asserted. The wrapper refers to this round's `step`, and the
        // next round would otherwise take the wrapper as its base.
        clock.on_sleep = base;
        ASSERT_TRUE(result);
        EXPECT_EQ(clock.sleeps() - before, 20);
        EXPECT_EQ(result->metrics.samples, 20u);
        // The old samples are at 95, so a single one among the twenty would lift the average above
        // 40.
        EXPECT_DOUBLE_EQ(result->metrics.cpu_avg, 40);
    }
}

TEST_F(AnalysisRunTest, AFailedSaveStillAnswersTheRunAndSaysSoInTheActivity) {
    // A plain file where the store's folder should be makes every save below it fail.
    test::write_text(dir / "blocked", "");
    services->analysis = std::make_shared<AnalysisStore>(dir / "blocked" / "analysis.json");
    const auto result = run(5, "Unsaved");
    // The caller still gets the finished run. The failed save shows only in the activity entry,
    // and the run stays in the store's memory.
    ASSERT_TRUE(result);
    EXPECT_THAT(list_analysis_runs(*services->analysis), ElementsAre(*result));
    const auto entries = activity();
    ASSERT_EQ(entries.size(), 1u);
    // Only the start of the error is checked, since the text after it depends on the system.
    EXPECT_THAT(entries[0].detail, ::testing::HasSubstr("; not saved yet: File error: "));
}

// --- the pure parts -----------------------------------------------------------------------

TEST(AnalysisRunPartsTest, LabelsAreTrimmedOfUnicodeSpaceAndCutByCharacters) {
    // Two bytes in UTF-8, so a hundred of them take 200 bytes. Cut to 80 characters that leaves
    // 160 bytes; a cut at 80 bytes would keep only 40 characters.
    const std::string e_acute = "\u00e9";
    std::string long_accented;
    for (int i = 0; i < 100; ++i)
        long_accented += e_acute;
    struct Case {
        std::string label;
        std::string expected;
    };
    // Trimming comes before the cut and is not repeated. In the last case 79 letters, two spaces
    // and "c" remain after trimming, 82 characters. The cut at 80 keeps the letters and one space,
    // which stays at the end.
    const std::vector<Case> cases{
        {"", ""},
        {"   ", ""},
        {" \t\u00a0\u2003\u3000", ""},
        {"  Before cleanup \n", "Before cleanup"},
        {"\u3000x y\u2028", "x y"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {long_accented, long_accented.substr(0, 160)},
        {"  " + std::string(79, 'b') + "  c", std::string(79, 'b') + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_label(c.label), c.expected) << c.label;
}

TEST(AnalysisRunPartsTest, MetricsFollowThePercentileIndexRuleAndSkipWhatIsMissing) {
    // Builds the values n down to 1, so a percentile taken without sorting first would come out
    // wrong.
    const auto cpu_samples = [](int n) {
        std::vector<monitoring::HistorySample> out;
        for (int i = n; i >= 1; --i)
            out.push_back(monitoring::HistorySample{.cpu = static_cast<float>(i)});
        return out;
    };
    struct Case {
        int n;
        double p95;
    };
    // As the values are 1 to n, the expected figure is also the rank: 0.95 * n rounded up. For 20
    // that is exactly 19; for 21 it is 19.95, so 20; for 101 it is 95.95, so 96.
    for (const auto& c :
         std::vector<Case>{{1, 1}, {2, 2}, {19, 19}, {20, 19}, {21, 20}, {100, 95}, {101, 96}})
        EXPECT_DOUBLE_EQ(aggregate_metrics(cpu_samples(c.n)).cpu_p95, c.p95) << c.n;

    // No samples give the plain default, with no division by a count of zero.
    const AggregateMetrics none = aggregate_metrics({});
    EXPECT_EQ(none, AggregateMetrics{});

    const std::vector<monitoring::HistorySample> mixed{
        {.cpu = 10, .cpu_max_core = 20, .mem = 30, .commit = 40, .disk_read = 1, .cpu_temp = 60},
        {.cpu = kNaN,
         .cpu_max_core = 40,
         .mem = 50,
         .gpu = kNaN,
         .disk_read = 3,
         .page_reads = 2.0,
         .gpu_temp = kNaN},
        {.cpu = 30, .cpu_max_core = 60, .mem = 70, .disk_busy = 5, .disk_read = 5, .cpu_temp = 75},
    };
    const AggregateMetrics m = aggregate_metrics(mixed);
    // Counts the samples themselves, including the one whose CPU reading is NaN. Each average
    // divides by its own number of valid readings instead.
    EXPECT_EQ(m.samples, 3u);
    // (10 + 30) / 2. The NaN sample is left out of the sum and of the divisor; dividing by 3 would
    // give about 13.3.
    EXPECT_DOUBLE_EQ(m.cpu_avg, 20);
    // Two readings are left, and the rank 0.95 * 2 = 1.9 rounds up to the second, which is 30.
    EXPECT_DOUBLE_EQ(m.cpu_p95, 30);
    EXPECT_DOUBLE_EQ(m.cpu_max_core_avg, 40);
    EXPECT_DOUBLE_EQ(m.mem_avg, 50);
    EXPECT_EQ(m.commit_avg, 40.0);
    // The only GPU reading is NaN, so it is treated like one that was never taken: the result is
    // empty, not 0 and not NaN.
    EXPECT_EQ(m.gpu_avg, std::nullopt);
    EXPECT_EQ(m.gpu_max, std::nullopt);
    EXPECT_EQ(m.disk_busy_avg, 5.0);
    EXPECT_DOUBLE_EQ(m.disk_read_avg, 3);
    EXPECT_EQ(m.page_reads_avg, 2.0);
    EXPECT_EQ(m.cpu_temp_max, 75.0);
    EXPECT_EQ(m.gpu_temp_max, std::nullopt);
}

TEST(AnalysisRunPartsTest, ConsumersAreAveragedOverTheWholeRunAndCutToFive) {
    ConsumerMap totals;
    // Ten passes; "half" ran in five of them.
    for (int pass = 0; pass < 10; ++pass) {
        // The idle entry has the highest CPU figure of all but pid 0, so `add_pass` must leave it
        // out of the totals.
        std::vector<ProcessInfo> list{process(1, "full", 10, 1000, 1, 1), process(0, "idle", 100, 5)};
        if (pass < 5)
            list.push_back(process(2, "half", 10, 1001));
        // Five more names with CPU from 0 to 0.4 make seven in the totals, so the cut to five has
        // something to drop.
        for (int i = 0; i < 5; ++i)
            list.push_back(process(100 + i, fmt::format("small{}", i), 0.1f * i, 1, 0, 0));
        add_pass(totals, list);
    }
    EXPECT_FALSE(totals.contains("idle"));
    const auto cpu = top_consumers(totals, 10, ConsumerKey::Cpu);
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_EQ(cpu[0].name, "full");
    EXPECT_DOUBLE_EQ(cpu[0].avg_cpu, 10);
    EXPECT_EQ(cpu[1].name, "half");
    // The sum of 5 * 10 is divided by all ten passes, not by the five in which the process was
    // seen. A process that ran briefly ranks lower for it.
    EXPECT_DOUBLE_EQ(cpu[1].avg_cpu, 5);
    EXPECT_EQ(cpu[1].avg_memory, 500u);  // 5005 / 10, truncated
    EXPECT_EQ(cpu[2].name, "small4");

    const auto memory = top_consumers(totals, 10, ConsumerKey::Memory);
    // In a single pass "half" uses more memory, 1001 against 1000. Averaged over the run it falls
    // to 500, so "full" comes first.
    EXPECT_EQ(memory[0].name, "full");
    EXPECT_EQ(memory[1].name, "half");
    const auto disk = top_consumers(totals, 10, ConsumerKey::Disk);
    // The disk figure is the read and write rates added together, 1 + 1.
    EXPECT_EQ(disk[0], (Consumer{"full", 10, 1000, 2}));

    // No pass counted: the sums stand as they are.
    EXPECT_DOUBLE_EQ(top_consumers(totals, 0, ConsumerKey::Cpu)[0].avg_cpu, 100);
}

}  // namespace
}  // namespace veltra::analysis
