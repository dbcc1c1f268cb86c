#include "sys/system_access.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/record_fields.h"
#include "base/text.h"
#include "base/utf8.h"

namespace veltra::sys {

namespace {

std::u16string utf16_units(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return units;
}

void append_units(std::vector<std::uint8_t>& out, std::u16string_view units) {
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

void append_nul(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {0, 0});
}

template <class T>
T little_endian(std::span<const std::uint8_t> bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(bytes[i]) << (8 * i);
    return value;
}

template <class T>
std::vector<std::uint8_t> little_endian_bytes(T value) {
    std::vector<std::uint8_t> out(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

template <class T>
bool parse_hex(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::optional<RegValue>> PassedOnReads::read_registry_value(RegHive hive, std::string_view path,
                                                                   std::string_view name) const {
    return m_reads.read_registry_value(hive, path, name);
}
Result<RegistryEntries> PassedOnReads::list_registry_values(RegHive hive, std::string_view path) const {
    return m_reads.list_registry_values(hive, path);
}
Result<SpiValue> PassedOnReads::get_spi(SpiSetting setting) const {
    return m_reads.get_spi(setting);
}
Result<std::vector<PowerPlan>> PassedOnReads::list_power_schemes() const {
    return m_reads.list_power_schemes();
}
Result<std::string> PassedOnReads::active_power_scheme() const {
    return m_reads.active_power_scheme();
}
Result<std::uint32_t> PassedOnReads::read_power_setting(std::string_view scheme,
                                                        PowerSettingKind setting) const {
    return m_reads.read_power_setting(scheme, setting);
}
std::uint32_t PassedOnReads::build_number() const {
    return m_reads.build_number();
}

Result<std::unique_ptr<const SystemReads>> SystemAccess::read_batch() const {
    return std::make_unique<const PassedOnReads>(*this);
}

std::string hive_path_text(RegHive hive, std::string_view path) {
    std::string text(hive == RegHive::CurrentUser ? "HKCU\\" : "HKLM\\");
    text += path;
    return text;
}

// --- registry data ------------------------------------------------------------------------

RegValue reg_value_from_data(std::uint32_t type, std::span<const std::uint8_t> bytes) {
    switch (type) {
        case kRegSz:
        case kRegExpandSz: {
            std::u16string units = utf16_units(bytes);
            if (auto nul = units.find(u'\0'); nul != std::u16string::npos)
                units.resize(nul);
            std::string text = utf16_to_utf8(units);
            if (type == kRegSz)
                return RegSz{std::move(text)};
            return RegExpandSz{std::move(text)};
        }
        case kRegDword:
            if (bytes.size() >= 4)
                return RegDword{little_endian<std::uint32_t>(bytes)};
            break;
        case kRegQword:
            if (bytes.size() >= 8)
                return RegQword{little_endian<std::uint64_t>(bytes)};
            break;
        case kRegMultiSz: {
            const std::u16string units = utf16_units(bytes);
            std::vector<std::string> pieces;
            std::size_t start = 0;
            while (start <= units.size()) {
                std::size_t nul = units.find(u'\0', start);
                if (nul == std::u16string::npos)
                    nul = units.size();
                if (nul > start) {
                    pieces.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, nul - start)));
                }
                start = nul + 1;
            }
            return RegMultiSz{std::move(pieces)};
        }
        default:
            break;
    }
    return RegBinary{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

RegData reg_value_to_data(const RegValue& value) {
    struct Encode {
        RegData operator()(const RegDword& v) const { return {kRegDword, little_endian_bytes(v.data)}; }
        RegData operator()(const RegQword& v) const { return {kRegQword, little_endian_bytes(v.data)}; }
        RegData operator()(const RegSz& v) const { return {kRegSz, text(v.data)}; }
        RegData operator()(const RegExpandSz& v) const { return {kRegExpandSz, text(v.data)}; }
        RegData operator()(const RegMultiSz& v) const {
            std::vector<std::uint8_t> out;
            for (const auto& piece : v.data) {
                append_units(out, utf8_to_utf16(piece));
                append_nul(out);
            }
            append_nul(out);
            return {kRegMultiSz, std::move(out)};
        }
        RegData operator()(const RegBinary& v) const { return {kRegBinary, v.data}; }

        static std::vector<std::uint8_t> text(std::string_view data) {
            std::vector<std::uint8_t> out;
            append_units(out, utf8_to_utf16(data));
            append_nul(out);
            return out;
        }
    };
    return std::visit(Encode{}, value);
}

// --- errors -------------------------------------------------------------------------------

std::uint32_t hresult_from_win32(std::uint32_t code) {
    if (static_cast<std::int32_t>(code) <= 0)
        return code;
    return (code & 0xFFFF) | 0x80070000u;
}

AppError windows_error(std::uint32_t code, std::string_view context, std::string_view system_message) {
    if (code == kErrorAccessDenied)
        return AppError::requires_admin(std::string(context));
    return AppError::os(fmt::format("{}: {}", context, system_message));
}

AppError windows_hresult_error(std::uint32_t hresult, std::string_view system_message) {
    if (hresult == kEAccessDenied)
        return AppError::requires_admin(std::string(system_message));
    return AppError::os(fmt::format("{} (0x{:08X})", system_message, hresult));
}

// --- GUIDs --------------------------------------------------------------------------------

// Written digit by digit: every power read and every listed plan formats one.
std::string format_guid(const Guid& g) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text(36, '-');
    std::size_t at = 0;
    const auto put = [&](std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            text[at++] = kDigits[(value >> shift) & 0xf];
    };
    put(g.data1, 8);
    ++at;
    put(g.data2, 4);
    ++at;
    put(g.data3, 4);
    ++at;
    for (std::size_t i = 0; i < g.data4.size(); ++i) {
        if (i == 2)
            ++at;
        put(g.data4[i], 2);
    }
    return text;
}

std::optional<Guid> parse_guid(std::string_view text) {
    if (!is_guid_text(text))
        return std::nullopt;
    Guid g;
    const std::string_view group4 = text.substr(19, 4);
    const std::string_view group5 = text.substr(24, 12);
    bool ok = parse_hex(text.substr(0, 8), g.data1) && parse_hex(text.substr(9, 4), g.data2) &&
              parse_hex(text.substr(14, 4), g.data3);
    for (std::size_t i = 0; ok && i < 2; ++i)
        ok = parse_hex(group4.substr(2 * i, 2), g.data4[i]);
    for (std::size_t i = 0; ok && i < 6; ++i)
        ok = parse_hex(group5.substr(2 * i, 2), g.data4[2 + i]);
    if (!ok)
        return std::nullopt;
    return g;
}

std::array<std::uint8_t, 16> guid_bytes(const Guid& g) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
    for (std::size_t i = 0; i < 2; ++i)
        out[4 + i] = static_cast<std::uint8_t>(g.data2 >> (8 * i));
    for (std::size_t i = 0; i < 2; ++i)
        out[6 + i] = static_cast<std::uint8_t>(g.data3 >> (8 * i));
    std::copy(g.data4.begin(), g.data4.end(), out.begin() + 8);
    return out;
}

std::optional<Guid> guid_from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16)
        return std::nullopt;
    Guid g;
    g.data1 = little_endian<std::uint32_t>(bytes.subspan(0, 4));
    g.data2 = little_endian<std::uint16_t>(bytes.subspan(4, 2));
    g.data3 = little_endian<std::uint16_t>(bytes.subspan(6, 2));
    std::copy(bytes.begin() + 8, bytes.end(), g.data4.begin());
    return g;
}

// --- build number -------------------------------------------------------------------------

std::uint32_t parse_build_number(std::string_view text) {
    text = trim_ascii_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint32_t build = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return build;
}

std::uint32_t build_number_from_value(const std::optional<RegValue>& value) {
    if (!value)
        return 0;
    const auto* text = std::get_if<RegSz>(&*value);
    return text ? parse_build_number(text->data) : 0;
}

std::uint32_t windows_build(const SystemAccess& system) {
    auto value = system.read_registry_value(RegHive::LocalMachine, kBuildKeyPath, kBuildValueName);
    return value ? build_number_from_value(*value) : 0;
}

// --- settings-change broadcast ------------------------------------------------------------

BroadcastNotice broadcast_notice(RegHive hive, std::string_view path) {
    if (hive != RegHive::CurrentUser)
        return {};
    const std::string lower = ascii_lowered(path);
    BroadcastNotice notice;
    if (lower.contains("themes\\personalize") || lower.ends_with("windows\\dwm")) {
        notice.setting = "ImmersiveColorSet";
    } else if (lower.contains("currentversion\\explorer") || lower.contains("currentversion\\search")) {
        notice.setting = "TraySettings";
    }
    notice.association_changed = lower.contains("currentversion\\explorer");
    return notice;
}

// --- system parameters --------------------------------------------------------------------

namespace {

using enum SpiSetting;
using Tp = SpiTransport;
using Vk = SpiValueKind;

constexpr std::array<SpiInfo, kSpiSettingCount> kSpiTable{{
    {ClientAreaAnimation, 0x1042, 0x1043, Tp::PvValue, Vk::Bool, {}},
    {MinimizeAnimation, 0x0048, 0x0049, Tp::Animation, Vk::Bool, {}},
    {MenuAnimation, 0x1002, 0x1003, Tp::PvValue, Vk::Bool, {}},
    {TooltipAnimation, 0x1016, 0x1017, Tp::PvValue, Vk::Bool, {}},
    {ComboBoxAnimation, 0x1004, 0x1005, Tp::PvValue, Vk::Bool, {}},
    {ListBoxSmoothScrolling, 0x1006, 0x1007, Tp::PvValue, Vk::Bool, {}},
    {DragFullWindows, 0x0026, 0x0025, Tp::UiParam, Vk::Bool, {}},
    {CursorShadow, 0x101A, 0x101B, Tp::PvValue, Vk::Bool, {}},
    {DropShadow, 0x1024, 0x1025, Tp::PvValue, Vk::Bool, {}},
    {MenuFade, 0x1012, 0x1013, Tp::PvValue, Vk::Bool, {}},
    {SelectionFade, 0x1014, 0x1015, Tp::PvValue, Vk::Bool, {}},
    {MouseAcceleration, 0x0003, 0x0004, Tp::Mouse, Vk::Mouse, {}},
    {StickyKeys, 0x003A, 0x003B, Tp::StickyKeys, Vk::Flags, {}},
    {FilterKeys, 0x0032, 0x0033, Tp::FilterKeys, Vk::Flags, {}},
    {ToggleKeys, 0x0034, 0x0035, Tp::ToggleKeys, Vk::Flags, {}},
    {TooltipFade, 0x1018, 0x1019, Tp::PvValue, Vk::Bool, {}},
    {MouseVanish, 0x1020, 0x1021, Tp::PvValue, Vk::Bool, {}},
    {MouseSonar, 0x101C, 0x101D, Tp::PvValue, Vk::Bool, {}},
    {Beep, 0x0001, 0x0002, Tp::UiParam, Vk::Bool, {}},
    {MenuShowDelay, 0x006A, 0x006B, Tp::UiParam, Vk::Number, 10000},
    {KeyboardDelay, 0x0016, 0x0017, Tp::UiParam, Vk::Number, 3},
    {KeyboardSpeed, 0x000A, 0x000B, Tp::UiParam, Vk::Number, 31},
    // 0xFFFFFFFF (one page per notch) is a valid value, so there is no limit.
    {WheelScrollLines, 0x0068, 0x0069, Tp::UiParam, Vk::Number, {}},
    {SnapToDefaultButton, 0x005F, 0x0060, Tp::UiParam, Vk::Bool, {}},
    {KeyboardCues, 0x100A, 0x100B, Tp::PvValue, Vk::Bool, {}},
    {ActiveWindowTracking, 0x1000, 0x1001, Tp::PvValue, Vk::Bool, {}},
    {CaretWidth, 0x2006, 0x2007, Tp::PvValue, Vk::Number, 20},
    {NotificationDuration, 0x2016, 0x2017, Tp::PvValue, Vk::Number, 300},
}};

constexpr bool spi_table_in_order() {
    for (std::size_t i = 0; i < kSpiTable.size(); ++i) {
        if (static_cast<std::size_t>(kSpiTable[i].setting) != i)
            return false;
    }
    return true;
}
static_assert(spi_table_in_order());

constexpr std::array<PowerSettingInfo, kPowerSettingKindCount> kPowerTable{{
    {PowerSettingKind::UsbSelectiveSuspend, "2a737441-1930-4402-8d77-b2bebba308a3",
     "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", "USB selective suspend (plugged in)"},
    {PowerSettingKind::PcieLinkState, "501a4d13-42af-4429-9fd1-a8218c268e20",
     "ee12f906-d277-404b-b6da-e5fa1a576df5", "PCI Express link state power management (plugged in)"},
    {PowerSettingKind::DiskIdleTimeout, "0012ee47-9041-4b5d-9b77-535fba8b1442",
     "6738e2c4-e8a5-4a42-b16a-e040e769756e", "Turn off hard disk after (plugged in)"},
    {PowerSettingKind::MinProcessorState, "54533251-82be-4824-96c1-47b60b740d00",
     "893dee8e-2bef-41e0-89c6-b55d0929964c", "Minimum processor state (plugged in)"},
    {PowerSettingKind::CoolingPolicy, "54533251-82be-4824-96c1-47b60b740d00",
     "94d3a615-a899-4ac5-ae2b-e4d8f634367f", "System cooling policy (plugged in)"},
    {PowerSettingKind::WirelessPowerSaving, "19cbb8fa-5279-450e-9fac-8a3d5fedd0c1",
     "12bbebe6-58d6-4636-95bb-3217ef867c1a", "Wireless adapter power saving (plugged in)"},
    {PowerSettingKind::WakeTimers, "238c9fa8-0aad-41ed-83f4-97be242c8f20",
     "bd3b718a-0680-4d9d-8ab2-e1d2b4ac806d", "Allow wake timers (plugged in)"},
    {PowerSettingKind::SleepTimeout, "238c9fa8-0aad-41ed-83f4-97be242c8f20",
     "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", "Sleep after (plugged in)"},
    {PowerSettingKind::DisplayIdleTimeout, "7516b95f-f776-4464-8c53-06167f40cc99",
     "3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e", "Turn off display after (plugged in)"},
    {PowerSettingKind::HibernateTimeout, "238c9fa8-0aad-41ed-83f4-97be242c8f20",
     "9d7815a6-7ee4-497e-8888-515a05f02364", "Hibernate after (plugged in)"},
    {PowerSettingKind::MaxProcessorState, "54533251-82be-4824-96c1-47b60b740d00",
     "bc5038f7-23e0-4960-96da-33abaf5935ec", "Maximum processor state (plugged in)"},
    {PowerSettingKind::VideoPlaybackQuality, "9596fb26-9850-41fd-ac3e-f7c3c00afd4b",
     "34c7b99f-9a6d-4b3c-8dc7-b6693b78cef4", "When playing video (plugged in)"},
}};

constexpr bool power_table_in_order() {
    for (std::size_t i = 0; i < kPowerTable.size(); ++i) {
        if (static_cast<std::size_t>(kPowerTable[i].kind) != i)
            return false;
    }
    return true;
}
static_assert(power_table_in_order());

}  // namespace

const SpiInfo& spi_info(SpiSetting setting) {
    return kSpiTable[static_cast<std::size_t>(setting)];
}

Result<> check_spi_value(SpiSetting setting, const SpiValue& value) {
    const SpiInfo& info = spi_info(setting);
    const bool plain_bool = info.transport == Tp::PvValue || info.transport == Tp::UiParam;
    if (info.kind == Vk::Number) {
        const auto* number = std::get_if<SpiNumber>(&value);
        if (!number || (info.limit && number->data > *info.limit)) {
            return fail(AppError::invalid_input("value out of range"));
        }
        return {};
    }
    if (spi_value_kind(value) == info.kind)
        return {};
    if (plain_bool)
        return fail(AppError::invalid_input("expected boolean value"));
    return fail(AppError::invalid_input("value type does not match setting"));
}

// --- power --------------------------------------------------------------------------------

const PowerSettingInfo& power_setting_info(PowerSettingKind kind) {
    return kPowerTable[static_cast<std::size_t>(kind)];
}

AppError power_setting_read_error(std::uint32_t code, PowerSettingKind kind,
                                  std::string_view system_message) {
    if (code == kErrorFileNotFound)
        return AppError::unsupported(std::string(kMissingPowerSetting));
    return windows_error(code, power_setting_info(kind).label, system_message);
}

Result<Guid> parse_power_guid(std::string_view text, std::string_view refusal) {
    auto guid = parse_guid(text);
    if (!guid)
        return fail(AppError::invalid_input(std::string(refusal)));
    return *guid;
}

bool is_high_performance_personality(std::span<const std::uint8_t> bytes) {
    auto guid = guid_from_bytes(bytes);
    return guid && guid == parse_guid(kHighPerformancePersonality);
}

Result<> reactivate_if_active(const SystemAccess& system, std::string_view scheme) {
    const std::string active = TRY(system.active_power_scheme());
    if (equals_ignoring_ascii_case(active, scheme))
        TRY(system.set_active_power_scheme(scheme));
    return {};
}

// --- battery ------------------------------------------------------------------------------

bool on_battery_from(const std::optional<PowerStatus>& status) {
    return status && status->ac_line_status == kAcOffline;
}

bool has_battery_from(const std::optional<PowerStatus>& status) {
    return status && status->battery_flag != kBatteryFlagUnknown &&
           status->battery_flag != kBatteryFlagNoBattery;
}

constexpr auto record_fields(json::Of<PowerPlan>) {
    const std::tuple fields{
        json::required("guid", &PowerPlan::guid),
        json::required("name", &PowerPlan::name),
        json::required("active", &PowerPlan::active),
        json::required("highPerformance", &PowerPlan::high_performance),
    };
    return json::record<PowerPlan>("PowerPlan", fields);
}

}  // namespace veltra::sys

namespace veltra::json {

Json to_json(const sys::PowerPlan& plan) {
    return write_record(plan);
}

}  // namespace veltra::json
