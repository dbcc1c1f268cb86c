#pragma once

// The one interface through which the program reaches the registry, the system parameters,
// the power schemes and the build, administrator and battery questions; and the rules that
// every implementation of it shares (value conversion, error mapping, GUID texts, the
// settings-change broadcast, the system-parameter and power-setting tables).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "sys/setting_types.h"

namespace veltra::sys {

// One listed power scheme.
struct PowerPlan {
    std::string guid;
    std::string name;
    bool active = false;
    bool high_performance = false;
    bool operator==(const PowerPlan&) const = default;
};

using RegistryEntries = std::vector<std::pair<std::string, RegValue>>;

// The reads that settings and tweaks make.
class SystemReads {
  public:
    virtual ~SystemReads() = default;

    virtual Result<std::optional<RegValue>> read_registry_value(RegHive hive, std::string_view path,
                                                                std::string_view name) const = 0;
    virtual Result<RegistryEntries> list_registry_values(RegHive hive, std::string_view path) const = 0;
    virtual Result<SpiValue> get_spi(SpiSetting setting) const = 0;
    virtual Result<std::vector<PowerPlan>> list_power_schemes() const = 0;
    virtual Result<std::string> active_power_scheme() const = 0;
    virtual Result<std::uint32_t> read_power_setting(std::string_view scheme,
                                                     PowerSettingKind setting) const = 0;
    virtual std::uint32_t build_number() const = 0;
};

// Each read passed on to another reader; one that answers a few reads its own way derives from it.
class PassedOnReads : public SystemReads {
  public:
    explicit PassedOnReads(const SystemReads& reads) : m_reads(reads) {}

    Result<std::optional<RegValue>> read_registry_value(RegHive hive, std::string_view path,
                                                        std::string_view name) const override;
    Result<RegistryEntries> list_registry_values(RegHive hive, std::string_view path) const override;
    Result<SpiValue> get_spi(SpiSetting setting) const override;
    Result<std::vector<PowerPlan>> list_power_schemes() const override;
    Result<std::string> active_power_scheme() const override;
    Result<std::uint32_t> read_power_setting(std::string_view scheme,
                                             PowerSettingKind setting) const override;
    std::uint32_t build_number() const override;

  private:
    const SystemReads& m_reads;
};

// The operations stand in the order of the interface's slots. Every implementation may be
// called from several threads at once.
class SystemAccess : public SystemReads {
  public:
    // None when the key or the value does not exist.
    Result<std::optional<RegValue>> read_registry_value(RegHive hive, std::string_view path,
                                                        std::string_view name) const override = 0;
    // Missing parent keys are created.
    virtual Result<> write_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                          const RegValue& value) const = 0;
    // A missing key or value counts as success.
    virtual Result<> delete_registry_value(RegHive hive, std::string_view path,
                                           std::string_view name) const = 0;
    // In enumeration order; empty when the key does not exist.
    Result<RegistryEntries> list_registry_values(RegHive hive, std::string_view path) const override = 0;
    Result<SpiValue> get_spi(SpiSetting setting) const override = 0;
    virtual Result<> set_spi(SpiSetting setting, const SpiValue& value) const = 0;
    Result<std::vector<PowerPlan>> list_power_schemes() const override = 0;
    Result<std::string> active_power_scheme() const override = 0;
    virtual Result<> set_active_power_scheme(std::string_view guid) const = 0;
    // The plugged-in (AC) value index.
    Result<std::uint32_t> read_power_setting(std::string_view scheme,
                                             PowerSettingKind setting) const override = 0;
    virtual Result<> write_power_setting(std::string_view scheme, PowerSettingKind setting,
                                         std::uint32_t value) const = 0;
    // 0 when unknown.
    std::uint32_t build_number() const override = 0;
    virtual bool is_admin() const = 0;
    virtual bool on_battery() const = 0;
    virtual bool has_battery() const = 0;

    // Many reads in a row (a whole list's states), each as current as a single read. It may
    // hold the system for others until dropped, so nothing else reaches the system on this
    // thread meanwhile; it must not outlive this access. By default each read is passed on.
    virtual Result<std::unique_ptr<const SystemReads>> read_batch() const;
};

// --- text ---------------------------------------------------------------------------------

// "HKCU\{path}" or "HKLM\{path}", the context of key errors.
std::string hive_path_text(RegHive hive, std::string_view path);

// --- registry data ------------------------------------------------------------------------

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// A value as the registry holds it: its type number and its bytes.
struct RegData {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const RegData&) const = default;
};

// Reads stored data the way Windows hands it over: texts end at their first NUL (or at the
// end of the data), an odd last byte is dropped, a DWORD or QWORD shorter than its width and
// every unknown type are binary.
RegValue reg_value_from_data(std::uint32_t type, std::span<const std::uint8_t> bytes);
// The bytes written for a value: texts in UTF-16 with one terminating NUL, multi-strings with
// a NUL after each string and one more at the end (an empty list is a single NUL).
RegData reg_value_to_data(const RegValue& value);

// --- errors -------------------------------------------------------------------------------

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kEAccessDenied = 0x80070005;

// HRESULT_FROM_WIN32.
std::uint32_t hresult_from_win32(std::uint32_t code);

// A Windows error code: access denied is RequiresAdmin with the context alone; any other
// code is Os "{context}: {message}". `system_message` is the system's text for the code.
AppError windows_error(std::uint32_t code, std::string_view context, std::string_view system_message);
// A last error taken as an HRESULT: E_ACCESSDENIED is RequiresAdmin with the message; any
// other value is Os "{message} (0x{hresult:08X})".
AppError windows_hresult_error(std::uint32_t hresult, std::string_view system_message);

// --- GUIDs --------------------------------------------------------------------------------

// The in-memory layout of a Windows GUID.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// 36 lower-case hexadecimal characters in 8-4-4-4-12 groups, without braces.
std::string format_guid(const Guid& guid);
// Any text that passes is_guid_text, in either case; nullopt otherwise.
std::optional<Guid> parse_guid(std::string_view text);
// The 16 bytes of a GUID as Windows stores it (the first three fields little-endian).
std::array<std::uint8_t, 16> guid_bytes(const Guid& guid);
// Only exactly 16 bytes are a GUID.
std::optional<Guid> guid_from_bytes(std::span<const std::uint8_t> bytes);

// ASCII case is ignored; nothing else is.
using veltra::equals_ignoring_ascii_case;

// --- build number -------------------------------------------------------------------------

inline constexpr std::string_view kBuildKeyPath = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::string_view kBuildValueName = "CurrentBuildNumber";

// White space trimmed at both ends, one leading "+" allowed, then an unsigned 32-bit decimal
// number; anything else is 0.
std::uint32_t parse_build_number(std::string_view text);
// Only a REG_SZ value counts; a missing value or another type is 0.
std::uint32_t build_number_from_value(const std::optional<RegValue>& value);
// Reads HKLM's CurrentBuildNumber through `system`; a read error is 0.
std::uint32_t windows_build(const SystemAccess& system);

// --- settings-change broadcast ------------------------------------------------------------

// What a successful write or delete of a value under `path` tells the shell.
struct BroadcastNotice {
    // The WM_SETTINGCHANGE text ("ImmersiveColorSet", "TraySettings"), or nothing to send.
    std::optional<std::string_view> setting;
    // Whether the association-changed notice follows.
    bool association_changed = false;
    bool operator==(const BroadcastNotice&) const = default;
};

// Only the current-user hive broadcasts.
BroadcastNotice broadcast_notice(RegHive hive, std::string_view path);

// --- system parameters --------------------------------------------------------------------

// Where a written value travels in the SystemParametersInfoW call.
enum class SpiTransport : std::uint8_t {
    PvValue,     // uiParam 0, the value itself as pvParam
    UiParam,     // the value in uiParam, pvParam null
    Animation,   // ANIMATIONINFO {8, value}, uiParam 8
    Mouse,       // three integers in pvParam, uiParam 0
    StickyKeys,  // STICKYKEYS {8, flags}, uiParam 8
    FilterKeys,  // the current FILTERKEYS with dwFlags replaced, uiParam 24
    ToggleKeys,  // TOGGLEKEYS {8, flags}, uiParam 8
};

struct SpiInfo {
    SpiSetting setting;
    std::uint32_t get_action;
    std::uint32_t set_action;
    SpiTransport transport;
    SpiValueKind kind;
    // The largest number accepted, for the numeric settings that have one.
    std::optional<std::uint32_t> limit;
};

const SpiInfo& spi_info(SpiSetting setting);
// The refusals of a write: "expected boolean value" for the plain boolean settings, "value type
// does not match setting" for the structured ones, "value out of range" for the numeric ones.
Result<> check_spi_value(SpiSetting setting, const SpiValue& value);

// --- power --------------------------------------------------------------------------------

inline constexpr std::string_view kBalancedScheme = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kHighPerformanceScheme = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kPowerSaverScheme = "a1841308-3541-4fab-bc81-f71556f20b4a";
// The personality value that marks a high-performance scheme (the same GUID as the scheme).
inline constexpr std::string_view kHighPerformancePersonality = kHighPerformanceScheme;
inline constexpr std::string_view kNoSubgroup = "fea3413e-7e05-4911-9a71-700331f1c294";
inline constexpr std::string_view kPersonalitySetting = "245d8541-3943-4422-b025-13a784f679b7";

struct PowerSettingInfo {
    PowerSettingKind kind;
    std::string_view subgroup;
    std::string_view setting;
    // Also the context of the setting's errors.
    std::string_view label;
};

const PowerSettingInfo& power_setting_info(PowerSettingKind kind);

inline constexpr std::string_view kMissingPowerSetting =
    "The active power plan on this PC does not have this setting.";

// A failed read of a power setting: a setting the scheme lacks (ERROR_FILE_NOT_FOUND) is
// Unsupported; any other code is windows_error with the setting's label.
AppError power_setting_read_error(std::uint32_t code, PowerSettingKind kind, std::string_view system_message);

// A scheme GUID text given to the layer: it must pass is_guid_text; otherwise InvalidInput
// with `refusal` ("invalid power scheme id", "invalid power setting id").
Result<Guid> parse_power_guid(std::string_view text, std::string_view refusal);
// The personality read back from a scheme marks it high-performance only as exactly the 16
// bytes of the high-performance GUID.
bool is_high_performance_personality(std::span<const std::uint8_t> bytes);

// After a power-setting write: when `scheme` is the active scheme (ASCII case ignored), make
// it active again so that the new value takes effect. Either step's error is returned.
Result<> reactivate_if_active(const SystemAccess& system, std::string_view scheme);

// --- battery ------------------------------------------------------------------------------

// What GetSystemPowerStatus answers; nullopt when the call failed.
struct PowerStatus {
    std::uint8_t ac_line_status = 1;
    std::uint8_t battery_flag = 128;
};

inline constexpr std::uint8_t kAcOffline = 0;
inline constexpr std::uint8_t kBatteryFlagNoBattery = 128;
inline constexpr std::uint8_t kBatteryFlagUnknown = 255;

bool on_battery_from(const std::optional<PowerStatus>& status);
bool has_battery_from(const std::optional<PowerStatus>& status);

}  // namespace veltra::sys

namespace veltra::json {

// The keys guid, name, active, highPerformance, in this order.
Json to_json(const sys::PowerPlan& plan);

}  // namespace veltra::json
