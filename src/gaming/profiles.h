#pragma once

// Game profiles: which game a session is for and what the session changes while it runs. The
// list is kept in `gaming-profiles.json`, in the order in which the watch tries profiles.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "sys/priority_class.h"

namespace veltra::gaming {

inline constexpr std::string_view kProfilesFileName = "gaming-profiles.json";

struct BackgroundApp {
    std::string exe_name;
    sys::PriorityClass priority = sys::PriorityClass::BelowNormal;
    bool operator==(const BackgroundApp&) const = default;
};

// The member defaults are those of a key missing from a stored profile.
struct GamingProfile {
    std::string id;
    std::string name;
    // A Windows path; also the value name of the graphics preference.
    std::string exe_path;
    // Lower case; compared with process names ignoring ASCII case.
    std::string exe_name;
    std::optional<std::string> power_plan;
    // None and Normal leave the game's priority alone.
    std::optional<sys::PriorityClass> game_priority = sys::PriorityClass::AboveNormal;
    std::vector<BackgroundApp> background_apps;
    bool enable_game_mode = true;
    bool disable_accessibility_shortcuts = true;
    bool gpu_high_performance = false;
    bool auto_activate = true;
    std::optional<UtcTime> created_at;
    std::optional<UtcTime> updated_at;
    bool operator==(const GamingProfile&) const = default;
};

const GamingProfile* find_profile_by_id(const std::vector<GamingProfile>& profiles, std::string_view id);
// Another profile (a different id) already has this name, compared byte for byte.
bool exe_used_by_other_profile(const std::vector<GamingProfile>& profiles, std::string_view exe_name,
                               std::string_view id);
// An element of `list` equals `value` ignoring ASCII case.
bool contains_ignore_case(const std::vector<std::string>& list, std::string_view value);

// Missing or unreadable: no profiles; damaged: set aside, no profiles.
std::vector<GamingProfile> load_gaming_profiles(const std::filesystem::path& path);
// The whole list, pretty-printed. The caller holds the profile lock.
Result<> save_gaming_profiles(const std::filesystem::path& path, const std::vector<GamingProfile>& profiles);

}  // namespace veltra::gaming

namespace veltra::json {

// The 13 keys in their fixed order.
Json to_json(const gaming::GamingProfile& profile);
Json to_json(const gaming::BackgroundApp& app);
// Unknown keys are skipped; a profile may also be the array of its values in key order, the
// missing trailing ones taking their defaults. A priority class may also be the one-key
// object {name: null}.
Result<gaming::GamingProfile> read_gaming_profile(const Json& value);
Result<gaming::BackgroundApp> read_background_app(const Json& value);
Result<std::vector<gaming::GamingProfile>> read_gaming_profiles(const Json& value);
Result<sys::PriorityClass> read_priority_class(const Json& value);

}  // namespace veltra::json
