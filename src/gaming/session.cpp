/*
 * Carries a gaming session from its start to the undoing of its changes. A start reserves the
 * single active slot, saves it to disk, applies the settings to a private copy of the record and
 * merges that copy back at the end. A stop empties the slot first and reverts afterwards, so a
 * start still under way has to look at the slot between its steps and undo its own work once the
 * session is gone. The group id ties the two together: journal entries and process claims carry
 * it, so reverting needs no list of changes. A session left by a crash goes through the same stop.
 */
#include "gaming/session.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "monitoring/monitor_state.h"
#include "processes/priority.h"
#include "recovery/apply.h"
#include "sys/setting_ops.h"

namespace veltra::gaming {

namespace fs = std::filesystem;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

// Separate tweaks, so a start can notice a stop between them, and each one that changes something
// gets its own line in the session.
constexpr std::array<std::string_view, 3> kShortcutTweaks{
    "gaming.sticky_keys_shortcut", "gaming.filter_keys_shortcut", "gaming.toggle_keys_shortcut"};
constexpr std::string_view kGameModeTweak = "gaming.game_mode";

// The journal entries a session made are undone, also when the session was ended or replaced
// while it was starting.
std::vector<recovery::GroupRevertItem> revert_session_group(const GamingContext& context,
                                                            const std::string& group_id) {
    auto items = recovery::revert_group(context.revert, group_id);
    // The claims go only after the revert, so the processes still count as held by this session
    // while their priorities are put back.
    context.process_manager.release_claims(group_id);
    return items;
}

std::size_t failed_count(const std::vector<recovery::GroupRevertItem>& items) {
    return static_cast<std::size_t>(std::ranges::count_if(items, &recovery::GroupRevertItem::failed));
}

// Compares the id and not just whether a session exists, because the slot may by now hold a newer
// session that began after this one was ended.
bool is_same_session(const ActiveSlot& slot, std::string_view id) {
    return slot.session && slot.session->id == id;
}

// The answer is a snapshot and can be out of date at once. That is why start_session_for looks
// again when it merges its record, and reverts the group itself if the session is gone by then.
bool still_active(const GamingContext& context, std::string_view id) {
    return context.state.with_active([&](ActiveSlot& slot) { return is_same_session(slot, id); });
}

// The monitor's list of its latest tick; empty before the first.
monitoring::ProcessList current_processes(const GamingContext& context) {
    // Without a monitor the list is empty as well, so a start then lowers nothing and reports no
    // error.
    auto list = context.monitor ? monitoring::shared_process_list(*context.monitor) : nullptr;
    return list ? *list : monitoring::ProcessList{};
}

std::uint64_t unix_seconds(UtcTime t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // A negative count becomes 0, because the cast to unsigned would turn it into a huge number.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

AppError ended_while_starting() {
    return AppError::conflict("the gaming session was ended while it was starting");
}

// The profile's settings applied by a start, each in the session's group.
Result<> apply_profile_settings(const GamingContext& context, const GamingProfile& profile,
                                ActiveSession& session) {
    const sys::SystemAccess& system = context.revert.system;
    if (profile.power_plan) {
        // An error leaves this function at once with the earlier changes still in place; the
        // caller's rollback reverts them through the group.
        const std::string active = TRY(system.active_power_scheme());
        // A plan that is already active gets no journal entry, so ending the session does not
        // touch it.
        if (!equals_ignoring_ascii_case(active, *profile.power_plan)) {
            TRY(recovery::apply_setting_changes(recovery::SettingChangeRequest{
                .system = system,
                .journal = context.revert.journal,
                .source = recovery::PowerPlanSource{},
                .description = fmt::format("Gaming session power plan ({})", profile.name),
                .changes = {{sys::ActivePowerSchemeTarget{}, sys::PowerSchemeValue{*profile.power_plan}}},
                .group_id = session.group_id,
                .temporary = true,
            }));
            session.applied.emplace_back("Power plan switched");
        }
    }
    // A stop may have reverted the group while the plan was being switched, and going on would
    // pile up changes after that revert. The check is repeated before each later step. Its error
    // leads to the rollback, which also reverts what was applied too late.
    if (!still_active(context, session.id))
        return fail(ended_while_starting());
    if (profile.enable_game_mode)
        TRY(apply_session_tweak(context, kGameModeTweak, session.group_id, session.applied));
    if (profile.disable_accessibility_shortcuts) {
        for (auto id : kShortcutTweaks) {
            if (!still_active(context, session.id))
                return fail(ended_while_starting());
            TRY(apply_session_tweak(context, id, session.group_id, session.applied));
        }
    }
    if (profile.gpu_high_performance) {
        if (!still_active(context, session.id))
            return fail(ended_while_starting());
        // The value is named after the game's full path, so each game has a target of its own.
        const sys::SettingTarget target =
            sys::RegistryTarget{sys::RegHive::CurrentUser, std::string(kGpuPreferenceKey), profile.exe_path};
        const sys::SettingValue wanted =
            sys::RegistrySettingValue{sys::RegSz{std::string(kGpuHighPerformance)}};
        const auto current = TRY(sys::read_setting_value(system, target));
        // A preference that already has the wanted value is not journaled, so it outlives the
        // session instead of being reverted with it.
        if (!sys::setting_values_equal(current, wanted)) {
            TRY(recovery::apply_setting_changes(recovery::SettingChangeRequest{
                .system = system,
                .journal = context.revert.journal,
                .source = recovery::GpuPreferenceSource{profile.exe_path},
                .description = fmt::format("High-performance GPU for {}", profile.exe_name),
                .changes = {{target, wanted}},
                .group_id = session.group_id,
                .temporary = true,
            }));
            session.applied.emplace_back("High-performance GPU preference");
        }
    }
    return {};
}

// A path that cannot be resolved, a missing launcher and a failed start all come back as errors
// with the same opening words, and the caller answers each by rolling the session back.
Result<> launch_game(const GamingContext& context, const GamingProfile& profile) {
    auto native = context.resolve_path(profile.exe_path);
    if (!native)
        return fail(
            AppError::os(fmt::format("could not start the game: {} cannot be reached", profile.exe_path)));
    if (!context.launcher)
        return fail(
            AppError::os("could not start the game: starting programs is not available on this system"));
    auto started = context.launcher->start_program(*native, native->parent_path());
    if (!started)
        return fail(AppError::os(fmt::format("could not start the game: {}", started.error().detail())));
    return {};
}

// Step R: everything of the group undone, the session cleared, one failure entry.
AppError roll_back_start(const GamingContext& context, const GamingProfile& profile,
                         const ActiveSession& session, AppError error) {
    // The revert comes before the slot is cleared. Until then no other start can reserve the slot,
    // and the file on disk still names the group if the program dies halfway.
    const auto items = revert_session_group(context, session.group_id);
    const bool cleared = context.state.with_active([&](ActiveSlot& slot) {
        // If a stop has already emptied the slot, or another session has taken it, both the slot
        // and the file are left as they are.
        if (!is_same_session(slot, session.id))
            return false;
        slot.session.reset();
        return true;
    });
    if (cleared)
        context.state.save_active_session();
    persistence::record_activity(context.activity, ActivityCategory::Gaming, ActivityOutcome::Failed,
                                 fmt::format("Gaming session for {} could not start", profile.name),
                                 fmt::format("{}. Rolled back {} change(s), {} problem(s).",
                                             app_error_message(error), items.size(), failed_count(items)));
    return error;
}

// The start's record put in place of the stored one, keeping what the watch added meanwhile
// (the detected game, its samples, lines of its own).
void merge_started(ActiveSession& stored, const ActiveSession& started) {
    // The start's lines go first and the watch's follow: started {A, B} and stored {C} give A, B,
    // C.
    std::vector<std::string> applied = started.applied;
    applied.insert(applied.end(), stored.applied.begin(), stored.applied.end());
    std::vector<std::string> warnings = started.warnings;
    warnings.insert(warnings.end(), stored.warnings.begin(), stored.warnings.end());
    stored.applied = std::move(applied);
    stored.warnings = std::move(warnings);
    // The union keeps a run that either side has handled from being handled a second time.
    stored.handled_processes.insert(started.handled_processes.begin(), started.handled_processes.end());
}

}  // namespace

// The text itself is compared, so a stop counts as the user's only when it passes one of these
// three constants. Closing the program, a crash or an undetected game leaves no mark in the slot's
// ended_by_user.
bool ended_by_user(std::string_view reason) {
    return reason == kEndedByYou || reason == kEndedFromTray || reason == kEndedByRestoreAll;
}

bool is_local_exe_path(std::string_view exe_path, std::string_view exe_name) {
    // `C:\Games\Foo.exe` passes. `\\server\share\foo.exe` fails at the drive letter, and
    // `C:foo.exe`, which depends on the drive's current folder, fails at the third character.
    const bool drive_path =
        exe_path.size() >= 3 &&
        ((exe_path[0] >= 'a' && exe_path[0] <= 'z') || (exe_path[0] >= 'A' && exe_path[0] <= 'Z')) &&
        exe_path[1] == ':' && (exe_path[2] == '\\' || exe_path[2] == '/');
    if (!drive_path)
        return false;
    // The check above guarantees a separator at index 2, so the search always finds one. A path
    // such as `C:\` leaves an empty file name, which fails the ".exe" test.
    const auto slash = exe_path.find_last_of("\\/");
    const std::string file = ascii_lowered(exe_path.substr(slash + 1));
    return file.ends_with(".exe") && file == ascii_lowered(exe_name);
}

Result<> apply_session_tweak(const GamingContext& context, std::string_view tweak_id,
                             const std::string& group_id, std::vector<std::string>& applied) {
    auto result = context.tweaks.apply_tweak(tweak_id, group_id, true);
    if (!result) {
        // A conflict counts as success with nothing applied: no line is added, and the caller goes
        // on with its next setting.
        if (result.error().kind() == ErrorKind::Conflict)
            return {};
        return fail(std::move(result).error());
    }
    // Looked up only for the name to show. The tweak is in place by now, so an error here during a
    // start still has to end in the rollback.
    const optimizer::TweakDefinition* tweak = TRY(context.tweaks.find_tweak(tweak_id));
    applied.emplace_back(tweak->name);
    return {};
}

bool lower_background_apps(const GamingContext& context, std::span<const BackgroundApp> apps,
                           ActiveSession& session, std::span<const monitoring::ProcessInfo> processes) {
    bool handled_new = false;
    for (const auto& app : apps) {
        // The search does not stop at the first match, since one program can run as several
        // processes.
        for (const auto& process : processes) {
            if (!equals_ignoring_ascii_case(process.name, app.exe_name))
                continue;
            // A process id can be reused after its process ends, so only the pair of id and start
            // time identifies a run.
            const ProcessInstance instance{process.pid, process.start_time};
            // The run is marked before anything is tried and stays marked whatever happens. Later
            // calls with the same session therefore neither retry a failure nor repeat its
            // warning, and if two entries name the same program, the first one decides the
            // priority.
            if (!session.handled_processes.insert(instance).second)
                continue;
            // Set even if the claim or the change then fails, because the session's set of handled
            // runs has grown in any case.
            handled_new = true;
            // A run that a priority rule (or this session, from another thread) already holds is
            // left to it.
            if (!context.process_manager.claim_process({process.pid, process.start_time}, session.group_id))
                continue;
            auto changed = processes::set_process_priority(context.processes, context.revert.journal,
                                                           process.pid, app.priority, session.group_id, true);
            // A conflict adds neither an applied line nor a warning. Other errors become warnings,
            // so one process that cannot be changed does not fail the session.
            if (changed)
                session.applied.push_back(
                    fmt::format("{} lowered to {}", process.name, sys::priority_class_label(app.priority)));
            else if (changed.error().kind() != ErrorKind::Conflict)
                session.warnings.push_back(
                    fmt::format("{}: {}", process.name, app_error_message(changed.error())));
        }
    }
    return handled_new;
}

Result<ActiveSession> start_session(const GamingContext& context, std::string_view profile_id, bool launch) {
    // The profile pointer points into this local copy, so it stays valid through the start even if
    // the stored profiles are edited meanwhile.
    const auto profiles = context.state.clone_profiles();
    const GamingProfile* profile = find_profile_by_id(profiles, profile_id);
    if (!profile)
        return fail(AppError::not_found("gaming profile"));
    return start_session_for(context, *profile, launch, std::nullopt);
}

Result<ActiveSession> start_session_for(const GamingContext& context, const GamingProfile& profile,
                                        bool launch, const std::optional<AutoStart>& auto_start) {
    // Only a quick answer before any path is looked up. The check that counts is the one made
    // together with the store below.
    if (context.state.active_session())
        return fail(AppError::conflict("a gaming session is already active"));
    if (launch) {
        auto native = context.resolve_path(profile.exe_path);
        // With an error code the file check does not throw; a path that cannot be examined is
        // treated like a missing file.
        std::error_code ec;
        if (!native || !fs::is_regular_file(*native, ec))
            return fail(AppError::not_found(fmt::format("{} no longer exists", profile.exe_path)));
        // Only a local .exe named as the profile says is ever started.
        if (!is_local_exe_path(profile.exe_path, profile.exe_name))
            return fail(AppError::invalid_input("select the game's .exe file"));
    }

    // This is the start's private record. It is filled without holding the slot, while the watch
    // may be changing the stored one.
    ActiveSession session;
    session.id = new_uuid_v4();
    session.group_id = session_group_id(session.id);
    session.profile_id = profile.id;
    session.profile_name = profile.name;
    session.exe_name = profile.exe_name;
    session.started_at = utc_now();
    session.launched_by_veltra = launch;

    // The check and the store are one step, so two starts cannot both pass the check.
    auto reserved = context.state.with_active([&](ActiveSlot& slot) -> Result<> {
        if (slot.session)
            return fail(AppError::conflict("a gaming session is already active"));
        // Refuses a run that began no later than the moment the user ended a session for the same
        // program. If that moment is 1000, a game started at 950 or 1000 is refused and one
        // started at 1001 goes ahead. A start without auto_start skips the test, so the user can
        // always begin again by hand.
        if (auto_start) {
            auto ended = slot.ended_by_user.find(profile.exe_name);
            if (ended != slot.ended_by_user.end() && auto_start->instance.start_time <= ended->second)
                return fail(AppError::conflict("the session for this game was ended by the user"));
        }
        slot.session = session;
        return {};
    });
    if (!reserved)
        return fail(std::move(reserved).error());
    // On disk before any change, so that a restart after a crash undoes them.
    context.state.save_active_session();

    if (auto applied = apply_profile_settings(context, profile, session); !applied)
        return fail(roll_back_start(context, profile, session, std::move(applied).error()));

    // Problems here become warnings in the session and cannot cause a rollback, unlike the
    // settings above and the launch below.
    if (!profile.background_apps.empty())
        lower_background_apps(context, profile.background_apps, session, current_processes(context));

    // The launch comes last, so the game begins with the settings already in place; if it cannot
    // start, they are all reverted.
    if (launch) {
        if (auto launched = launch_game(context, profile); !launched)
            return fail(roll_back_start(context, profile, session, std::move(launched).error()));
        session.applied.emplace_back("Game launched");
    }

    // The watch may have detected the game meanwhile, and a stop may have ended the session.
    auto stored = context.state.with_active([&](ActiveSlot& slot) -> std::optional<ActiveSession> {
        if (!is_same_session(slot, session.id))
            return std::nullopt;
        merge_started(*slot.session, session);
        // A copy made after the merge, so the code below can read it without holding the slot and
        // sees the watch's additions too.
        return slot.session;
    });
    if (!stored) {
        // Whatever was applied after the stop's revert is undone here.
        revert_session_group(context, session.group_id);
        return fail(ended_while_starting());
    }
    context.state.save_active_session();

    persistence::record_activity(context.activity, ActivityCategory::Gaming, ActivityOutcome::Success,
                                 fmt::format("Gaming session started: {}", profile.name),
                                 stored->applied.empty()
                                     ? std::string("No changes were needed.")
                                     : fmt::format("{}", fmt::join(stored->applied, ", ")));
    return std::move(*stored);
}

Result<SessionSummary> stop_session(const GamingContext& context, std::string_view reason) {
    // Taking the session out in one step makes this call its only owner. A second stop at the same
    // time finds the slot empty and gets not_found, so just one summary is written.
    auto taken = context.state.with_active([&](ActiveSlot& slot) -> std::optional<ActiveSession> {
        if (!slot.session)
            return std::nullopt;
        // Noted in the same step that empties the slot. Otherwise the watch could find the slot
        // free, see no note and start a session for the same run again.
        if (ended_by_user(reason))
            slot.ended_by_user[slot.session->exe_name] = unix_seconds(utc_now());
        // Moving out of the optional would leave it holding an emptied session that still counts
        // as active; the exchange really clears it.
        return std::exchange(slot.session, std::nullopt);
    });
    if (!taken)
        return fail(AppError::not_found("no active gaming session"));
    const ActiveSession& session = *taken;

    const auto items = revert_session_group(context, session.group_id);
    SessionSummary summary;
    summary.id = session.id;
    summary.profile_name = session.profile_name;
    summary.exe_name = session.exe_name;
    summary.started_at = session.started_at;
    summary.ended_at = utc_now();
    // Whole seconds, cut off and not rounded: 59.9 seconds count as 59.
    summary.duration_secs =
        std::chrono::duration_cast<std::chrono::seconds>(summary.ended_at - summary.started_at).count();
    summary.end_reason = std::string(reason);
    const auto& samples = session.samples.items();
    // Taken from the full list before thinning, so a short peak that is missing from the stored
    // samples still shows in the maxima.
    summary.stats = session_stats(samples);
    // The step is the count divided by the limit, rounded up, so the result never exceeds the
    // limit. If the limit were 100, 250 samples would give (250 + 99) / 100 = 3, and every third
    // sample leaves 84.
    summary.samples =
        samples.size() > kMaxSummarySamples
            ? thin_samples(samples, (samples.size() + kMaxSummarySamples - 1) / kMaxSummarySamples)
            : samples;
    summary.applied = session.applied;
    for (const auto& item : items) {
        summary.restore_messages.push_back(
            item.failed ? fmt::format("FAILED {}: {}", item.outcome.description, item.outcome.message)
                        : fmt::format("{}: {}", item.outcome.description, item.outcome.message));
        // One failed entry makes this false for good; later successes do not bring it back.
        summary.restored_ok = summary.restored_ok && !item.failed;
    }

    context.state.append_history(summary);
    // The file goes only now, so that a crash during the revert still finds the session; a
    // session started since the take-out is what the save writes instead.
    context.state.save_active_session();
    persistence::record_activity(
        context.activity, ActivityCategory::Gaming,
        summary.restored_ok ? ActivityOutcome::Success : ActivityOutcome::Partial,
        fmt::format("Gaming session ended: {}", summary.profile_name),
        fmt::format("{}. {} change(s) restored{}.", reason, items.size(),
                    summary.restored_ok ? "" : " with problems (see session history)"));
    return summary;
}

void end_active_session(const GamingContext& context, std::string_view reason) {
    // The session may vanish between this check and the stop, which then answers not_found; that
    // result is dropped like any other.
    if (context.state.active_session())
        (void)stop_session(context, reason);
}

std::optional<std::string> recover_left_over_session(const GamingContext& context) {
    auto left = take_left_over_session(context.state.active_path());
    if (!left)
        return std::nullopt;
    // The saved session goes back into the slot and is ended in the normal way, which gives it the
    // same revert, summary and history entry. This has to run before any session is started, as it
    // replaces whatever the slot holds.
    context.state.with_active([&](ActiveSlot& slot) { slot.session = std::move(*left); });
    // This reason is not one of the user's own, so a game that is still running is not barred from
    // an automatic start.
    auto summary = stop_session(context, kEndedByCrash);
    if (!summary)
        return fmt::format("A gaming session was interrupted and could not be fully restored: {}",
                           app_error_message(summary.error()));
    // There is one restore message for each reverted entry, so the number includes entries that
    // failed.
    return fmt::format("The gaming session for {} was interrupted. {} change(s) were restored{}.",
                       summary->profile_name, summary->restore_messages.size(),
                       summary->restored_ok ? "" : " with problems");
}

}  // namespace veltra::gaming
