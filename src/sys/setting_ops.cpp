#include "sys/setting_ops.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace veltra::sys {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

constexpr std::array<std::string_view, kSpiSettingCount> kSpiLabels{
    "Animate controls and elements inside windows",
    "Animate windows when minimizing and maximizing",
    "Fade or slide menus into view",
    "Fade or slide ToolTips into view",
    "Slide open combo boxes",
    "Smooth-scroll list boxes",
    "Show window contents while dragging",
    "Show shadows under mouse pointer",
    "Show shadows under windows",
    "Fade out menu items after clicking",
    "Fade selection rectangle",
    "Enhance pointer precision",
    "Sticky Keys options",
    "Filter Keys options",
    "Toggle Keys options",
    "Fade ToolTips",
    "Hide pointer while typing",
    "Show pointer location when pressing Ctrl",
    "Default beep",
    "Submenu open delay (ms)",
    "Keyboard repeat delay (0 = shortest)",
    "Keyboard repeat rate (31 = fastest)",
    "Lines to scroll per wheel notch",
    "Move pointer to the default button",
    "Underline access keys",
    "Activate a window by pointing at it",
    "Text cursor width (pixels)",
    "Show notifications for (seconds)",
};

std::string reg_value_label(const RegValue& value) {
    return std::visit(Overloaded{
                          [](const RegDword& v) { return fmt::to_string(v.data); },
                          [](const RegQword& v) { return fmt::to_string(v.data); },
                          [](const RegSz& v) { return v.data; },
                          [](const RegExpandSz& v) { return v.data; },
                          [](const RegMultiSz& v) { return fmt::format("{}", fmt::join(v.data, "; ")); },
                          [](const RegBinary& v) { return fmt::format("{:02X}", fmt::join(v.data, " ")); },
                      },
                      value);
}

std::string spi_value_label(const SpiValue& value) {
    return std::visit(Overloaded{
                          [](const SpiBool& v) { return std::string(v.data ? "On" : "Off"); },
                          [](const SpiMouse& v) {
                              if (v.data[2] == 0)
                                  return std::string("Off");
                              return fmt::format("On ({}, {}, {})", v.data[0], v.data[1], v.data[2]);
                          },
                          [](const SpiFlags& v) { return fmt::format("flags 0x{:X}", v.data); },
                          [](const SpiNumber& v) { return fmt::to_string(v.data); },
                      },
                      value);
}

// The named choices of a power setting, by value index; empty for the numeric settings.
std::span<const std::string_view> power_choices(PowerSettingKind kind) {
    static constexpr std::array<std::string_view, 2> off_on{"Off", "On"};
    static constexpr std::array<std::string_view, 3> pcie{"Off", "Moderate power savings",
                                                          "Maximum power savings"};
    static constexpr std::array<std::string_view, 2> cooling{"Passive", "Active"};
    static constexpr std::array<std::string_view, 4> wireless{"Maximum performance", "Low power saving",
                                                              "Medium power saving", "Maximum power saving"};
    static constexpr std::array<std::string_view, 3> wake{"Off", "On", "Important wake timers only"};
    static constexpr std::array<std::string_view, 3> video{"Optimize video quality", "Balanced",
                                                           "Optimize power savings"};
    switch (kind) {
        case PowerSettingKind::UsbSelectiveSuspend:
            return off_on;
        case PowerSettingKind::PcieLinkState:
            return pcie;
        case PowerSettingKind::CoolingPolicy:
            return cooling;
        case PowerSettingKind::WirelessPowerSaving:
            return wireless;
        case PowerSettingKind::WakeTimers:
            return wake;
        case PowerSettingKind::VideoPlaybackQuality:
            return video;
        default:
            return {};
    }
}

std::string power_setting_value_label(const PowerSettingValue& v) {
    switch (v.setting) {
        case PowerSettingKind::MinProcessorState:
        case PowerSettingKind::MaxProcessorState:
            return fmt::format("{}%", v.value);
        case PowerSettingKind::DiskIdleTimeout:
        case PowerSettingKind::SleepTimeout:
        case PowerSettingKind::DisplayIdleTimeout:
        case PowerSettingKind::HibernateTimeout: {
            if (v.value == 0)
                return "Never";
            // 64 bits: rounding up must not wrap for values near 2^32.
            const std::uint64_t minutes = (std::uint64_t{v.value} + 59) / 60;
            return fmt::format("{} min", minutes);
        }
        default:
            break;
    }
    const auto choices = power_choices(v.setting);
    if (v.value < choices.size())
        return std::string(choices[v.value]);
    return fmt::to_string(v.value);
}

}  // namespace

Result<SettingValue> read_setting_value(const SystemReads& system, const SettingTarget& target) {
    return std::visit(
        Overloaded{
            [&](const RegistryTarget& t) -> Result<SettingValue> {
                auto value = TRY(system.read_registry_value(t.hive, t.path, t.name));
                return RegistrySettingValue{std::move(value)};
            },
            [&](const SpiTarget& t) -> Result<SettingValue> {
                return SpiSettingValue{TRY(system.get_spi(t.setting))};
            },
            [&](const ActivePowerSchemeTarget&) -> Result<SettingValue> {
                return PowerSchemeValue{TRY(system.active_power_scheme())};
            },
            [&](const PowerSettingTarget& t) -> Result<SettingValue> {
                return PowerSettingValue{t.setting, TRY(system.read_power_setting(t.scheme, t.setting))};
            },
        },
        target);
}

bool setting_values_equal(const SettingValue& a, const SettingValue& b) {
    // The member-wise equality of the value types is exactly the rule: same alternative at every
    // level, numbers, bytes and texts (byte for byte) equal, lists element by element.
    return a == b;
}

std::string setting_target_label(const SettingTarget& target) {
    return std::visit(
        Overloaded{
            [](const RegistryTarget& t) {
                std::string label = hive_path_text(t.hive, t.path);
                label.reserve(label.size() + 1 + t.name.size());
                label += '\\';
                label += t.name;
                return label;
            },
            [](const SpiTarget& t) { return std::string(kSpiLabels[static_cast<std::size_t>(t.setting)]); },
            [](const ActivePowerSchemeTarget&) { return std::string("Active power plan"); },
            [](const PowerSettingTarget& t) { return std::string(power_setting_info(t.setting).label); },
        },
        target);
}

std::string setting_value_label(const SettingValue& value, std::span<const PowerPlan> plans) {
    return std::visit(Overloaded{
                          [](const RegistrySettingValue& v) {
                              return v.value ? reg_value_label(*v.value) : std::string("(not set)");
                          },
                          [](const SpiSettingValue& v) { return spi_value_label(v.value); },
                          [&](const PowerSchemeValue& v) {
                              for (const auto& plan : plans)
                                  if (equals_ignoring_ascii_case(plan.guid, v.guid))
                                      return plan.name;
                              return v.guid;
                          },
                          [](const PowerSettingValue& v) { return power_setting_value_label(v); },
                      },
                      value);
}

}  // namespace veltra::sys
