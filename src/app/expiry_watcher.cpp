/*
 * Runs the background thread that gives back what was only lent for a time: router ports left open
 * by the previous run, then, on each check, keep-awake and port leases that have run out. The
 * thread body makes the start-up pass once and then alternates a sleep the stop token can cut
 * short with one check. All state lives in the objects behind `parts`; this code changes that
 * state first and then tells the activity log, the notifier and the windows.
 */
#include "app/expiry_watcher.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "persistence/store.h"

namespace veltra::app {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

// The predicate is constantly false, so a spurious wake-up goes back to waiting and just the
// timeout or a stop ends the call. The mutex guards no data; the condition variable needs one to
// wait on.
bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const {
    std::unique_lock lock(m_mutex);
    // Wakes at once when stop is requested, so no slicing is needed to stop promptly.
    m_wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// --- the watcher ----------------------------------------------------------------------------

void run_startup_pass(const ExpiryWatcherParts& parts) {
    const std::vector<PortLease> left = parts.ports->load_previous_run();
    // Runs parallel to `left`: problems[i] collects the failures of left[i], one for each protocol
    // whose mapping could not be removed.
    std::vector<std::vector<std::string>> problems(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const PortLease& lease = left[i];
        for (MappingProtocol protocol : mapping_protocols(lease.protocol)) {
            if (auto removed =
                    parts.ports->router().remove_port_mapping(lease.method, protocol, lease.port, lease.external_port);
                !removed)
                problems[i].push_back(app_error_message(removed.error()));
        }
    }
    // Done even when a removal failed, so an entry gets one attempt and its failure stays visible
    // in the activity log alone.
    parts.ports->clear_previous_run();
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (problems[i].empty()) {
            persistence::record_activity(
                *parts.activity, ActivityCategory::Network, ActivityOutcome::Info,
                fmt::format("Closed port {} left open by a previous session", left[i].port), "");
        } else {
            persistence::record_activity(
                *parts.activity, ActivityCategory::Network, ActivityOutcome::Failed,
                fmt::format("Could not close port {} left open by a previous session", left[i].port),
                fmt::format("{}", fmt::join(problems[i], "; ")));
        }
    }
}

void check_expiry(const ExpiryWatcherParts& parts) {
    if (parts.keep_awake->expire_if_due(parts.clock->now())) {
        persistence::record_activity(*parts.activity, ActivityCategory::System, ActivityOutcome::Success,
                                     "Keep awake ended: time is up", "");
        parts.notifier->show("Keep awake ended", "Your PC can go to sleep again.");
        services::emit_keep_awake(*parts.events, parts.keep_awake->keep_awake_state());
        if (parts.refresh_tray)
            parts.refresh_tray();
    }

    std::vector<PortLease> closed;
    // An id whose close yields no lease is skipped and therefore never reported as closed.
    for (const auto& id : parts.ports->expired_port_ids(parts.clock->now())) {
        if (auto lease = parts.ports->close_expired_port(id))
            closed.push_back(std::move(*lease));
    }
    for (const auto& lease : closed) {
        persistence::record_activity(
            *parts.activity, ActivityCategory::Network, ActivityOutcome::Success,
            fmt::format("Closed port {} ({}): time is up", lease.port, protocol_label(lease.protocol)), "");
        parts.notifier->show("Port closed",
                             fmt::format("Port {} was closed because its time is up.", lease.port));
        parts.events->emit(kPortsEvent, Json(nullptr));
    }
}

void expiry_watcher(std::stop_token stop, const ExpiryWatcherParts& parts) {
    run_startup_pass(parts);
    while (parts.clock->sleep_for(kExpiryCheckInterval, stop))
        check_expiry(parts);
}

}  // namespace veltra::app
