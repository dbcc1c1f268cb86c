#pragma once

// Starting and ending game sessions. A session applies its profile's settings as temporary
// journal entries of the group "session:{id}"; ending it reverts the whole group.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gaming/gaming_context.h"
#include "gaming/gaming_state.h"
#include "gaming/profiles.h"
#include "gaming/session_records.h"
#include "monitoring/process_list.h"

namespace veltra::gaming {

inline constexpr std::string_view kEndedByYou = "Ended by you";
inline constexpr std::string_view kEndedFromTray = "Ended from the tray";
inline constexpr std::string_view kEndedByRestoreAll = "Restore all changes";
inline constexpr std::string_view kEndedByClose = "Veltra was closed";
inline constexpr std::string_view kEndedByCrash =
    "Veltra stopped unexpectedly; settings restored at next start";
inline constexpr std::string_view kNotDetectedReason = "The game was not detected within 10 minutes";

inline constexpr std::string_view kGpuPreferenceKey = R"(Software\Microsoft\DirectX\UserGpuPreferences)";
inline constexpr std::string_view kGpuHighPerformance = "GpuPreference=2;";

// Whether an end reason is the user's own decision: the watch then leaves that game run alone.
bool ended_by_user(std::string_view reason);

// The game's path is a local Windows path (drive letter, colon, slash) whose file name is
// `exe_name` ignoring ASCII case and ends in ".exe"; network and device paths are refused.
bool is_local_exe_path(std::string_view exe_path, std::string_view exe_name);

// The game run that the watch found for an automatic start.
struct AutoStart {
    ProcessInstance instance;
};

// Records the session, applies the profile's settings and launches the game when asked.
// A failure after the session was recorded reverts what was applied and clears the session.
Result<ActiveSession> start_session(const GamingContext& context, std::string_view profile_id, bool launch);
// The same for a profile already copied out; `auto_start` when the watch starts it.
Result<ActiveSession> start_session_for(const GamingContext& context, const GamingProfile& profile,
                                        bool launch, const std::optional<AutoStart>& auto_start);

// Applies one catalogue tweak in the session's group, temporary; appends the tweak's name to
// `applied`. A tweak already in its target state is no error and adds nothing.
Result<> apply_session_tweak(const GamingContext& context, std::string_view tweak_id,
                             const std::string& group_id, std::vector<std::string>& applied);

// Lowers the processes of the background applications that the session has not handled yet.
// Never fails; answers whether it handled a run it had not handled before.
bool lower_background_apps(const GamingContext& context, std::span<const BackgroundApp> apps,
                           ActiveSession& session, std::span<const monitoring::ProcessInfo> processes);

// Ends the active session: reverts its group, adds the summary to the history, removes the
// active-session file and records the activity entry.
Result<SessionSummary> stop_session(const GamingContext& context, std::string_view reason);

// Ends the active session, when there is one, with `reason`; the outcome is only logged by
// stop_session's own entries.
void end_active_session(const GamingContext& context, std::string_view reason);

// Ends a session that the previous run left in the active-session file; the text for the
// recovery report, or nothing when there was none.
std::optional<std::string> recover_left_over_session(const GamingContext& context);

}  // namespace veltra::gaming
