/*
 * Measures the system in a loop and hands each result on: first to the shared monitor state, then
 * to the windows and tray, then to the memory alert, the game watch, the priority rules and the
 * journal expiry. Every consumer in a tick works on the same snapshot and process list, so their
 * views agree. The alert time and the tick counter live in the services object, while the stop
 * flag and the refresh interval come from the monitor state. The stop flag is looked at before a
 * tick, after its work and between slices of the sleep.
 */
#include "app/monitor_loop.h"

#include <cmath>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gaming/session_watch.h"
#include "monitoring/monitor_tick.h"
#include "platform/process_control.h"
#include "processes/journal_expiry.h"
#include "services/services.h"

namespace veltra::app {

namespace {

using namespace std::chrono_literals;
using monitoring::MonotonicTime;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

constexpr std::string_view kMetricsEvent = "metrics";
constexpr std::string_view kMemoryAlertEvent = "memory-alert";

// The early return spares copying the whole process list when no rule could apply.
void apply_rules(services::Services& s, const monitoring::ProcessList& processes) {
    if (!s.process_manager || processes.empty() || s.process_manager->enabled_rules().empty())
        return;
    std::vector<processes::RunningProcess> running;
    running.reserve(processes.size());
    for (const auto& p : processes)
        running.push_back({p.name, p.pid, p.start_time});
    processes::apply_priority_rules(*s.process_manager, *s.activity, running);
}

// An empty list must not get through: measured against it, every process with an entry would look
// ended. The start time goes along with the pid because the system reuses pids, so a pid alone
// could match a newer process.
void expire_entries(services::Services& s, const monitoring::ProcessList& processes) {
    if (processes.empty())
        return;
    std::vector<processes::HandledProcess> running;
    running.reserve(processes.size());
    for (const auto& p : processes)
        running.push_back({p.pid, p.start_time});
    (void)processes::expire_ended_process_entries(*s.journal, running);
}

}  // namespace

void SteadyMonitorClock::sleep_for(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
}

std::string tray_tooltip(float cpu_percent, float memory_percent,
                         const std::optional<std::string>& gaming_profile) {
    // Both numbers are rounded to whole percents: 12.4 and 63.7 without a session give "CPU 12%"
    // and "Memory 64%" with nothing after them.
    return fmt::format("Veltra\nCPU {:.0f}%  \u00b7  Memory {:.0f}%{}", cpu_percent, memory_percent,
                       gaming_profile ? fmt::format("\nGaming Mode: {}", *gaming_profile) : "");
}

std::string memory_alert_message(float usage_percent, unsigned threshold) {
    return fmt::format(
        "Memory usage is {:.0f}% (alert threshold {}%). Open the RAM Manager to see which applications use "
        "the most memory.",
        usage_percent, threshold);
}

std::optional<std::string> check_memory_alert(services::Services& s, float usage_percent, MonotonicTime now) {
    const auto settings = s.settings_snapshot();
    // Written as a negated >= so that a NaN reading also counts as no alert. The threshold itself
    // triggers: 90.0 at a threshold of 90 goes on to the cooldown.
    if (!settings.memory_alert_enabled ||
        !(usage_percent >= static_cast<float>(settings.memory_alert_threshold)))
        return std::nullopt;
    // Held over both the cooldown test and the update, so two callers cannot both pass on the same
    // old time.
    std::lock_guard lock(s.memory_alert_mutex);
    if (s.last_memory_alert) {
        // Fractions are cut off: with a cooldown of 300, 299.9 s counts as 299 and stays quiet,
        // and 300.0 s alerts. The test for a negative count has to come before the cast, which
        // would turn it into a huge unsigned number that passes the cooldown. Without an earlier
        // alert there is no wait.
        const auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(now - *s.last_memory_alert);
        if (whole_secs.count() < 0 ||
            static_cast<std::uint64_t>(whole_secs.count()) < settings.memory_alert_cooldown_secs)
            return std::nullopt;
    }
    s.last_memory_alert = now;
    return memory_alert_message(usage_percent, settings.memory_alert_threshold);
}

void sleep_until_next_tick(const monitoring::MonitorState& state, const MonitorClock& clock,
                           MonotonicTime tick_start) {
    const auto initial = monitoring::sample_interval(state, clock.now());
    // Time the tick spent working is taken off the interval: at 2000 ms with 350 ms of work, 1650
    // ms remain, slept as sixteen slices of 100 and one of 50. A tick that took longer than the
    // interval is followed by the next one without a pause.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - tick_start);
    auto remaining = spent >= initial ? 0ms : initial - spent;
    while (remaining > 0ms && !state.stop.load()) {
        const auto slice = std::min(remaining, kSleepSlice);
        clock.sleep_for(slice);
        remaining -= slice;
        // Compared with the interval at the start of the sleep, so a shorter setting takes effect
        // within about one slice. A longer one does not stretch the current sleep; it counts from
        // the next tick.
        if (monitoring::sample_interval(state, clock.now()) < initial)
            break;
    }
}

void monitor_loop(const MonitorHost& host, std::shared_ptr<services::Services> services,
                  std::shared_ptr<monitoring::MonitorState> state,
                  std::unique_ptr<monitoring::SystemReader> reader, const MonitorClock& clock) {
    services::Services& s = *services;
    monitoring::SystemMonitor monitor(std::move(reader));
    auto previous = clock.now();
    while (!state->stop.load()) {
        // 1-12: measure.
        const auto tick_start = clock.now();
        // On the first tick `previous` was read only a moment earlier, so the elapsed time can be
        // almost zero; the floor of 1 ms keeps it positive for the measurement.
        const double dt = std::max(std::chrono::duration<double>(tick_start - previous).count(), 0.001);
        previous = tick_start;
        auto measured = monitor.measure(dt, unix_millis(clock.utc_now()));
        const monitoring::Snapshot& snapshot = measured.snapshot;
        const auto sample = monitoring::snapshot_to_sample(snapshot);

        // 13: publish; the tick then works on its own reference to the list.
        monitoring::SharedProcessList list = std::move(measured.processes);
        monitoring::publish_tick(*state, snapshot, sample, list);

        // 14-15: the windows and the tray.
        if (host.emit)
            host.emit(kMetricsEvent, monitoring::snapshot_to_json(snapshot));
        // An empty `tray_exists` counts as a tray that is there; the hook is needed just where the
        // tray may be missing.
        if (host.set_tray_tooltip && (!host.tray_exists || host.tray_exists())) {
            const auto session = services::active_game_session(s);
            host.set_tray_tooltip(
                tray_tooltip(snapshot.cpu.usage_percent, snapshot.memory.usage_percent,
                             session ? std::optional<std::string>(session->profile_name) : std::nullopt));
        }

        // 16-18: the alert, recorded without any monitor lock held.
        const std::uint64_t n = s.tick_counter.fetch_add(1);
        const auto settings = s.settings_snapshot();
        auto alert = check_memory_alert(s, snapshot.memory.usage_percent, clock.now());
        if (alert)
            persistence::record_activity(*s.activity, ActivityCategory::Memory, ActivityOutcome::Info,
                                         "Memory usage alert", *alert);

        // 19-21: game watch, priority rules, expiry.
        auto events = gaming::watch_gaming_session(services::gaming_context(s), settings.gaming_auto_detect,
                                                   list, sample);
        // `n` is the counter before this tick's increment, so the rules run at 0, 3, 6 and the
        // expiry at 0, 15, 30. The memory return at 29, 59 leaves a remainder of 2 when divided by
        // 3 and so never shares a tick with either.
        if (n % 3 == 0)
            apply_rules(s, *list);
        if (n % 15 == 0)
            expire_entries(s, *list);
        // Twice a minute: memory a load of commands freed does not stay resident.
        if (n % 30 == 29)
            platform::return_freed_memory();

        // 22-23: alert and gaming events with their notifications.
        if (alert) {
            if (host.emit)
                host.emit(kMemoryAlertEvent, json::Json(*alert));
            if (host.notify)
                host.notify("Veltra memory alert", *alert);
        }
        for (const auto& event : events) {
            if (host.emit)
                host.emit(gaming::kGamingEvent, gaming::gaming_event_to_json(event));
            // An event without a notification text still goes to the windows and still refreshes
            // the tray.
            if (auto shown = gaming::event_notification(event); shown && host.notify)
                host.notify(shown->title, shown->body);
            if (host.refresh_tray)
                host.refresh_tray();
        }

        // 24-26.
        list.reset();
        if (state->stop.load())
            break;
        sleep_until_next_tick(*state, clock, tick_start);
    }
}

}  // namespace veltra::app
