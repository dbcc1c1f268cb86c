#pragma once

// The per-category tables of the tweak catalogue and the few helpers they share. Each table
// lists its entries in catalogue order; tweak_catalogue.cpp interleaves them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "optimizer/tweak_catalogue.h"
#include "sys/setting_types.h"

namespace veltra::optimizer::tweaks {

std::vector<TweakDefinition> power_tweaks();
std::vector<TweakDefinition> gaming_tweaks();
std::vector<TweakDefinition> visual_tweaks();
std::vector<TweakDefinition> input_tweaks();
std::vector<TweakDefinition> taskbar_tweaks();
std::vector<TweakDefinition> explorer_tweaks();
std::vector<TweakDefinition> privacy_tweaks();
std::vector<TweakDefinition> background_tweaks();

// Registry keys used by several tables.
inline constexpr std::string_view kExplorerAdvanced =
    R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)";
inline constexpr std::string_view kSearchSettings =
    R"(Software\Microsoft\Windows\CurrentVersion\SearchSettings)";
inline constexpr std::string_view kNotificationSettings =
    R"(Software\Microsoft\Windows\CurrentVersion\Notifications\Settings)";

// A system parameter that must hold exactly `value`.
inline TweakSetting spi_setting(sys::SpiSetting setting, sys::SpiValue value) {
    return {sys::SpiTarget{setting}, std::nullopt, Exact{sys::SpiSettingValue{std::move(value)}}};
}

// An accessibility system parameter whose `mask` bits are to be cleared.
inline TweakSetting spi_clear_flags(sys::SpiSetting setting, std::uint32_t mask) {
    return {sys::SpiTarget{setting}, std::nullopt, ClearFlags{mask}};
}

// A power setting's plugged-in value. The scheme stays empty: the engine always works on
// the scheme that is active at that moment.
inline TweakSetting power_setting(sys::PowerSettingKind kind, std::uint32_t value) {
    return {sys::PowerSettingTarget{"", kind}, std::nullopt, Exact{sys::PowerSettingValue{kind, value}}};
}

// A HKEY_CURRENT_USER REG_SZ list in which each key must carry its value.
inline TweakSetting registry_list_setting(
    std::string_view path, std::string_view name,
    std::initializer_list<std::pair<std::string, std::string>> entries) {
    return {registry_target(path, name), std::nullopt, ListEntries{entries}};
}

}  // namespace veltra::optimizer::tweaks
