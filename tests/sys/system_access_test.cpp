/*
 * Checks the value conversions, range rules and error mappings behind system access by calling
 * them with fixed inputs, so no case opens a registry or reads a power status. Most tests walk a
 * local table whose rows pair an input with its expected result, and the loop below the table
 * makes the comparison. The registry conversions are tested in both directions: raw bytes to a
 * typed value, then a typed value to bytes and back. The tests share two small helpers and no
 * mutable state, so they can run in any order.
 */
#include "sys/system_access.h"

#include <gtest/gtest.h>

namespace veltra::sys {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Registry values are compared as compact JSON text, so a failed expectation prints both sides in
// readable form.
std::string show(const RegValue& value) {
    return json::dump_compact(json::to_json(value));
}

// Adds no terminator: a case that wants one must include it in `units`. Code points above U+FFFF
// arrive as two units, so U+1F600 (D83D DE00) becomes the bytes 3D D8 00 DE.
Bytes utf16le(std::u16string_view units) {
    Bytes out;
    for (char16_t u : units) {
        // The low byte goes first, as Windows stores UTF-16: u'a' (0x0061) becomes 61 00.
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// The bytes decide the result as much as the type does. A number with too few bytes falls back to
// binary instead of being padded, and string data may lack its NUL, hold several, or end in half a
// unit.
TEST(RegValueFromDataTest, ConvertsAsWindowsHandsDataOver) {
    struct Case {
        const char* what;
        std::uint32_t type;
        Bytes bytes;
        RegValue expected;
    };
    // Texts with embedded NULs pass an explicit length, because a view built from the pointer
    // alone would stop at the first NUL; u"ab\0" with length 3 gives six bytes. In the lone
    // surrogate case the bytes 00 D8 are the unit D800, which has no partner and becomes U+FFFD
    // (EF BF BD). Its expected text is split in two literals because the "a" would otherwise be
    // read as another digit of the \xBD escape.
    const Case cases[] = {
        {"dword", kRegDword, {0x01, 0x02, 0x03, 0x04}, RegDword{0x04030201}},
        {"long dword keeps its first four bytes", kRegDword, {0xFF, 0, 0, 0, 0x07}, RegDword{255}},
        {"3-byte dword is binary", kRegDword, {0x01, 0x02, 0x03}, RegBinary{{0x01, 0x02, 0x03}}},
        {"empty dword is binary", kRegDword, {}, RegBinary{{}}},
        {"qword", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0x80}, RegQword{0x8000000000000001ull}},
        {"7-byte qword is binary", kRegQword, {1, 2, 3, 4, 5, 6, 7}, RegBinary{{1, 2, 3, 4, 5, 6, 7}}},
        {"sz with its NUL", kRegSz, utf16le(std::u16string_view(u"ab\0", 3)), RegSz{"ab"}},
        {"sz without a NUL reads all of it", kRegSz, utf16le(u"ab"), RegSz{"ab"}},
        {"sz ends at its first NUL", kRegSz, utf16le(std::u16string_view(u"a\0b\0", 4)), RegSz{"a"}},
        {"odd last byte is dropped", kRegSz, {0x61, 0x00, 0x62, 0x00, 0x63}, RegSz{"ab"}},
        {"surrogate pair", kRegSz, utf16le(u"\U0001F600"), RegSz{"\xF0\x9F\x98\x80"}},
        {"lone surrogate is replaced",
         kRegSz,
         {0x00, 0xD8, 0x61, 0x00},
         RegSz{"\xEF\xBF\xBD"
               "a"}},
        {"expand sz is not expanded", kRegExpandSz, utf16le(std::u16string_view(u"%TEMP%\0", 7)),
         RegExpandSz{"%TEMP%"}},
        {"multi sz drops empty pieces", kRegMultiSz, utf16le(std::u16string_view(u"a\0\0b\0\0", 6)),
         RegMultiSz{{"a", "b"}}},
        {"multi sz without terminators", kRegMultiSz, utf16le(std::u16string_view(u"a\0b", 3)),
         RegMultiSz{{"a", "b"}}},
        {"multi sz of one NUL is empty", kRegMultiSz, {0, 0}, RegMultiSz{{}}},
        {"multi sz of no bytes is empty", kRegMultiSz, {}, RegMultiSz{{}}},
        {"binary", kRegBinary, {0, 0xFF}, RegBinary{{0, 0xFF}}},
        {"REG_NONE is binary", 0, {0x01}, RegBinary{{0x01}}},
        {"big-endian dword is binary", 5, {0, 0, 0, 1}, RegBinary{{0, 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(reg_value_from_data(c.type, c.bytes)), show(c.expected)) << c.what;
    }
}

// Encoding always writes the terminators that decoding tolerates losing. Each row is checked
// against exact bytes first, so an error made the same way in both directions cannot cancel itself
// out.
TEST(RegValueToDataTest, EncodesEachTypeAndReadsBack) {
    struct Case {
        RegValue value;
        RegData expected;
    };
    // An empty string still takes one NUL (two bytes). A list ends each piece with a NUL and adds
    // one more at the end, so {"a", "b"} is five units or ten bytes, and an empty list is a single
    // NUL.
    const Case cases[] = {
        {RegDword{0x04030201}, {kRegDword, {0x01, 0x02, 0x03, 0x04}}},
        {RegQword{0x0102030405060708ull}, {kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}}},
        {RegSz{""}, {kRegSz, {0, 0}}},
        {RegSz{"\xC3\xA9"}, {kRegSz, {0xE9, 0x00, 0x00, 0x00}}},
        {RegExpandSz{"%a%"}, {kRegExpandSz, utf16le(std::u16string_view(u"%a%\0", 4))}},
        {RegMultiSz{{}}, {kRegMultiSz, {0, 0}}},
        {RegMultiSz{{"a", "b"}}, {kRegMultiSz, utf16le(std::u16string_view(u"a\0b\0\0", 5))}},
        {RegBinary{{}}, {kRegBinary, {}}},
        {RegBinary{{1, 2, 3}}, {kRegBinary, {1, 2, 3}}},
    };
    for (const auto& c : cases) {
        const RegData data = reg_value_to_data(c.value);
        EXPECT_EQ(data, c.expected) << show(c.value);
        // The way back starts from the bytes just produced, not from the expected ones, so this
        // line tests the real pair of functions together.
        EXPECT_EQ(show(reg_value_from_data(data.type, data.bytes)), show(c.value));
    }
    // An empty piece cannot survive the trip: Windows reads it as a terminator.
    const RegData gap = reg_value_to_data(RegMultiSz{{"a", "", "b"}});
    EXPECT_EQ(show(reg_value_from_data(gap.type, gap.bytes)), show(RegMultiSz{{"a", "b"}}));
}

// The refusal text depends on the setting, not only on the mistake. A numeric setting answers
// "value out of range" even for a wrong kind, an on/off setting answers "expected boolean value",
// and the remaining ones report a type mismatch.
TEST(SpiValueCheckTest, RefusesWrongKindsAndValuesOverTheLimit) {
    struct Case {
        SpiSetting setting;
        SpiValue value;
        const char* refusal;  // nullptr: accepted
    };
    // Limits are inclusive, so they are tested in pairs: KeyboardSpeed takes 31 and refuses 32.
    // WheelScrollLines has no such pair and accepts 0xFFFFFFFF. MinimizeAnimation takes a boolean,
    // yet it refuses a number with the type mismatch text, unlike DropShadow.
    const Case cases[] = {
        {SpiSetting::KeyboardSpeed, SpiNumber{31}, nullptr},
        {SpiSetting::KeyboardSpeed, SpiNumber{32}, "value out of range"},
        {SpiSetting::KeyboardSpeed, SpiBool{true}, "value out of range"},
        {SpiSetting::KeyboardDelay, SpiNumber{3}, nullptr},
        {SpiSetting::KeyboardDelay, SpiNumber{4}, "value out of range"},
        {SpiSetting::MenuShowDelay, SpiNumber{10000}, nullptr},
        {SpiSetting::MenuShowDelay, SpiNumber{10001}, "value out of range"},
        {SpiSetting::CaretWidth, SpiNumber{20}, nullptr},
        {SpiSetting::CaretWidth, SpiNumber{21}, "value out of range"},
        {SpiSetting::NotificationDuration, SpiNumber{300}, nullptr},
        {SpiSetting::NotificationDuration, SpiNumber{301}, "value out of range"},
        {SpiSetting::NotificationDuration, SpiFlags{1}, "value out of range"},
        {SpiSetting::WheelScrollLines, SpiNumber{0xFFFFFFFF}, nullptr},
        {SpiSetting::DropShadow, SpiBool{false}, nullptr},
        {SpiSetting::DropShadow, SpiNumber{1}, "expected boolean value"},
        {SpiSetting::Beep, SpiFlags{1}, "expected boolean value"},
        {SpiSetting::DragFullWindows, SpiMouse{{1, 2, 3}}, "expected boolean value"},
        {SpiSetting::MinimizeAnimation, SpiBool{true}, nullptr},
        {SpiSetting::MinimizeAnimation, SpiNumber{1}, "value type does not match setting"},
        {SpiSetting::MouseAcceleration, SpiMouse{{0, 0, 0}}, nullptr},
        {SpiSetting::MouseAcceleration, SpiFlags{0}, "value type does not match setting"},
        {SpiSetting::StickyKeys, SpiFlags{510}, nullptr},
        {SpiSetting::StickyKeys, SpiBool{true}, "value type does not match setting"},
        {SpiSetting::FilterKeys, SpiNumber{126}, "value type does not match setting"},
        {SpiSetting::ToggleKeys, SpiBool{false}, "value type does not match setting"},
    };
    for (const auto& c : cases) {
        const auto checked = check_spi_value(c.setting, c.value);
        const auto name = json::enum_name(c.setting);
        // An accepted value has no error to compare, so the row ends here.
        if (!c.refusal) {
            EXPECT_TRUE(checked.has_value()) << name;
            continue;
        }
        // ASSERT rather than EXPECT: the next line reads error(), which is only valid when the
        // check failed. A value accepted by mistake therefore ends the whole test, and later rows
        // do not run.
        ASSERT_FALSE(checked.has_value()) << name;
        EXPECT_EQ(checked.error(), AppError::invalid_input(c.refusal)) << name;
    }
}

// The kind is stated in two places, the action table and `spi_setting_value_kind`, and they must
// not drift apart. The cast relies on the settings being numbered from 0 to `kSpiSettingCount` - 1
// without gaps.
TEST(SpiValueCheckTest, ActionTableAgreesWithTheSettingKinds) {
    for (std::size_t i = 0; i < kSpiSettingCount; ++i) {
        const auto setting = static_cast<SpiSetting>(i);
        EXPECT_EQ(spi_info(setting).kind, spi_setting_value_kind(setting)) << json::enum_name(setting);
    }
}

// Matching ignores letter case and applies to the current user's hive; the same paths under
// LocalMachine yield neither a name nor an association notice. The DWM rule matches that key
// alone, so its Colors subkey yields nothing.
TEST(BroadcastNoticeTest, NamesTheSettingByPath) {
    struct Case {
        RegHive hive;
        const char* path;
        // nullopt means that no setting name goes with the path. It is independent of
        // `association`, which has its own rule: Explorer\Advanced sets both, Search only the
        // name.
        std::optional<std::string_view> setting;
        bool association;
    };
    const Case cases[] = {
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)",
         "ImmersiveColorSet", false},
        {RegHive::CurrentUser, R"(SOFTWARE\MICROSOFT\WINDOWS\CURRENTVERSION\THEMES\PERSONALIZE)",
         "ImmersiveColorSet", false},
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\DWM)", "ImmersiveColorSet", false},
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\DWM\Colors)", std::nullopt, false},
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)",
         "TraySettings", true},
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Search)", "TraySettings", false},
        // The colour rule wins the name; the association notice still follows.
        {RegHive::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Themes\Personalize)",
         "ImmersiveColorSet", true},
        {RegHive::CurrentUser, R"(Control Panel\Desktop)", std::nullopt, false},
        {RegHive::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Advanced)",
         std::nullopt, false},
        {RegHive::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Themes\Personalize)",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(broadcast_notice(c.hive, c.path), (BroadcastNotice{c.setting, c.association})) << c.path;
    }
}

// Zero is the answer for every text that is not a number, so callers cannot tell "0" from a failed
// read. Surrounding white space and one leading plus sign are accepted; inner spaces, a second
// sign, a minus, hex and trailing letters are not.
TEST(BuildNumberTest, ReadsOnlyAPlainDecimalText) {
    struct Case {
        const char* text;
        std::uint32_t build;
    };
    // The last two rows sit on the 32-bit edge: 4294967295 is still returned, and one more gives
    // 0.
    const Case cases[] = {
        {"22631", 22631},
        {" 22631 ", 22631},
        {"\t22631\r\n", 22631},
        {"+22631", 22631},
        {"0", 0},
        {"22631a", 0},
        {"22 631", 0},
        {"++22631", 0},
        {"-1", 0},
        {"+", 0},
        {"", 0},
        {"   ", 0},
        {"0x10", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_build_number(c.text), c.build) << '"' << c.text << '"';

    // Only a plain string value counts. The same digits in an expandable string, the same number
    // as a dword, and an absent value all give 0.
    EXPECT_EQ(build_number_from_value(RegValue{RegSz{"19045"}}), 19045u);
    EXPECT_EQ(build_number_from_value(RegValue{RegExpandSz{"19045"}}), 0u);
    EXPECT_EQ(build_number_from_value(RegValue{RegDword{19045}}), 0u);
    EXPECT_EQ(build_number_from_value(std::nullopt), 0u);
}

// Access denied is singled out because it becomes a different kind of error, one that asks for
// administrator rights. In that case the system message is dropped and the context text becomes
// the subject; for other codes both are joined as "context: message".
TEST(WindowsErrorTest, AccessDeniedNeedsAdministratorAndOtherCodesCarryTheMessage) {
    const AppError denied = windows_error(kErrorAccessDenied, R"(HKLM\SOFTWARE\Veltra)", "Access is denied.");
    EXPECT_EQ(denied, AppError::requires_admin(R"(HKLM\SOFTWARE\Veltra)"));
    EXPECT_EQ(app_error_message(denied), R"(Administrator permission is required: HKLM\SOFTWARE\Veltra)");

    EXPECT_EQ(windows_error(87, "PowerEnumerate", "The parameter is incorrect."),
              AppError::os("PowerEnumerate: The parameter is incorrect."));

    // The HRESULT form takes no context, so the message itself becomes the subject of the
    // administrator error.
    EXPECT_EQ(windows_hresult_error(kEAccessDenied, "Access is denied."),
              AppError::requires_admin("Access is denied."));
    // Win32 code 87 is 0x57, which wraps to 0x80070057, and the full eight-digit code is appended
    // to the message.
    EXPECT_EQ(windows_hresult_error(hresult_from_win32(87), "The parameter is incorrect."),
              AppError::os("The parameter is incorrect. (0x80070057)"));
    // A bare 5 is the Win32 access denied code but not the HRESULT one, so it stays an ordinary
    // error here.
    EXPECT_EQ(windows_hresult_error(0x5, "x"), AppError::os("x (0x00000005)"));  // zeros kept

    EXPECT_EQ(hresult_from_win32(kErrorAccessDenied), kEAccessDenied);
    // Success must stay 0: wrapping it would turn it into a failure code.
    EXPECT_EQ(hresult_from_win32(0), 0u);
    EXPECT_EQ(hresult_from_win32(0x80004005), 0x80004005u);  // already an HRESULT
}

// Parsing accepts either letter case and formatting writes lower case, so the mixed-case input
// must come out equal to the constant.
TEST(GuidTest, FormatsLowerCaseAndKeepsTheWindowsLayout) {
    const auto guid = parse_guid("381B4222-F694-41f0-9685-FF5BB260DF2E");
    // Stops the test here on failure, because the lines below dereference `guid`.
    ASSERT_TRUE(guid);
    EXPECT_EQ(format_guid(*guid), kBalancedScheme);
    // The first three groups are stored as little-endian numbers and the last eight bytes in
    // written order: 381b4222 becomes 22 42 1b 38, while 9685 stays 96 85.
    const std::array<std::uint8_t, 16> bytes{0x22, 0x42, 0x1b, 0x38, 0x94, 0xf6, 0xf0, 0x41,
                                             0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e};
    EXPECT_EQ(guid_bytes(*guid), bytes);
    EXPECT_EQ(guid_from_bytes(bytes), guid);
    // Every group keeps its leading zeros.
    const Guid small{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 0xf0}};
    EXPECT_EQ(format_guid(small), "00000001-0002-0003-0405-060708090af0");

    // Only the 36-character hyphenated form is accepted. The refused texts have braces, one digit
    // too few, no hyphens, a non-hex "g", or nothing at all.
    for (const char* bad : {"{381b4222-f694-41f0-9685-ff5bb260df2e}", "381b4222-f694-41f0-9685-ff5bb260df2",
                            "381b4222f69441f09685ff5bb260df2e", "381b4222-f694-41f0-9685-ff5bb260df2g", ""}) {
        EXPECT_FALSE(parse_guid(bad)) << bad;
    }
    // The caller supplies the refusal text, so the same parser can report different kinds of id.
    EXPECT_EQ(parse_power_guid("balanced", "invalid power scheme id").error(),
              AppError::invalid_input("invalid power scheme id"));
}

// The comparison needs all sixteen bytes. A prefix of fifteen matching bytes, another valid GUID
// and an empty span are all refused, so a short registry value cannot pass as a match.
TEST(GuidTest, PersonalityIsHighPerformanceOnlyAsItsExactBytes) {
    const auto high = guid_bytes(*parse_guid(kHighPerformancePersonality));
    EXPECT_TRUE(is_high_performance_personality(high));
    EXPECT_FALSE(is_high_performance_personality(std::span(high).first(15)));
    EXPECT_FALSE(is_high_performance_personality(guid_bytes(*parse_guid(kBalancedScheme))));
    EXPECT_FALSE(is_high_performance_personality({}));
}

// Parsing and formatting each table text must return it unchanged, which holds only for
// lower-case, hyphenated GUIDs. This lets them be compared as plain strings with the output of
// `format_guid`.
TEST(PowerSettingTableTest, GuidsAreCanonicalTexts) {
    for (std::size_t i = 0; i < kPowerSettingKindCount; ++i) {
        const auto& info = power_setting_info(static_cast<PowerSettingKind>(i));
        for (auto text : {info.subgroup, info.setting}) {
            const auto guid = parse_guid(text);
            ASSERT_TRUE(guid) << text;
            EXPECT_EQ(format_guid(*guid), text);
        }
    }
    // A missing entry is reported as an unsupported setting and the system message is not used.
    // Other codes keep that message, prefixed with the setting's readable label.
    EXPECT_EQ(power_setting_read_error(kErrorFileNotFound, PowerSettingKind::SleepTimeout, "unused"),
              AppError::unsupported("The active power plan on this PC does not have this setting."));
    EXPECT_EQ(power_setting_read_error(87, PowerSettingKind::SleepTimeout, "The parameter is incorrect."),
              AppError::os("Sleep after (plugged in): The parameter is incorrect."));
}

// The two answers come from different fields. Running on battery requires line status 0, so an
// unknown status (255) counts as not on battery. Having a battery depends on the flags alone,
// where "no battery" and "unknown" both mean no, and a missing status answers no to both.
TEST(BatteryTest, ReadsThePowerStatus) {
    struct Case {
        std::optional<PowerStatus> status;
        bool on_battery;
        bool has_battery;
    };
    const Case cases[] = {
        {std::nullopt, false, false},
        {PowerStatus{1, kBatteryFlagNoBattery}, false, false},
        {PowerStatus{0, kBatteryFlagNoBattery}, true, false},
        {PowerStatus{1, kBatteryFlagUnknown}, false, false},
        {PowerStatus{255, 8}, false, true},  // line status unknown, battery charging
        {PowerStatus{0, 1}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(on_battery_from(c.status), c.on_battery);
        EXPECT_EQ(has_battery_from(c.status), c.has_battery);
    }
}

// The comparison is on the text, not on parsed JSON, so key order and spelling are part of the
// check. The two booleans differ, true for active and false for highPerformance, so swapping them
// would show.
TEST(PowerPlanTest, WritesItsFourKeysInOrder) {
    const PowerPlan plan{std::string(kBalancedScheme), "Balanced", true, false};
    EXPECT_EQ(json::dump_compact(json::to_json(plan)),
              R"({"guid":"381b4222-f694-41f0-9685-ff5bb260df2e","name":"Balanced","active":true,)"
              R"("highPerformance":false})");
}

}  // namespace
}  // namespace veltra::sys
