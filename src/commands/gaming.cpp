#include "commands/gaming.h"

#include <algorithm>
#include <limits>
#include <ranges>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/utf8.h"
#include "gaming/exe_name.h"
#include "gaming/session.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

using json::Json;
using sys::PriorityClass;

constexpr std::size_t kMaxProfileNameChars = 60;
constexpr std::size_t kMaxBackgroundApps = 30;

bool is_drive_path(std::string_view path) {
    return path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool is_network_or_device_path(std::string_view path) {
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

std::vector<std::string> power_plan_guids(const services::Services& s) {
    std::vector<std::string> out;
    if (auto plans = s.system->list_power_schemes())
        for (const auto& plan : *plans)
            out.push_back(plan.guid);
    return out;
}

Result<Json> save_profile(services::Services& s, gaming::GamingProfile given) {
    auto profile = TRY(check_profile_for_save(std::move(given), power_plan_guids(s)));
    const auto now = utc_now();
    auto& state = *s.gaming;
    return state.with_profiles([&](std::vector<gaming::GamingProfile>& profiles) -> Result<Json> {
        if (profile.id.empty()) {
            profile.id = new_uuid_v4();
            profile.created_at = now;
        }
        profile.updated_at = now;
        if (gaming::exe_used_by_other_profile(profiles, profile.exe_name, profile.id))
            return fail(AppError::conflict(fmt::format("a profile for {} already exists", profile.exe_name)));
        auto same = std::ranges::find(profiles, profile.id, &gaming::GamingProfile::id);
        if (same != profiles.end()) {
            profile.created_at = same->created_at;
            *same = profile;
        } else {
            profiles.push_back(profile);
        }
        TRY(gaming::save_gaming_profiles(state.profiles_path(), profiles));
        return json::to_json(profile);
    });
}

Result<Json> delete_profile(services::Services& s, const std::string& id) {
    if (auto active = s.gaming->active_session(); active && active->profile_id == id)
        return fail(AppError::conflict("end the active session first"));
    auto& state = *s.gaming;
    return state.with_profiles([&](std::vector<gaming::GamingProfile>& profiles) -> Result<Json> {
        if (std::erase_if(profiles, [&](const gaming::GamingProfile& p) { return p.id == id; }) == 0)
            return fail(AppError::not_found("profile"));
        TRY(gaming::save_gaming_profiles(state.profiles_path(), profiles));
        return Json(nullptr);
    });
}

Json session_history(const services::Services& s) {
    Json out = Json::array();
    for (const auto& summary : std::views::reverse(s.gaming->history()))
        out.push_back(json::to_json(summary));
    return out;
}

}  // namespace

Result<gaming::GamingProfile> check_profile_for_save(gaming::GamingProfile profile,
                                                     const std::vector<std::string>& power_plans) {
    profile.name = trim_unicode_space(profile.name);
    const std::size_t name_chars = character_count(profile.name);
    if (name_chars == 0 || name_chars > kMaxProfileNameChars)
        return fail(AppError::invalid_input("profile name must be 1-60 characters"));

    // Only a game on a local drive is started, never one on a share or a device path.
    if (is_network_or_device_path(profile.exe_path))
        return fail(AppError::invalid_input("the game must be on a local drive"));
    if (!is_drive_path(profile.exe_path) || !ascii_lowered(profile.exe_path).ends_with(".exe"))
        return fail(AppError::invalid_input("select the game's .exe file"));
    const std::string_view path = profile.exe_path;
    profile.exe_name = TRY(gaming::validate_exe_name(path.substr(path.find_last_of("\\/") + 1)));
    if (!gaming::is_local_exe_path(profile.exe_path, profile.exe_name))
        return fail(AppError::invalid_input("select the game's .exe file"));

    if (profile.power_plan && (!is_guid_text(*profile.power_plan) ||
                               !gaming::contains_ignore_case(power_plans, *profile.power_plan)))
        return fail(AppError::invalid_input("unknown power plan"));
    if (profile.game_priority && *profile.game_priority != PriorityClass::Normal &&
        *profile.game_priority != PriorityClass::AboveNormal && *profile.game_priority != PriorityClass::High)
        return fail(AppError::invalid_input("game priority must be Normal, Above normal or High"));
    if (profile.background_apps.size() > kMaxBackgroundApps)
        return fail(AppError::invalid_input("at most 30 background applications"));
    for (auto& app : profile.background_apps) {
        app.exe_name = TRY(gaming::validate_exe_name(app.exe_name));
        if (app.priority != PriorityClass::Idle && app.priority != PriorityClass::BelowNormal)
            return fail(
                AppError::invalid_input("background apps can only be lowered to Below normal or Low"));
        if (app.exe_name == profile.exe_name)
            return fail(AppError::invalid_input("the game cannot also be a background app"));
    }
    return profile;
}

Result<> register_gaming_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("gaming_profiles", [](CommandContext& c) -> CommandOutcome {
        Json out = Json::array();
        for (const auto& profile : c.services()->gaming->clone_profiles())
            out.push_back(json::to_json(profile));
        return out;
    }));

    TRY(dispatcher.register_handler("gaming_profile_save", [](CommandContext& c) -> CommandOutcome {
        auto profile = TRY(c.arg("profile", json::read_gaming_profile));
        return save_profile(*c.services(), std::move(profile));
    }));

    TRY(dispatcher.register_handler("gaming_profile_delete", [](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        return delete_profile(*c.services(), id);
    }));

    TRY(dispatcher.register_handler("gaming_session_start", [](CommandContext& c) -> CommandOutcome {
        auto profile_id = TRY(c.arg("profileId", arg::text));
        auto launch = TRY(c.arg("launch", arg::boolean));
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([services, profile_id = std::move(profile_id), launch]() -> Result<Json> {
            return json::to_json(
                TRY(gaming::start_session(services::gaming_context(*services), profile_id, launch)));
        });
    }));

    TRY(dispatcher.register_handler("gaming_session_stop", [](CommandContext& c) -> CommandOutcome {
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([services]() -> Result<Json> {
            return json::to_json(
                TRY(gaming::stop_session(services::gaming_context(*services), gaming::kEndedByYou)));
        });
    }));

    TRY(dispatcher.register_handler("gaming_session_active", [](CommandContext& c) -> CommandOutcome {
        const auto since = TRY(c.optional_arg("sinceSample", arg::uint64));
        auto active = services::active_game_session(*c.services());
        if (!active)
            return Json(nullptr);
        std::optional<std::int64_t> after;
        if (since)
            after = static_cast<std::int64_t>(
                std::min<std::uint64_t>(*since, std::numeric_limits<std::int64_t>::max()));
        return json::to_json(*active, after);
    }));

    TRY(dispatcher.register_handler("gaming_sessions", [](CommandContext& c) -> CommandOutcome {
        return session_history(*c.services());
    }));
    return {};
}

}  // namespace veltra::commands
