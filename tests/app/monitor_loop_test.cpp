// The monitor loop over a fake reader and a clock the test moves: sleeping, publishing, the
// memory alert and its cooldown, and the expiry of entries whose process ended.

#include "app/monitor_loop.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processes/journal_expiry.h"
#include "services/services.h"
#include "support/command_fixture.h"

namespace veltra::app {
namespace {

using namespace std::chrono_literals;
using monitoring::MonitorState;
using monitoring::MonotonicTime;

// Time moves only when the code under test sleeps (or the test says so).
class FakeClock final : public MonitorClock {
  public:
    // Mutable because the interface makes now() and sleep_for() const, while a fake sleep has to
    // move the time.
    mutable MonotonicTime steady{std::chrono::steady_clock::now()};
    // Adds up over the whole life of the clock, not per sleep, so a test that compares it needs a
    // fresh clock.
    mutable std::chrono::milliseconds slept{0};
    // Runs after every sleep slice, with the time slept so far.
    std::function<void(std::chrono::milliseconds)> after_sleep;

    MonotonicTime now() const override { return steady; }
    // Derived from the steady reading, so both times advance by the same amounts. The resulting
    // date is not the real one.
    UtcTime utc_now() const override {
        return UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(steady.time_since_epoch()));
    }
    // Time moves before the hook runs, so a hook that calls now() sees the end of the slice. That
    // lets it set a deadline relative to the current moment.
    void sleep_for(std::chrono::milliseconds d) const override {
        steady += d;
        slept += d;
        if (after_sleep)
            after_sleep(slept);
    }
};

// Each case runs one sleep on its own state and clock. The hook changes the state between slices,
// and the total time slept shows when the sleep noticed.
TEST(MonitorSleep, EndsEarlyForAStopAFastRefreshOrAShorterInterval) {
    struct Case {
        const char* name;
        std::uint64_t interval_ms;
        // Time the tick itself used up. It counts against the interval: 2000 ms less a 300 ms tick
        // leaves 1700 ms, and a 2500 ms tick leaves nothing to sleep.
        std::chrono::milliseconds tick_took;
        // Applied after each slice.
        std::function<void(MonitorState&, const FakeClock&, std::chrono::milliseconds)> during;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {"the rest of the interval", 2000, 300ms, {}, 1700ms},
        {"a tick longer than the interval does not sleep", 2000, 2500ms, {}, 0ms},
        {"fast refresh set during a long sleep ends it at the next slice", 2000, 0ms,
         [](MonitorState& s, const FakeClock& c, std::chrono::milliseconds slept) {
             // An exact match, so the slices must add up to 300 ms at some point. If they stepped
             // over it, the hook would do nothing and the sleep would last the full 2000 ms.
             if (slept == 300ms)
                 monitoring::set_fast_refresh_deadline(s, c.now() + 10s);
         },
         300ms},
        {"an interval lowered from 5000 to 500 ends the sleep within a slice", 5000, 0ms,
         [](MonitorState& s, const FakeClock&, std::chrono::milliseconds slept) {
             // At 1200 ms the new 500 ms interval has already passed, so the next tick is due at
             // once.
             if (slept == 1200ms)
                 monitoring::set_refresh_interval(s, 500);
         },
         1200ms},
        {"a stop ends it", 5000, 0ms,
         [](MonitorState& s, const FakeClock&, std::chrono::milliseconds slept) {
             if (slept == 200ms)
                 s.stop.store(true);
         },
         200ms},
    };
    for (const auto& c : cases) {
        MonitorState state(c.interval_ms);
        FakeClock clock;
        // Taken before the tick's time is added, because the sleep measures the interval from the
        // start of the tick and not from its end.
        const auto start = clock.now();
        clock.steady += c.tick_took;
        clock.after_sleep = [&](std::chrono::milliseconds slept) {
            // The first two cases have no hook, and calling an empty std::function throws.
            if (c.during)
                c.during(state, clock, slept);
        };
        sleep_until_next_tick(state, clock, start);
        EXPECT_EQ(clock.slept, c.expected) << c.name;
    }
}

TEST(MonitorSleep, FastRefreshTicksEverySecond) {
    MonitorState state(2000);
    FakeClock clock;
    // The deadline lies well beyond the sleep, so fast refresh holds throughout and its one second
    // replaces the 2000 ms interval.
    monitoring::set_fast_refresh_deadline(state, clock.now() + 10s);
    sleep_until_next_tick(state, clock, clock.now());
    EXPECT_EQ(clock.slept, 1000ms);
}

TEST(MonitorTexts, TooltipAndAlertMessage) {
    // Percentages are rounded to whole numbers: 12.4 gives 12 and 99.5 gives 100.
    EXPECT_EQ(tray_tooltip(12.4f, 99.5f, std::nullopt), "Veltra\nCPU 12%  \u00b7  Memory 100%");
    EXPECT_EQ(tray_tooltip(0, 50, std::string("Shooter")),
              "Veltra\nCPU 0%  \u00b7  Memory 50%\nGaming Mode: Shooter");
    EXPECT_EQ(memory_alert_message(90.4f, 90),
              "Memory usage is 90% (alert threshold 90%). Open the RAM Manager to see which applications use "
              "the most memory.");
}

// A machine whose memory use and process table the test sets.
class FakeReader final : public monitoring::SystemReader {
  public:
    // The loop takes ownership of its reader, so whatever the test sets or changes between runs
    // lives in this block, which outlasts each reader.
    struct Shared {
        std::mutex mutex;
        // 100 of 1000 available means 90% in use, exactly the default alert threshold.
        std::uint64_t available = 100;  // of 1000
        std::vector<monitoring::ProcessReading> processes;
        int ticks = 0;
        int stop_after = 1;
        // Not owned. While it is null, the reader never stops the loop.
        MonitorState* state = nullptr;
    };
    explicit FakeReader(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void read_cpu(monitoring::CpuReading& reading) override {
        reading = {.total_load_percent = 10, .processors = {{}}};
    }
    monitoring::MemoryReading read_memory() override {
        std::lock_guard lock(m_shared->mutex);
        return {.total = 1000, .available = m_shared->available};
    }
    void read_processes(std::vector<monitoring::ProcessReading>& readings) override {
        std::lock_guard lock(m_shared->mutex);
        // Copied rather than moved, so that the next tick reads the same table again.
        readings = m_shared->processes;
    }
    void read_volumes(std::vector<monitoring::VolumeReading>& readings) override { readings.clear(); }
    void read_interfaces(std::vector<monitoring::InterfaceReading>& readings) override { readings.clear(); }
    std::vector<monitoring::SensorReading> read_sensors() override { return {}; }
    // Called once per tick, after the process table: where the test ends the run.
    monitoring::CounterReadings collect_counters() override {
        std::lock_guard lock(m_shared->mutex);
        // A run of 3 sets the stop on the fourth call, yet the tests see three ticks published:
        // one call in each run belongs to no published tick, hence the extra one.
        if (m_shared->state && ++m_shared->ticks >= m_shared->stop_after + 1)
            m_shared->state->stop.store(true);
        return {};
    }
    std::vector<monitoring::GpuAdapter> list_gpu_adapters() override { return {}; }
    std::optional<float> gpu_temperature(const monitoring::GpuAdapter&) override { return std::nullopt; }
    std::optional<std::uint64_t> uptime_secs() override { return 1000; }
    std::optional<std::uint64_t> boot_time() override { return 1; }
    // Differs from the pids the tests put in the process table.
    std::uint32_t own_pid() const override { return 1; }

  private:
    std::shared_ptr<Shared> m_shared;
};

// Runs the real loop on the calling thread with a fake reader, clock and host. The host callbacks
// only record what they get, and the tests read the records after run() has returned.
class MonitorLoopTest : public test::CommandFixture {
  protected:
    MonitorLoopTest() {
        // Must come first: it creates the services whose monitor state the next line hands to the
        // reader. No commands are registered.
        build([](commands::Dispatcher&) { return Result<>{}; });
        shared->state = services->monitor.get();
        host.emit = [this](std::string_view event, const json::Json& payload) {
            std::lock_guard lock(m_mutex);
            // Stores the event name as a string of its own, since the view need not outlive the
            // call.
            emitted.emplace_back(event, payload);
        };
        host.set_tray_tooltip = [this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            tooltips.emplace_back(text);
        };
        host.notify = [this](std::string_view title, std::string_view body) {
            std::lock_guard lock(m_mutex);
            notifications.emplace_back(std::string(title) + ": " + std::string(body));
        };
    }

    // Runs the loop until `ticks` ticks have run.
    void run(int ticks) {
        shared->stop_after = ticks;
        shared->ticks = 0;
        // The previous run ended by setting this flag, so without the reset a second run would
        // find itself already stopped.
        services->monitor->stop.store(false);
        monitor_loop(host, services, services->monitor, std::make_unique<FakeReader>(shared), clock);
    }

    int count(std::string_view event) const {
        int n = 0;
        for (const auto& [name, payload] : emitted)
            n += name == event;
        return n;
    }

    std::shared_ptr<FakeReader::Shared> shared = std::make_shared<FakeReader::Shared>();
    FakeClock clock;
    MonitorHost host;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json::Json>> emitted;
    std::vector<std::string> tooltips;
    std::vector<std::string> notifications;
};

TEST_F(MonitorLoopTest, EachTickPublishesAndTellsTheWindowsAndTheTray) {
    shared->processes = {{.pid = 5, .name = "a", .memory_bytes = 10},
                         {.pid = 6, .name = "b", .memory_bytes = 30}};
    run(3);
    EXPECT_EQ(count("metrics"), 3);
    EXPECT_EQ(monitoring::history_since(*services->monitor, 0).size(), 3u);
    const auto snapshot = monitoring::latest_snapshot(*services->monitor);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->process_count, 2u);
    ASSERT_EQ(snapshot->top_memory.size(), 2u);
    // Pid 6 is second in the table but uses 30 bytes against 10, so it comes first only if the
    // list is ordered by memory.
    EXPECT_EQ(snapshot->top_memory[0].pid, 6u);
    EXPECT_EQ(monitoring::shared_process_list(*services->monitor)->size(), 2u);
    ASSERT_EQ(tooltips.size(), 3u);
    EXPECT_EQ(tooltips.back(), "Veltra\nCPU 10%  \u00b7  Memory 90%");
    EXPECT_EQ(services->tick_counter.load(), 3u);
}

// Memory at exactly the threshold alerts; the next alert waits for the whole cooldown.
TEST_F(MonitorLoopTest, MemoryAlertAtTheThresholdThenOnlyAfterTheCooldown) {
    auto alerts = [&] {
        int n = 0;
        for (const auto& e : activity())
            n += e.title == "Memory usage alert";
        return n;
    };
    run(3);  // 90% of 1000, the default threshold; ticks a second apart
    EXPECT_EQ(alerts(), 1);
    EXPECT_EQ(count("memory-alert"), 1);
    ASSERT_EQ(notifications.size(), 1u);
    // rfind with position 0 checks for a prefix, so the rest of the message is not compared here.
    EXPECT_EQ(notifications[0].rfind("Veltra memory alert: Memory usage is 90%", 0), 0u) << notifications[0];

    // The last tick ran 2 s after the alert and did not sleep.
    clock.steady += 297s;  // 299 s since the alert: not yet
    run(1);
    EXPECT_EQ(alerts(), 1);
    // Now 2 + 297 + 1 = 300 s since the alert, which is where the cooldown ends.
    clock.steady += 1s;
    run(1);
    EXPECT_EQ(alerts(), 2);

    // 899 of 1000 in use. Rounded for display this would be 90%, so the test also shows that the
    // unrounded value is compared.
    shared->available = 101;  // 89.9%
    // Far past the cooldown, so only the memory level can hold the alert back.
    clock.steady += 1000s;
    run(1);
    EXPECT_EQ(alerts(), 2);
}

TEST_F(MonitorLoopTest, EntriesOfEndedProcessesExpireOnEveryFifteenthTick) {
    // The journal holds start times as FILETIME, in 100 ns units since 1601, while the process
    // table uses Unix seconds. The constant is the number of seconds from 1601 to 1970: 500
    // becomes 116,444,741,000,000,000.
    const auto boot_filetime = [](std::uint64_t unix_secs) {
        return (unix_secs + 11'644'473'600ull) * 10'000'000;
    };
    auto record = [&](std::uint32_t pid, std::uint64_t start_unix) {
        auto id = services->journal->record_journal_change(
            "p", recovery::ProcessPriorityChange{.pid = pid, .start_time = boot_filetime(start_unix)},
            std::nullopt, false);
        EXPECT_TRUE(id);
        EXPECT_TRUE(services->journal->set_entry_status(*id, recovery::JournalStatus::Applied, std::nullopt));
        return *id;
    };
    shared->processes = {{.pid = 5, .start_time = 500}};
    const auto alive = record(5, 500);
    // A process is identified by pid and start time together. The pid alone would keep this entry
    // alive.
    const auto reused = record(5, 400);  // pid 5 now names another process
    const auto gone = record(6, 600);
    // Looks the entry up anew each time, so it sees what the loop has changed since.
    auto status = [&](const std::string& id) { return services->journal->find_entry(id)->status; };

    run(1);  // n = 0
    EXPECT_EQ(status(alive), recovery::JournalStatus::Applied);
    EXPECT_EQ(status(reused), recovery::JournalStatus::Expired);
    EXPECT_EQ(status(gone), recovery::JournalStatus::Expired);
    EXPECT_EQ(services->journal->find_entry(gone)->message, "The process has exited.");

    // Pid 5 is gone, but the table must not be empty, because an empty one expires nothing.
    shared->processes = {{.pid = 7, .start_time = 1}};
    // The tick number carries on from run to run: the first run used 0 and this one ends at 14, so
    // the next starts at 15.
    run(14);  // n = 1..14: no expiry
    EXPECT_EQ(status(alive), recovery::JournalStatus::Applied);
    run(1);  // n = 15
    EXPECT_EQ(status(alive), recovery::JournalStatus::Expired);
}

TEST_F(MonitorLoopTest, AnEmptyProcessListExpiresNothing) {
    const auto id = services->journal->record_journal_change(
        "p", recovery::ProcessPriorityChange{.pid = 6, .start_time = 1}, std::nullopt, false);
    ASSERT_TRUE(id);
    ASSERT_TRUE(services->journal->set_entry_status(*id, recovery::JournalStatus::Applied, std::nullopt));
    // This is tick 0, on which expiry runs, and pid 6 is not in the table. Only the emptiness of
    // the table keeps the entry.
    run(1);
    EXPECT_EQ(services->journal->find_entry(*id)->status, recovery::JournalStatus::Applied);
}

}  // namespace
}  // namespace veltra::app
