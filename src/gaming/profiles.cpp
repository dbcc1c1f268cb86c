#include "gaming/profiles.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "persistence/store.h"

namespace veltra::gaming {

const GamingProfile* find_profile_by_id(const std::vector<GamingProfile>& profiles, std::string_view id) {
    auto it = std::ranges::find(profiles, id, &GamingProfile::id);
    return it == profiles.end() ? nullptr : &*it;
}

bool exe_used_by_other_profile(const std::vector<GamingProfile>& profiles, std::string_view exe_name,
                               std::string_view id) {
    return std::ranges::any_of(profiles,
                               [&](const GamingProfile& p) { return p.exe_name == exe_name && p.id != id; });
}

bool contains_ignore_case(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::any_of(
        list, [&](const std::string& item) { return equals_ignoring_ascii_case(item, value); });
}

std::vector<GamingProfile> load_gaming_profiles(const std::filesystem::path& path) {
    return persistence::load_json_store(path, json::read_gaming_profiles, std::vector<GamingProfile>{});
}

Result<> save_gaming_profiles(const std::filesystem::path& path, const std::vector<GamingProfile>& profiles) {
    json::Json list = json::Json::array();
    for (const auto& profile : profiles)
        list.push_back(json::to_json(profile));
    return persistence::save_json_store(path, list);
}

}  // namespace veltra::gaming

namespace veltra::json {

namespace {

constexpr std::array<std::string_view, 13> kProfileKeys{"id",
                                                        "name",
                                                        "exePath",
                                                        "exeName",
                                                        "powerPlan",
                                                        "gamePriority",
                                                        "backgroundApps",
                                                        "enableGameMode",
                                                        "disableAccessibilityShortcuts",
                                                        "gpuHighPerformance",
                                                        "autoActivate",
                                                        "createdAt",
                                                        "updatedAt"};
constexpr std::array<std::string_view, 2> kBackgroundAppKeys{"exeName", "priority"};

// A key that may be null: missing takes `fallback`, null gives none.
template <class F, class T>
Result<std::optional<T>> nullable(const ObjectReader& r, std::string_view key, F&& read,
                                  std::optional<T> fallback) {
    const Json* v = r.find(key);
    if (!v)
        return fallback;
    if (v->is_null())
        return std::optional<T>{};
    auto value = read(*v);
    if (!value)
        return fail(std::move(value).error());
    return std::optional<T>(std::move(*value));
}

Json priority_json(const std::optional<sys::PriorityClass>& value) {
    return value ? enum_json(*value) : Json(nullptr);
}

Json time_or_null(const std::optional<UtcTime>& value) {
    return value ? time_json(*value) : Json(nullptr);
}

}  // namespace

Result<sys::PriorityClass> read_priority_class(const Json& value) {
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return enum_from_name<sys::PriorityClass>(value.begin().key());
    return read_enum<sys::PriorityClass>(value);
}

Json to_json(const gaming::BackgroundApp& app) {
    Json out = Json::object();
    out["exeName"] = app.exe_name;
    out["priority"] = enum_json(app.priority);
    return out;
}

Json to_json(const gaming::GamingProfile& p) {
    Json apps = Json::array();
    for (const auto& app : p.background_apps)
        apps.push_back(to_json(app));
    Json out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["exePath"] = p.exe_path;
    out["exeName"] = p.exe_name;
    out["powerPlan"] = optional_json(p.power_plan);
    out["gamePriority"] = priority_json(p.game_priority);
    out["backgroundApps"] = std::move(apps);
    out["enableGameMode"] = p.enable_game_mode;
    out["disableAccessibilityShortcuts"] = p.disable_accessibility_shortcuts;
    out["gpuHighPerformance"] = p.gpu_high_performance;
    out["autoActivate"] = p.auto_activate;
    out["createdAt"] = time_or_null(p.created_at);
    out["updatedAt"] = time_or_null(p.updated_at);
    return out;
}

Result<gaming::BackgroundApp> read_background_app(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kBackgroundAppKeys, "BackgroundApp"));
    auto r = TRY(ObjectReader::open(object.get(), "BackgroundApp"));
    gaming::BackgroundApp app;
    app.exe_name = TRY(r.required("exeName", read_string));
    app.priority = TRY(r.required("priority", read_priority_class));
    return app;
}

Result<gaming::GamingProfile> read_gaming_profile(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kProfileKeys, "GamingProfile", true));
    auto r = TRY(ObjectReader::open(object.get(), "GamingProfile"));
    const gaming::GamingProfile d;
    gaming::GamingProfile p;
    p.id = TRY(r.with_default("id", read_string, d.id));
    p.name = TRY(r.with_default("name", read_string, d.name));
    p.exe_path = TRY(r.with_default("exePath", read_string, d.exe_path));
    p.exe_name = TRY(r.with_default("exeName", read_string, d.exe_name));
    p.power_plan = TRY(nullable(r, "powerPlan", read_string, d.power_plan));
    p.game_priority = TRY(nullable(r, "gamePriority", read_priority_class, d.game_priority));
    p.background_apps = TRY(r.with_default(
        "backgroundApps", [](const Json& v) { return read_array(v, read_background_app); },
        d.background_apps));
    p.enable_game_mode = TRY(r.with_default("enableGameMode", read_bool, d.enable_game_mode));
    p.disable_accessibility_shortcuts =
        TRY(r.with_default("disableAccessibilityShortcuts", read_bool, d.disable_accessibility_shortcuts));
    p.gpu_high_performance = TRY(r.with_default("gpuHighPerformance", read_bool, d.gpu_high_performance));
    p.auto_activate = TRY(r.with_default("autoActivate", read_bool, d.auto_activate));
    p.created_at = TRY(nullable(r, "createdAt", read_time, d.created_at));
    p.updated_at = TRY(nullable(r, "updatedAt", read_time, d.updated_at));
    return p;
}

Result<std::vector<gaming::GamingProfile>> read_gaming_profiles(const Json& value) {
    return read_array(value, read_gaming_profile);
}

}  // namespace veltra::json
