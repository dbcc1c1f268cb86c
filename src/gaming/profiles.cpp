/*
 * Searches profile lists, loads and saves them, and describes how a profile and its background
 * apps look as JSON. Each record has one field list that serves reading and writing alike, so a
 * key added there takes effect both ways. The json functions at the end are the entry points to
 * these lists, and loading and saving use them.
 */
#include "gaming/profiles.h"

#include <algorithm>
#include <array>

#include "base/record_fields.h"
#include "base/text.h"
#include "persistence/store.h"

namespace veltra::gaming {

// The pointer leads into the caller's vector and ends with it, or when the vector changes. Of
// several equal ids the first is found; none gives null.
const GamingProfile* find_profile_by_id(const std::vector<GamingProfile>& profiles, std::string_view id) {
    auto it = std::ranges::find(profiles, id, &GamingProfile::id);
    return it == profiles.end() ? nullptr : &*it;
}

bool exe_used_by_other_profile(const std::vector<GamingProfile>& profiles, std::string_view exe_name,
                               std::string_view id) {
    // The profile's own id is left out, so saving it again under the same name is no clash. The
    // comparison is case-sensitive and relies on names in the lower case that validate_exe_name
    // returns.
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

// Writes the whole list each time, so the caller must pass every profile and not just the changed
// one.
Result<> save_gaming_profiles(const std::filesystem::path& path, const std::vector<GamingProfile>& profiles) {
    json::Json list = json::Json::array();
    for (const auto& profile : profiles)
        list.push_back(json::to_json(profile));
    return persistence::save_json_store(path, list);
}

// Read by name or in the tagged form {"high": null}.
struct PriorityCodec {
    // Only reading knows the tagged form; a value read that way is written back as a plain enum
    // value.
    static json::Json write(sys::PriorityClass value) { return json::enum_json(value); }
    static Result<sys::PriorityClass> read(const json::Json& value) {
        return json::read_priority_class(value);
    }
};

constexpr auto record_fields(json::Of<BackgroundApp>) {
    using A = BackgroundApp;
    // Both keys are required. The array form has no keys, so the order here decides which value
    // belongs to which field.
    const std::tuple fields{
        json::required("exeName", &A::exe_name),
        json::required<PriorityCodec>("priority", &A::priority),
    };
    return json::record<A>("BackgroundApp", fields, json::Form::object_or_array);
}

// Every key may be missing and then keeps its default; the optional ones take null as none.
constexpr auto record_fields(json::Of<GamingProfile>) {
    using P = GamingProfile;
    // Order matters here too, since a shorter array fills the fields from the front: a new field
    // belongs at the end, or older arrays would shift.
    const std::tuple fields{
        json::with_default("id", &P::id),
        json::with_default("name", &P::name),
        json::with_default("exePath", &P::exe_path),
        json::with_default("exeName", &P::exe_name),
        json::with_default<json::NullableCodec<std::string>>("powerPlan", &P::power_plan),
        json::with_default<json::NullableCodec<sys::PriorityClass, PriorityCodec>>("gamePriority",
                                                                                   &P::game_priority),
        json::with_default("backgroundApps", &P::background_apps),
        json::with_default("enableGameMode", &P::enable_game_mode),
        json::with_default("disableAccessibilityShortcuts", &P::disable_accessibility_shortcuts),
        json::with_default("gpuHighPerformance", &P::gpu_high_performance),
        json::with_default("autoActivate", &P::auto_activate),
        json::with_default<json::NullableCodec<UtcTime>>("createdAt", &P::created_at),
        json::with_default<json::NullableCodec<UtcTime>>("updatedAt", &P::updated_at),
    };
    return json::record<P>("GamingProfile", fields, json::Form::object_or_shorter_array);
}

}  // namespace veltra::gaming

namespace veltra::json {

Result<sys::PriorityClass> read_priority_class(const Json& value) {
    // The size is tested before begin() is used, so an empty object is not dereferenced. {"high":
    // null} passes "high" on as the name; {"high": 1} or an object with two keys goes to the plain
    // reader.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return enum_from_name<sys::PriorityClass>(value.begin().key());
    return read_enum<sys::PriorityClass>(value);
}

Json to_json(const gaming::BackgroundApp& app) {
    return write_record(app);
}

Json to_json(const gaming::GamingProfile& p) {
    return write_record(p);
}

Result<gaming::BackgroundApp> read_background_app(const Json& value) {
    return read_record<gaming::BackgroundApp>(value);
}

Result<gaming::GamingProfile> read_gaming_profile(const Json& value) {
    return read_record<gaming::GamingProfile>(value);
}

Result<std::vector<gaming::GamingProfile>> read_gaming_profiles(const Json& value) {
    return read_array(value, read_gaming_profile);
}

}  // namespace veltra::json
