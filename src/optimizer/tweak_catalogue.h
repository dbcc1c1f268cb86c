#pragma once

// The built-in tweak catalogue: every system tweak the program can apply, verify and undo,
// as constant data. The tweak engine reads it; nothing here touches the system.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sys/setting_types.h"

namespace veltra::optimizer {

enum class Risk : std::uint8_t { Low, Medium, High };

enum class TweakCategory : std::uint8_t {
    Power,
    Gaming,
    Visual,
    Input,
    Taskbar,
    Explorer,
    Privacy,
    Background
};

inline constexpr std::size_t kTweakCategoryCount = 8;

// --- desired values -----------------------------------------------------------------------

// The setting must hold exactly this value.
struct Exact {
    sys::SettingValue value;
    bool operator==(const Exact&) const = default;
};
// An accessibility flags word: the current flags with these bits cleared, the others kept.
struct ClearFlags {
    std::uint32_t mask = 0;
    bool operator==(const ClearFlags&) const = default;
};
// A REG_SZ list of "key=value" items separated by ";": each key must carry its value,
// the other items stay.
struct ListEntries {
    std::vector<std::pair<std::string, std::string>> entries;
    bool operator==(const ListEntries&) const = default;
};
// The active power scheme must be a high-performance plan of this PC.
struct HighPerformancePlan {
    bool operator==(const HighPerformancePlan&) const = default;
};

using DesiredValue = std::variant<Exact, ClearFlags, ListEntries, HighPerformancePlan>;

// --- entries ------------------------------------------------------------------------------

struct TweakSetting {
    sys::SettingTarget target;
    // What Windows assumes while a registry value does not exist; empty for other targets.
    std::optional<sys::SettingValue> value_when_absent;
    DesiredValue desired;
    bool operator==(const TweakSetting&) const = default;
};

// The build of the first supported Windows 10 release: tweaks from it on exist everywhere.
inline constexpr std::uint32_t kEveryBuild = 10240;

struct TweakDefinition {
    std::vector<TweakSetting> settings;
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view benefit;
    std::string_view drawbacks;
    // The Windows 11 wording, levels joined by " › ".
    std::string_view settings_location;
    std::uint32_t min_build = kEveryBuild;
    bool requires_admin = false;
    bool requires_signout = false;
    bool recommended = false;
    bool one_click = false;
    Risk risk = Risk::Low;
    TweakCategory category = TweakCategory::Power;
};

// A registry value in HKEY_CURRENT_USER.
sys::SettingTarget registry_target(std::string_view path, std::string_view name);

// A HKEY_CURRENT_USER value that must hold the REG_DWORD `desired`; Windows assumes the
// REG_DWORD `absent` while the value does not exist when `has_absent` is set.
TweakSetting registry_setting(std::string_view path, std::string_view name, std::uint32_t desired,
                              bool has_absent, std::uint32_t absent);

// A value of "Keyboard Layout\Toggle" set to REG_SZ "3", which switches its shortcut off.
TweakSetting layout_toggle_setting(std::string_view name);

// All entries in catalogue order, built on first use and never changed afterwards.
const std::vector<TweakDefinition>& tweak_catalogue();

// The entry whose id equals `id` exactly; not found: "tweak '{id}'".
Result<const TweakDefinition*> find_tweak(std::span<const TweakDefinition> catalogue, std::string_view id);
// The same over the built-in catalogue.
Result<const TweakDefinition*> find_tweak(std::string_view id);

}  // namespace veltra::optimizer

namespace veltra::json {

template <>
struct EnumNames<optimizer::Risk> {
    static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};
template <>
struct EnumNames<optimizer::TweakCategory> {
    static constexpr std::array<std::string_view, optimizer::kTweakCategoryCount> names{
        "power", "gaming", "visual", "input", "taskbar", "explorer", "privacy", "background",
    };
};

}  // namespace veltra::json
