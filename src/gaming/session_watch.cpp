/*
 * Runs one monitor tick of the gaming watch as a chain: start a session if none is running,
 * observe the game, set its priority when it is first seen, then either stop the session or lower
 * background programs. The steps share the active slot, which they read and change inside
 * with_active, while outside calls such as the priority change run between those accesses. Because
 * the slot is free in between, each later step compares the session id again and drops its result
 * when another session has taken over. Events gather in one vector in the order they happen.
 */
#include "gaming/session_watch.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "gaming/session.h"
#include "processes/priority.h"

namespace veltra::gaming {

using json::Json;
using Processes = std::span<const monitoring::ProcessInfo>;

namespace {

// The logger is looked up on the first call and then kept for the life of the program.
auto logger() {
    static auto l = log::get("veltra_lib::gaming");
    return l;
}

// Joins several lambdas into one callable for std::visit. The using line brings all their call
// operators into one overload set; without it the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The result points into the caller's process list and must not outlive it. With several processes
// of the same name, the first in the list counts.
const monitoring::ProcessInfo* find_by_name(Processes processes, std::string_view exe_name) {
    for (const auto& p : processes)
        if (equals_ignoring_ascii_case(p.name, exe_name))
            return &p;
    return nullptr;
}

// The first auto-activating profile with a running game that may get a session now: not a run
// whose session the user ended, nor one whose automatic start already failed.
std::optional<std::pair<GamingProfile, ProcessInstance>> auto_start_candidate(const GamingContext& context,
                                                                              Processes processes) {
    // Copied before the slot is entered, so that reading the profiles does not nest inside
    // with_active.
    const auto profiles = context.state.clone_profiles();
    return context.state.with_active(
        [&](ActiveSlot& slot) -> std::optional<std::pair<GamingProfile, ProcessInstance>> {
            for (const auto& profile : profiles) {
                if (!profile.auto_activate)
                    continue;
                const auto ended = slot.ended_by_user.find(profile.exe_name);
                for (const auto& p : processes) {
                    if (!equals_ignoring_ascii_case(p.name, profile.exe_name))
                        continue;
                    // The start time belongs to the identity because the system reuses process
                    // ids.
                    const ProcessInstance run{p.pid, p.start_time};
                    // The entry is a limit on start times: with 500 recorded, a run started at 500
                    // or earlier is passed over, while one started at 501 may get a session.
                    if (ended != slot.ended_by_user.end() && run.start_time <= ended->second)
                        continue;
                    // The failure is tied to both profile and run, so restarting the game earns a
                    // new attempt, and so does another profile for the same run.
                    if (slot.failed_auto_starts.contains({profile.id, run}))
                        continue;
                    return std::pair{profile, run};
                }
            }
            return std::nullopt;
        });
}

// Tries one candidate per tick. The slot is free between choosing the candidate and starting it,
// so the start can still meet a session that began meanwhile; that conflict is not recorded and
// leaves the run eligible later.
void try_auto_start(const GamingContext& context, Processes processes, std::vector<GamingEvent>& events) {
    auto candidate = auto_start_candidate(context, processes);
    if (!candidate)
        return;
    const auto& [profile, run] = *candidate;
    auto started = start_session_for(context, profile, false, AutoStart{run});
    if (started) {
        events.push_back(SessionStartedEvent{profile.name});
        return;
    }
    // Losing the race to another start is no failure of this game.
    if (started.error().kind() == ErrorKind::Conflict)
        return;
    logger()->warn("auto gaming session failed: {}", app_error_message(started.error()));
    // Without this entry the same run would be chosen again on the next tick, and the warning
    // logged each time.
    context.state.with_active([&](ActiveSlot& slot) { slot.failed_auto_starts.insert({profile.id, run}); });
}

// Combines the system-wide values of the tick with those of the game. The game fields stay empty
// when the detected run is not in the list.
SessionSample make_sample(const monitoring::HistorySample& tick, const ActiveSession& session,
                          Processes processes) {
    SessionSample sample{.t = tick.t,
                         .cpu = tick.cpu,
                         .gpu = tick.gpu,
                         .mem = tick.mem,
                         .cpu_temp = tick.cpu_temp,
                         .gpu_temp = tick.gpu_temp};
    for (const auto& p : processes) {
        // Both values must match, so a stranger that got the old process id is not sampled as the
        // game. An empty optional equals no number, so an undetected game matches nothing.
        if (p.pid == session.game_pid && p.start_time == session.game_start_time) {
            // A NaN or infinite load leaves only this field empty; the memory is still recorded.
            if (std::isfinite(p.cpu_percent))
                sample.game_cpu = p.cpu_percent;
            sample.game_mem = p.memory_bytes;
            break;
        }
    }
    return sample;
}

// Keeps the list bounded by halving its resolution rather than dropping its oldest part. At 7200
// samples the append makes 7201, and keeping positions 0, 2, ... 7200 leaves 3601, the newest
// among them.
void add_sample(ActiveSession& session, const SessionSample& sample) {
    const bool full = session.samples.size() >= kMaxSessionSamples;
    session.samples.push_back(sample);
    if (full)
        session.samples.assign(thin_samples(session.samples.items(), 2));
}

// What the watch must act on after it has left the slot. When watched is false, the session was
// gone or replaced and the other fields are empty.
struct TickOutcome {
    bool watched = false;
    std::optional<std::string> end_reason;
    // The run first seen in this tick, whose priority is still to be set.
    std::optional<monitoring::ProcessInfo> detected;
};

// One tick's watch of the game, under the session's mutex; a detection is saved after it.
TickOutcome observe_game(const GamingContext& context, const std::string& session_id, Processes processes,
                         const monitoring::HistorySample& tick, std::vector<GamingEvent>& events) {
    // Four cases follow: the game is still there, it is seen for the first time, it was known and
    // is absent, or it was launched from here and has not shown up. A session that fits none of
    // them just keeps waiting.
    auto outcome = context.state.with_active([&](ActiveSlot& slot) {
        TickOutcome out;
        if (!slot.session || slot.session->id != session_id)
            return out;
        out.watched = true;
        ActiveSession& session = *slot.session;
        const auto* game = find_by_name(processes, session.exe_name);
        if (game && session.game_pid) {
            session.missing_ticks = 0;
        } else if (game) {
            session.game_pid = game->pid;
            session.game_start_time = game->start_time;
            session.game_detected_at = utc_now();
            session.missing_ticks = 0;
            events.push_back(GameDetectedEvent{game->name});
            out.detected = *game;
        } else if (session.game_pid) {
            // With a limit of 2, the first absent tick counts 1 and the session goes on, the
            // second ends it. A sighting in between sets the count back to 0.
            if (++session.missing_ticks >= kMissingTicksToEnd)
                out.end_reason = fmt::format("{} exited", session.exe_name);
        } else if (session.launched_by_veltra) {
            // The cast drops fractions, so 600.9 seconds count as 600 and the wait continues.
            const auto waited =
                std::chrono::duration_cast<std::chrono::seconds>(utc_now() - session.started_at).count();
            if (waited >= kLaunchDetectionSecs)
                out.end_reason = std::string(kNotDetectedReason);
        }
        // The tick that detects the game is sampled too, as the process id was set just above. A
        // first absent tick still adds a sample, the ending tick does not.
        if (session.game_pid && !out.end_reason)
            add_sample(session, make_sample(tick, session, processes));
        return out;
    });
    if (outcome.detected)
        context.state.save_active_session();
    return outcome;
}

// The game's priority, set without the session's mutex; the line goes into the session if
// it is still the same one.
void set_game_priority(const GamingContext& context, const std::string& session_id,
                       const std::string& group_id, const monitoring::ProcessInfo& game,
                       sys::PriorityClass priority) {
    // A refused claim ends the step without a line in the session.
    if (!context.process_manager.claim_process({game.pid, game.start_time}, group_id))
        return;
    auto changed = processes::set_process_priority(context.processes, context.revert.journal, game.pid,
                                                   priority, group_id, true);
    // The answer tells whether a line was added, and so whether there is anything to save. A
    // conflict adds neither a success nor a warning.
    const bool noted = context.state.with_active([&](ActiveSlot& slot) {
        if (!slot.session || slot.session->id != session_id)
            return false;
        if (changed)
            slot.session->applied.push_back(
                fmt::format("Game priority set to {}", sys::priority_class_label(priority)));
        else if (changed.error().kind() != ErrorKind::Conflict)
            slot.session->warnings.push_back(
                fmt::format("Game priority: {}", app_error_message(changed.error())));
        else
            return false;
        return true;
    });
    if (noted)
        context.state.save_active_session();
}

// Lowering works on a copy; only what it added goes back into the session.
void lower_new_background_apps(const GamingContext& context, const GamingProfile& profile,
                               const std::string& session_id, Processes processes) {
    auto copy = context.state.active_session();
    if (!copy || copy->id != session_id)
        return;
    // These sizes mark where the new lines begin: with 3 before and 5 after, entries 3 and 4 are
    // carried over. This relies on the lowering step only appending to the two lists.
    const std::size_t applied_before = copy->applied.size();
    const std::size_t warnings_before = copy->warnings.size();
    if (!lower_background_apps(context, profile.background_apps, *copy, processes))
        return;
    context.state.with_active([&](ActiveSlot& slot) {
        if (!slot.session || slot.session->id != session_id)
            return;
        ActiveSession& session = *slot.session;
        // Merging instead of assigning the whole copy back keeps what others wrote to the live
        // session meanwhile, such as samples. Runs already in the set are not added twice.
        session.handled_processes.insert(copy->handled_processes.begin(), copy->handled_processes.end());
        session.applied.insert(session.applied.end(),
                               copy->applied.begin() + static_cast<std::ptrdiff_t>(applied_before),
                               copy->applied.end());
        session.warnings.insert(session.warnings.end(),
                                copy->warnings.begin() + static_cast<std::ptrdiff_t>(warnings_before),
                                copy->warnings.end());
    });
}

}  // namespace

// The visitor has one lambda per alternative, so a new event type does not compile until it gets
// its own here.
Json gaming_event_to_json(const GamingEvent& event) {
    return std::visit(Overloaded{
                          [](const SessionStartedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "started";
                              out["profile"] = e.profile;
                              return out;
                          },
                          [](const GameDetectedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "gameDetected";
                              out["exe"] = e.exe;
                              return out;
                          },
                          [](const SessionEndedEvent& e) {
                              Json out = Json::object();
                              out["type"] = "ended";
                              out["summary_id"] = e.summary_id;
                              out["reason"] = e.reason;
                              out["restored_ok"] = e.restored_ok;
                              return out;
                          },
                      },
                      event);
}

// The end reason opens the body as a sentence of its own, as in "game.exe exited. All settings
// were restored."
std::optional<EventNotification> event_notification(const GamingEvent& event) {
    if (const auto* started = std::get_if<SessionStartedEvent>(&event))
        return EventNotification{"Gaming Mode on", fmt::format("Profile: {}", started->profile)};
    if (const auto* ended = std::get_if<SessionEndedEvent>(&event))
        return EventNotification{
            "Gaming Mode ended",
            ended->restored_ok ? fmt::format("{}. All settings were restored.", ended->reason)
                               : fmt::format("{}. Some settings could not be restored; see Activity History.",
                                             ended->reason)};
    return std::nullopt;
}

std::vector<GamingEvent> watch_gaming_session(const GamingContext& context, bool auto_detect,
                                              const monitoring::SharedProcessList& shared,
                                              const monitoring::HistorySample& tick) {
    std::vector<GamingEvent> events;
    // The span borrows from the shared list, which the caller holds during the call. A null list
    // reads as no processes, so that tick counts as one without the game.
    const Processes processes = shared ? Processes(*shared) : Processes();
    auto has_session = [&] {
        return context.state.with_active([](ActiveSlot& slot) { return slot.session.has_value(); });
    };
    if (auto_detect && !has_session())
        try_auto_start(context, processes, events);

    // Only the names: a copy that holds the samples would make the next append copy them all.
    struct Names {
        std::string id, profile_id, group_id;
    };
    // Read after the automatic start, so a session begun in this tick is already observed in it.
    const auto session = context.state.with_active([](ActiveSlot& slot) -> std::optional<Names> {
        if (!slot.session)
            return std::nullopt;
        return Names{slot.session->id, slot.session->profile_id, slot.session->group_id};
    });
    if (!session)
        return events;
    const auto profiles = context.state.clone_profiles();
    // Points into the local copy of the profiles. It is null when the profile no longer exists;
    // the game is then still watched, but without priority or lowering.
    const GamingProfile* profile = find_profile_by_id(profiles, session->profile_id);

    const auto outcome = observe_game(context, session->id, processes, tick, events);
    if (!outcome.watched)
        return events;
    // The detection is reported in a single tick, so the priority is set once per session and not
    // renewed. Normal is treated like no wish at all.
    if (outcome.detected && profile && profile->game_priority &&
        *profile->game_priority != sys::PriorityClass::Normal)
        set_game_priority(context, session->id, session->group_id, *outcome.detected,
                          *profile->game_priority);

    if (outcome.end_reason) {
        // On failure no ended event is sent. If the session is still active and the game still
        // absent on the next tick, the count is past its limit and the stop is tried again.
        auto summary = stop_session(context, *outcome.end_reason);
        if (summary)
            events.push_back(SessionEndedEvent{summary->id, summary->end_reason, summary->restored_ok});
        else
            logger()->error("failed to end gaming session: {}", app_error_message(summary.error()));
        return events;
    }
    if (profile && !profile->background_apps.empty())
        lower_new_background_apps(context, *profile, session->id, processes);
    return events;
}

}  // namespace veltra::gaming
