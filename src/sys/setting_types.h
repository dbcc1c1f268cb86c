#pragma once

// Where a system setting lives (`SettingTarget`) and one value of it (`SettingValue`), with
// their JSON form. The same form is stored in the recovery journal, sent in command replies
// and exchanged with the elevated helper.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::sys {

enum class RegHive : std::uint8_t { CurrentUser, LocalMachine };

// Only startup backups and the elevated helper's actions name a view; a registry
// `SettingTarget` always means the 64-bit view.
enum class RegView : std::uint8_t { Native, Wow64 };

// --- registry values ----------------------------------------------------------------------

struct RegDword {
    std::uint32_t data = 0;
    bool operator==(const RegDword&) const = default;
};
struct RegQword {
    std::uint64_t data = 0;
    bool operator==(const RegQword&) const = default;
};
struct RegSz {
    std::string data;
    bool operator==(const RegSz&) const = default;
};
struct RegExpandSz {
    std::string data;
    bool operator==(const RegExpandSz&) const = default;
};
struct RegMultiSz {
    std::vector<std::string> data;
    bool operator==(const RegMultiSz&) const = default;
};
struct RegBinary {
    std::vector<std::uint8_t> data;
    bool operator==(const RegBinary&) const = default;
};

// One registry value with its type; the alternatives stand in the order of `RegValueType`.
using RegValue = std::variant<RegDword, RegQword, RegSz, RegExpandSz, RegMultiSz, RegBinary>;

enum class RegValueType : std::uint8_t { Dword, Qword, Sz, ExpandSz, MultiSz, Binary };

inline RegValueType reg_value_type(const RegValue& value) {
    return static_cast<RegValueType>(value.index());
}

// --- system parameters --------------------------------------------------------------------

struct SpiBool {
    bool data = false;
    bool operator==(const SpiBool&) const = default;
};
// First threshold, second threshold, acceleration (the three numbers of SPI_GETMOUSE).
struct SpiMouse {
    std::array<std::int32_t, 3> data{};
    bool operator==(const SpiMouse&) const = default;
};
// The dwFlags word of a STICKYKEYS, FILTERKEYS or TOGGLEKEYS structure.
struct SpiFlags {
    std::uint32_t data = 0;
    bool operator==(const SpiFlags&) const = default;
};
struct SpiNumber {
    std::uint32_t data = 0;
    bool operator==(const SpiNumber&) const = default;
};

using SpiValue = std::variant<SpiBool, SpiMouse, SpiFlags, SpiNumber>;

enum class SpiValueKind : std::uint8_t { Bool, Mouse, Flags, Number };

inline SpiValueKind spi_value_kind(const SpiValue& value) {
    return static_cast<SpiValueKind>(value.index());
}

enum class SpiSetting : std::uint8_t {
    ClientAreaAnimation,
    MinimizeAnimation,
    MenuAnimation,
    TooltipAnimation,
    ComboBoxAnimation,
    ListBoxSmoothScrolling,
    DragFullWindows,
    CursorShadow,
    DropShadow,
    MenuFade,
    SelectionFade,
    MouseAcceleration,
    StickyKeys,
    FilterKeys,
    ToggleKeys,
    TooltipFade,
    MouseVanish,
    MouseSonar,
    Beep,
    MenuShowDelay,
    KeyboardDelay,
    KeyboardSpeed,
    WheelScrollLines,
    SnapToDefaultButton,
    KeyboardCues,
    ActiveWindowTracking,
    CaretWidth,
    NotificationDuration,
};

inline constexpr std::size_t kSpiSettingCount = 28;

// The kind of value each system parameter takes.
SpiValueKind spi_setting_value_kind(SpiSetting setting);

// --- power settings -----------------------------------------------------------------------

// Each names one subgroup and setting GUID pair; its value is the plugged-in (AC) value index.
enum class PowerSettingKind : std::uint8_t {
    UsbSelectiveSuspend,
    PcieLinkState,
    DiskIdleTimeout,
    MinProcessorState,
    CoolingPolicy,
    WirelessPowerSaving,
    WakeTimers,
    SleepTimeout,
    DisplayIdleTimeout,
    HibernateTimeout,
    MaxProcessorState,
    VideoPlaybackQuality,
};

inline constexpr std::size_t kPowerSettingKindCount = 12;

// --- targets ------------------------------------------------------------------------------

// The value `name` under the key `path` (relative to the hive, parts separated by "\").
struct RegistryTarget {
    RegHive hive = RegHive::CurrentUser;
    std::string path;
    std::string name;
    bool operator==(const RegistryTarget&) const = default;
};
struct SpiTarget {
    SpiSetting setting = SpiSetting::ClientAreaAnimation;
    bool operator==(const SpiTarget&) const = default;
};
// Which power scheme is active.
struct ActivePowerSchemeTarget {
    bool operator==(const ActivePowerSchemeTarget&) const = default;
};
// One power setting's plugged-in value in the scheme whose GUID is `scheme`.
struct PowerSettingTarget {
    std::string scheme;
    PowerSettingKind setting = PowerSettingKind::UsbSelectiveSuspend;
    bool operator==(const PowerSettingTarget&) const = default;
};

using SettingTarget = std::variant<RegistryTarget, SpiTarget, ActivePowerSchemeTarget, PowerSettingTarget>;

enum class SettingTargetType : std::uint8_t { Registry, Spi, ActivePowerScheme, PowerSetting };

inline SettingTargetType setting_target_type(const SettingTarget& target) {
    return static_cast<SettingTargetType>(target.index());
}

// --- values -------------------------------------------------------------------------------

// No `value`: the registry value does not exist.
struct RegistrySettingValue {
    std::optional<RegValue> value;
    bool operator==(const RegistrySettingValue&) const = default;
};
struct SpiSettingValue {
    SpiValue value;
    bool operator==(const SpiSettingValue&) const = default;
};
// The GUID of a power scheme.
struct PowerSchemeValue {
    std::string guid;
    bool operator==(const PowerSchemeValue&) const = default;
};
// An AC value index, tagged with the setting it belongs to.
struct PowerSettingValue {
    PowerSettingKind setting = PowerSettingKind::UsbSelectiveSuspend;
    std::uint32_t value = 0;
    bool operator==(const PowerSettingValue&) const = default;
};

using SettingValue = std::variant<RegistrySettingValue, SpiSettingValue, PowerSchemeValue, PowerSettingValue>;

enum class SettingValueType : std::uint8_t { Registry, Spi, PowerScheme, PowerSetting };

inline SettingValueType setting_value_type(const SettingValue& value) {
    return static_cast<SettingValueType>(value.index());
}

}  // namespace veltra::sys

namespace veltra::json {

class TextWriter;

template <>
struct EnumNames<sys::RegHive> {
    static constexpr std::array<std::string_view, 2> names{"currentUser", "localMachine"};
};
template <>
struct EnumNames<sys::RegView> {
    static constexpr std::array<std::string_view, 2> names{"native", "wow64"};
};
template <>
struct EnumNames<sys::RegValueType> {
    static constexpr std::array<std::string_view, 6> names{"dword",    "qword",   "sz",
                                                           "expandSz", "multiSz", "binary"};
};
template <>
struct EnumNames<sys::SpiValueKind> {
    static constexpr std::array<std::string_view, 4> names{"bool", "mouse", "flags", "number"};
};
template <>
struct EnumNames<sys::SpiSetting> {
    static constexpr std::array<std::string_view, sys::kSpiSettingCount> names{
        "clientAreaAnimation",
        "minimizeAnimation",
        "menuAnimation",
        "tooltipAnimation",
        "comboBoxAnimation",
        "listBoxSmoothScrolling",
        "dragFullWindows",
        "cursorShadow",
        "dropShadow",
        "menuFade",
        "selectionFade",
        "mouseAcceleration",
        "stickyKeys",
        "filterKeys",
        "toggleKeys",
        "tooltipFade",
        "mouseVanish",
        "mouseSonar",
        "beep",
        "menuShowDelay",
        "keyboardDelay",
        "keyboardSpeed",
        "wheelScrollLines",
        "snapToDefaultButton",
        "keyboardCues",
        "activeWindowTracking",
        "caretWidth",
        "notificationDuration",
    };
};
template <>
struct EnumNames<sys::PowerSettingKind> {
    static constexpr std::array<std::string_view, sys::kPowerSettingKindCount> names{
        "usbSelectiveSuspend", "pcieLinkState",       "diskIdleTimeout",   "minProcessorState",
        "coolingPolicy",       "wirelessPowerSaving", "wakeTimers",        "sleepTimeout",
        "displayIdleTimeout",  "hibernateTimeout",    "maxProcessorState", "videoPlaybackQuality",
    };
};
template <>
struct EnumNames<sys::SettingTargetType> {
    static constexpr std::array<std::string_view, 4> names{"registry", "spi", "activePowerScheme",
                                                           "powerSetting"};
};
template <>
struct EnumNames<sys::SettingValueType> {
    static constexpr std::array<std::string_view, 4> names{"registry", "spi", "powerScheme", "powerSetting"};
};

// Writers: the tag first, then the other keys in their fixed order; nothing is omitted
// (an absent registry value is "value": null). They never fail.
Json to_json(const sys::RegValue& value);
Json to_json(const sys::SpiValue& value);
Json to_json(const sys::SettingTarget& target);
Json to_json(const sys::SettingValue& value);
// The same, written straight into text (the bytes of writing their Json there).
void write_text(TextWriter& out, const sys::RegValue& value);
void write_text(TextWriter& out, const sys::SettingTarget& target);
void write_text(TextWriter& out, const sys::SettingValue& value);

// Readers. The tag may stand anywhere in its object, unknown keys are skipped, names are
// case-sensitive and numbers must fit their field. Only the forms the writers produce are
// read: no positional arrays, position numbers or single-key objects for names.
Result<sys::RegValue> read_reg_value(const Json& value);
Result<sys::SpiValue> read_spi_value(const Json& value);
Result<sys::SettingTarget> read_setting_target(const Json& value);
// A registry value whose "value" is missing or null is the absent registry value.
Result<sys::SettingValue> read_setting_value(const Json& value);

}  // namespace veltra::json
