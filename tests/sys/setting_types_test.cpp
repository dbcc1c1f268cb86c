/*
 * Pins the JSON form of setting targets and setting values, the fixed names of their enumerations,
 * and the error texts for input that does not fit. Writing tests turn records into compact or
 * pretty text; reading tests send text through a strict parse and then through the record reader,
 * so either step can supply the error. Round trips join both directions, and separate checks with
 * literal text catch mistakes that a writer and a reader could share. The tests keep no state
 * between them apart from constants. Value kinds, equality and the names of priority classes are
 * covered here as well.
 */
#include "sys/setting_types.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "sys/priority_class.h"

namespace veltra::sys {
namespace {

using json::Json;

// Runs both steps of reading. TRY returns early with the parser's error, so callers see malformed
// JSON and a misfit record through the same Result.
Result<SettingTarget> parse_target(std::string_view text) {
    auto v = TRY(json::parse_strict(text));
    return json::read_setting_target(v);
}

Result<SettingValue> parse_value(std::string_view text) {
    auto v = TRY(json::parse_strict(text));
    return json::read_setting_value(v);
}

// Gives the error of either result type as a plain AppError, so that one table can test both
// readers. A read that succeeded by mistake becomes an error with the text "was read", which
// matches none of the expected messages and makes the check fail with a readable reason.
template <class T>
AppError error_of(const Result<T>& r) {
    return r ? AppError::other("was read") : r.error();
}

// The overloads are told apart by which variant can hold the argument, so a bare SpiTarget or
// PowerSettingTarget can be passed directly and converts to SettingTarget.
std::string compact(const SettingTarget& t) {
    return json::dump_compact(json::to_json(t));
}
std::string compact(const SettingValue& v) {
    return json::dump_compact(json::to_json(v));
}

// The path has several backslashes, so wherever this target is written or read the JSON escaping
// is exercised too.
const RegistryTarget kHideFileExt{
    RegHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "HideFileExt"};

TEST(SettingTypesJsonTest, WritesTheCompactForms) {
    struct Case {
        // Holds either a target or a value, which lets both families share the table; std::visit
        // later picks the matching compact overload.
        std::variant<SettingTarget, SettingValue> record;
        const char* text;
    };
    // The texts fix the key order, with the tag first, as well as the names. An absent registry
    // value is written as an explicit null and not by leaving the key out, though the reader
    // accepts both.
    const Case cases[] = {
        {SettingTarget{kHideFileExt},
         R"({"type":"registry","hive":"currentUser","path":"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced","name":"HideFileExt"})"},
        {SettingTarget{SpiTarget{SpiSetting::NotificationDuration}},
         R"({"type":"spi","setting":"notificationDuration"})"},
        {SettingTarget{ActivePowerSchemeTarget{}}, R"({"type":"activePowerScheme"})"},
        {SettingTarget{
             PowerSettingTarget{"381b4222-f694-41f0-9685-ff5bb260df2e", PowerSettingKind::SleepTimeout}},
         R"({"type":"powerSetting","scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","setting":"sleepTimeout"})"},
        {SettingValue{RegistrySettingValue{}}, R"({"type":"registry","value":null})"},
        {SettingValue{RegistrySettingValue{RegValue{RegMultiSz{{"a", "b\"c"}}}}},
         R"({"type":"registry","value":{"type":"multiSz","data":["a","b\"c"]}})"},
        {SettingValue{SpiSettingValue{SpiMouse{{6, 10, -1}}}},
         R"({"type":"spi","value":{"type":"mouse","data":[6,10,-1]}})"},
        {SettingValue{SpiSettingValue{SpiBool{true}}},
         R"({"type":"spi","value":{"type":"bool","data":true}})"},
        {SettingValue{PowerSchemeValue{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"}},
         R"({"type":"powerScheme","guid":"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"})"},
        {SettingValue{PowerSettingValue{PowerSettingKind::VideoPlaybackQuality, 2}},
         R"({"type":"powerSetting","setting":"videoPlaybackQuality","value":2})"},
    };
    for (const auto& c : cases) {
        std::string written = std::visit([](const auto& r) { return compact(r); }, c.record);
        EXPECT_EQ(written, c.text);
    }
}

// An empty list must stay "[]" on one line instead of opening an indented block, and the text ends
// without a newline. Nesting is indented by two spaces.
TEST(SettingTypesJsonTest, EmptyListsUseThePrettyStoreLayout) {
    SettingValue v = RegistrySettingValue{RegValue{RegBinary{}}};
    EXPECT_EQ(
        json::dump_pretty(json::to_json(v)),
        "{\n  \"type\": \"registry\",\n  \"value\": {\n    \"type\": \"binary\",\n    \"data\": []\n  }\n}");
}

TEST(SettingTypesJsonTest, EveryValueRoundTrips) {
    // Chosen at the edges of each field: zero and the largest dword and qword, the smallest and
    // largest 32-bit signed mouse numbers, bytes on both sides of 127, empty texts and empty
    // lists. The smallest int is spelt as a subtraction because 2147483648 by itself does not fit
    // an int. The accented text also carries a backslash, quotes and a line break, which need
    // escaping.
    const SettingValue values[] = {
        RegistrySettingValue{},
        RegistrySettingValue{RegDword{0}},
        RegistrySettingValue{RegDword{4294967295u}},
        RegistrySettingValue{RegQword{18446744073709551615ull}},
        RegistrySettingValue{RegSz{""}},
        RegistrySettingValue{RegSz{"caf\xc3\xa9 \\ \"x\"\n"}},
        RegistrySettingValue{RegExpandSz{"%SystemRoot%\\system32"}},
        RegistrySettingValue{RegMultiSz{}},
        RegistrySettingValue{RegMultiSz{{"", "one", "two"}}},
        RegistrySettingValue{RegBinary{}},
        RegistrySettingValue{RegBinary{{0, 1, 127, 128, 255}}},
        SpiSettingValue{SpiBool{false}},
        SpiSettingValue{SpiMouse{{-2147483647 - 1, 0, 2147483647}}},
        SpiSettingValue{SpiFlags{0xFFFFFFFFu}},
        SpiSettingValue{SpiNumber{0}},
        PowerSchemeValue{""},
        PowerSettingValue{PowerSettingKind::HibernateTimeout, 4294967295u},
    };
    for (const auto& value : values) {
        std::string text = compact(value);
        SCOPED_TRACE(text);
        auto back = parse_value(text);
        // Stops the test at the first text that cannot be read, since the next lines dereference
        // the result. SCOPED_TRACE names the text at fault.
        ASSERT_TRUE(back) << back.error().detail();
        EXPECT_EQ(*back, value);
        // Writing the value again must give the same characters, so loading and saving a record
        // does not change its stored form.
        EXPECT_EQ(compact(*back), text);
        // The pretty layout reads back the same.
        auto pretty = json::parse_strict(json::dump_pretty(json::to_json(value)));
        ASSERT_TRUE(pretty);
        EXPECT_EQ(json::read_setting_value(*pretty), value);
    }
}

TEST(SettingTypesJsonTest, EveryTargetNameRoundTrips) {
    // The empty value name and the scheme text "guid" are accepted as they are: the reader checks
    // the shape of a target, not whether a scheme id is well formed.
    std::vector<SettingTarget> targets{kHideFileExt, RegistryTarget{RegHive::LocalMachine, "SYSTEM\\X", ""},
                                       ActivePowerSchemeTarget{}};
    // The casts rely on both enumerations running from 0 to their count without gaps. A new
    // enumerator must keep that, or these loops would skip it or produce a value without a name.
    for (std::size_t i = 0; i < kSpiSettingCount; ++i)
        targets.push_back(SpiTarget{static_cast<SpiSetting>(i)});
    for (std::size_t i = 0; i < kPowerSettingKindCount; ++i)
        targets.push_back(PowerSettingTarget{"guid", static_cast<PowerSettingKind>(i)});
    for (const auto& target : targets) {
        std::string text = compact(target);
        SCOPED_TRACE(text);
        auto back = parse_target(text);
        ASSERT_TRUE(back) << back.error().detail();
        EXPECT_EQ(*back, target);
    }
    // The stored names, in their declaration order (stored files and the catalogue depend on both).
    auto joined = [](const auto& names) { return fmt::format("{}", fmt::join(names, " ")); };
    // The loops above cannot notice a misspelt or reordered name, because the writer and the
    // reader would make the same mistake. The literal lists here can.
    EXPECT_EQ(joined(json::EnumNames<SpiSetting>::names),
              "clientAreaAnimation minimizeAnimation menuAnimation tooltipAnimation comboBoxAnimation "
              "listBoxSmoothScrolling dragFullWindows cursorShadow dropShadow menuFade selectionFade "
              "mouseAcceleration stickyKeys filterKeys toggleKeys tooltipFade mouseVanish mouseSonar beep "
              "menuShowDelay keyboardDelay keyboardSpeed wheelScrollLines snapToDefaultButton keyboardCues "
              "activeWindowTracking caretWidth notificationDuration");
    EXPECT_EQ(
        joined(json::EnumNames<PowerSettingKind>::names),
        "usbSelectiveSuspend pcieLinkState diskIdleTimeout minProcessorState coolingPolicy "
        "wirelessPowerSaving wakeTimers sleepTimeout displayIdleTimeout hibernateTimeout maxProcessorState "
        "videoPlaybackQuality");
    // Links single enumerators to their names in literal text. Had two names changed places in the
    // table, the round trips would still succeed, but a check like this would fail for the
    // settings it covers.
    EXPECT_EQ(compact(SpiTarget{SpiSetting::MouseAcceleration}),
              R"({"type":"spi","setting":"mouseAcceleration"})");
    EXPECT_EQ(compact(SpiTarget{SpiSetting::SnapToDefaultButton}),
              R"({"type":"spi","setting":"snapToDefaultButton"})");
    EXPECT_EQ(compact(PowerSettingTarget{"", PowerSettingKind::WirelessPowerSaving}),
              R"({"type":"powerSetting","scheme":"","setting":"wirelessPowerSaving"})");
}

TEST(SettingTypesTest, EachSystemParameterTakesItsValueKind) {
    // Counts the settings per value kind, using the kind's number as the index. The array has four
    // slots for that reason and must grow if a kind is added.
    std::array<int, 4> counts{};
    for (std::size_t i = 0; i < kSpiSettingCount; ++i)
        ++counts[static_cast<std::size_t>(spi_setting_value_kind(static_cast<SpiSetting>(i)))];
    // In slot order these are 18 Bool, 1 Mouse, 3 Flags and 6 Number settings, 28 together, which
    // matches the list of names above. Moving one setting to another kind changes two of the
    // counts.
    EXPECT_EQ(counts, (std::array<int, 4>{18, 1, 3, 6}));
    // The totals alone would not notice two settings that had swapped kinds, so a few are checked
    // by name.
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::MouseAcceleration), SpiValueKind::Mouse);
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::FilterKeys), SpiValueKind::Flags);
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::WheelScrollLines), SpiValueKind::Number);
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::CaretWidth), SpiValueKind::Number);
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::MinimizeAnimation), SpiValueKind::Bool);
    EXPECT_EQ(spi_setting_value_kind(SpiSetting::ActiveWindowTracking), SpiValueKind::Bool);
}

// This is the operator== of the types themselves. Variants compare the held alternative first, so
// RegSz "x" and RegExpandSz "x" differ although their text agrees, and a power value also compares
// its kind: 60 seconds of sleep is not 60 seconds of hibernation.
TEST(SettingTypesTest, EqualityKeepsKindsApart) {
    EXPECT_EQ(SettingValue{RegistrySettingValue{}}, SettingValue{RegistrySettingValue{}});
    EXPECT_NE(SettingValue{RegistrySettingValue{}}, SettingValue{RegistrySettingValue{RegSz{""}}});
    EXPECT_NE(RegValue{RegSz{"x"}}, RegValue{RegExpandSz{"x"}});
    EXPECT_NE(SpiValue{SpiFlags{1}}, SpiValue{SpiNumber{1}});
    SettingValue sleep = PowerSettingValue{PowerSettingKind::SleepTimeout, 60};
    SettingValue hibernate = PowerSettingValue{PowerSettingKind::HibernateTimeout, 60};
    EXPECT_NE(sleep, hibernate);
    EXPECT_NE(SettingValue{PowerSchemeValue{"ABC"}}, SettingValue{PowerSchemeValue{"abc"}});
}

TEST(SettingTypesJsonTest, ReadsWhatOtherWritersMayVary) {
    struct Case {
        const char* text;
        SettingTarget target;
    };
    // The reader must find the tag wherever it stands and pass over keys that the chosen type does
    // not use, without looking at their values. In the last row "setting" is a number, which would
    // be refused for a type that reads it, but an active scheme target does not.
    const Case targets[] = {
        // Tag last, an unknown key beside it, and the view that a registry target never carries.
        {R"({"hive":"currentUser","path":"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
             "name":"HideFileExt","view":"wow64","type":"registry"})",
         kHideFileExt},
        {R"({"setting":"beep","extra":{"deep":[1,null]},"type":"spi"})", SpiTarget{SpiSetting::Beep}},
        {R"({"type":"activePowerScheme","scheme":"ignored","setting":7})", ActivePowerSchemeTarget{}},
    };
    for (const auto& c : targets) {
        SCOPED_TRACE(c.text);
        auto t = parse_target(c.text);
        ASSERT_TRUE(t) << t.error().detail();
        EXPECT_EQ(*t, c.target);
    }
    struct ValueCase {
        const char* text;
        SettingValue value;
    };
    // For a registry value a missing "value" key means the same as null. In the rows where "data"
    // comes before "type", the data cannot be decoded until the tag is known, so the reader may
    // not depend on key order at either level.
    const ValueCase values[] = {
        {R"({"type":"registry"})", RegistrySettingValue{}},
        {R"({"value":null,"type":"registry"})", RegistrySettingValue{}},
        {R"({"type":"registry","value":{"data":7,"type":"dword","note":"x"}})",
         RegistrySettingValue{RegDword{7}}},
        {R"({"value":{"data":[1,2,3],"type":"mouse"},"type":"spi"})", SpiSettingValue{SpiMouse{{1, 2, 3}}}},
        {R"({"value":5,"setting":"sleepTimeout","type":"powerSetting"})",
         PowerSettingValue{PowerSettingKind::SleepTimeout, 5}},
    };
    for (const auto& c : values) {
        SCOPED_TRACE(c.text);
        auto v = parse_value(c.text);
        ASSERT_TRUE(v) << v.error().detail();
        EXPECT_EQ(*v, c.value);
    }
}

TEST(SettingTypesJsonTest, RefusesWhatTheRecordsCannotHold) {
    struct Case {
        const char* text;
        bool is_target;
        // Compared as a prefix, so a row can leave out the tail of a long message. The full
        // wording is pinned in the next test.
        const char* message;  // start of the error text
    };
    // The limits are tested one step outside: 4294967296 is 2^32 and 256 is one past a byte.
    // 18446744073709551616 is 2^64, which no longer fits a 64-bit integer, and it is reported as a
    // wrong type instead of a value out of range. 1.0 is refused even though it is whole. The
    // number 18 is the position of "beep" counted from 0, and it shows that an enumeration is read
    // by name and not by index.
    const Case cases[] = {
        // Numbers out of their field's range, with fractions or signs.
        {R"({"type":"registry","value":{"type":"dword","data":4294967296}})", false,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"registry","value":{"type":"dword","data":-1}})", false, "invalid value: integer `-1`"},
        {R"({"type":"registry","value":{"type":"dword","data":1.0}})", false, "invalid type: floating point"},
        {R"({"type":"registry","value":{"type":"qword","data":18446744073709551616}})", false,
         "invalid type"},
        {R"({"type":"registry","value":{"type":"binary","data":[1,256]}})", false,
         "invalid value: integer `256`, expected u8"},
        {R"({"type":"registry","value":{"type":"binary","data":[-1]}})", false,
         "invalid value: integer `-1`"},
        {R"({"type":"spi","value":{"type":"mouse","data":[1,2]}})", false, "invalid length 2"},
        {R"({"type":"spi","value":{"type":"mouse","data":[1,2,3,4]}})", false, "invalid length 4"},
        {R"({"type":"spi","value":{"type":"mouse","data":[2147483648,0,0]}})", false,
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"spi","value":{"type":"flags","data":true}})", false, "invalid type: boolean `true`"},
        {R"({"type":"powerSetting","setting":"sleepTimeout","value":-5})", false,
         "invalid value: integer `-5`"},
        // Names are exact.
        {R"({"type":"Registry","hive":"currentUser","path":"p","name":"n"})", true,
         "unknown variant `Registry`"},
        {R"({"type":"registry","hive":"CurrentUser","path":"p","name":"n"})", true,
         "unknown variant `CurrentUser`, expected `currentUser` or `localMachine`"},
        {R"({"type":"spi","setting":"Beep"})", true, "unknown variant `Beep`"},
        {R"({"type":"registry","value":{"type":"reg_sz","data":"x"}})", false, "unknown variant `reg_sz`"},
        // Missing and repeated keys.
        {R"({"hive":"currentUser","path":"p","name":"n"})", true, "missing field `type`"},
        {R"({"type":"registry","hive":"currentUser","path":"p"})", true, "missing field `name`"},
        {R"({"type":"powerSetting","setting":"sleepTimeout"})", true, "missing field `scheme`"},
        {R"({"type":"registry","value":{"type":"dword"}})", false, "missing field `data`"},
        {R"({"type":"registry","value":{"type":"multiSz"}})", false, "missing field `data`"},
        {R"({"type":"spi","value":{"data":true}})", false, "missing field `type`"},
        {R"({"type":"spi"})", false, "missing field `value`"},
        {R"({"type":"powerScheme"})", false, "missing field `guid`"},
        {R"({"type":"powerSetting","setting":"sleepTimeout"})", false, "missing field `value`"},
        {R"({"type":"registry","hive":"currentUser","hive":"localMachine","path":"p","name":"n"})", true,
         "duplicate field `hive`"},
        {R"({"type":"registry","value":{"type":"dword","data":1,"data":2}})", false,
         "duplicate field `data`"},
        // Null only where an absent registry value is meant.
        {R"({"type":"spi","value":null})", false, "invalid type: null"},
        {R"({"type":"registry","hive":"currentUser","path":null,"name":"n"})", true, "invalid type: null"},
        {R"({"type":null,"setting":"beep"})", true, "invalid type: null"},
        // The lenient forms that no writer produces.
        {R"(["registry","currentUser","p","n"])", true, "invalid type: sequence"},
        {R"({"type":1,"setting":"beep"})", true, "invalid type: integer `1`"},
        {R"({"type":"spi","setting":18})", true, "invalid type: integer `18`"},
        {R"({"type":"spi","setting":{"beep":null}})", true, "invalid type: map"},
        {R"({"type":"registry","value":["dword",1]})", false, "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both branches give an AppError, so the two readers can meet in one expression. The flag
        // matters because the same tag can be valid for both: "spi" takes a "setting" in a target
        // and a "value" in a value.
        auto error = c.is_target ? error_of(parse_target(c.text)) : error_of(parse_value(c.text));
        // The refusal has to come as DataFormat whichever step found it. The detail is streamed so
        // that a wrong kind still shows what was reported.
        EXPECT_EQ(error.kind(), ErrorKind::DataFormat) << error.detail();
        EXPECT_TRUE(error.detail().starts_with(c.message)) << error.detail();
    }
}

TEST(SettingTypesJsonTest, ReaderErrorsArePinned) {
    struct Case {
        const char* text;
        bool is_target;
        const char* error;
    };
    // These rows fix the whole message, including what was expected. The mouse row [1,"2"] is too
    // short and also has a wrong element; the element is reported, so elements are checked as they
    // are read and the length afterwards. Name lists follow the declaration order, with commas and
    // a final "or", so adding a power setting changes the text here.
    const Case cases[] = {
        {R"(["spi","beep"])", true, "invalid type: sequence, expected struct SettingTarget"},
        {R"("registry")", false, "invalid type: string \"registry\", expected struct SettingValue"},
        {R"({"type":"registry","value":1})", false, "invalid type: integer `1`, expected struct RegValue"},
        {R"({"type":"spi","value":[]})", false, "invalid type: sequence, expected struct SpiValue"},
        {R"({"type":"spi","value":{"type":"mouse","data":[1,2]}})", false,
         "invalid length 2, expected an array of exactly three numbers"},
        {R"({"type":"spi","value":{"type":"mouse","data":[1,2,3,4]}})", false,
         "invalid length 4, expected an array of exactly three numbers"},
        {R"({"type":"spi","value":{"type":"mouse","data":[1,"2"]}})", false,
         "invalid type: string \"2\", expected i32"},
        {R"({"type":"spi","value":{"type":"bool","data":null}})", false,
         "invalid type: null, expected a boolean"},
        {R"({"type":"registry","value":{"type":"multiSz","data":["a",null]}})", false,
         "invalid type: null, expected a string"},
        {R"({"type":"powerSetting","scheme":"s","setting":"sleep"})", true,
         "unknown variant `sleep`, expected `usbSelectiveSuspend`, `pcieLinkState`, `diskIdleTimeout`, "
         "`minProcessorState`, `coolingPolicy`, `wirelessPowerSaving`, `wakeTimers`, `sleepTimeout`, "
         "`displayIdleTimeout`, `hibernateTimeout`, `maxProcessorState` or `videoPlaybackQuality`"},
        {R"({"type":"power"})", false,
         "unknown variant `power`, expected `registry`, `spi`, `powerScheme` or `powerSetting`"},
        {R"({"type":"registry","path":"p","name":"n"})", true, "missing field `hive`"},
        {R"({"type":"powerSetting","value":1})", false, "missing field `setting`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto error = c.is_target ? error_of(parse_target(c.text)) : error_of(parse_value(c.text));
        // Compares the complete error with a freshly built one, where the test above looks at the
        // kind and the start of the text.
        EXPECT_EQ(error, AppError::data_format(c.error)) << error.detail();
    }
}

TEST(PriorityClassTest, NamesAndLabels) {
    struct Case {
        PriorityClass value;
        const char* name;
        const char* label;
    };
    // The stored name and the label shown to the user are separate texts and can differ in more
    // than case: Idle is stored as "idle" and shown as "Low". Changing a label leaves the stored
    // form alone.
    const Case cases[] = {
        {PriorityClass::Idle, "idle", "Low"},
        {PriorityClass::BelowNormal, "belowNormal", "Below normal"},
        {PriorityClass::Normal, "normal", "Normal"},
        {PriorityClass::AboveNormal, "aboveNormal", "Above normal"},
        {PriorityClass::High, "high", "High"},
        {PriorityClass::Realtime, "realtime", "Realtime"},
    };
    for (const auto& c : cases) {
        // Writing and reading are both checked against the literal name, so a mistake shared by
        // the two directions is caught.
        EXPECT_EQ(json::enum_json(c.value), Json(c.name));
        EXPECT_EQ(json::read_enum<PriorityClass>(Json(c.name)), c.value);
        EXPECT_EQ(priority_class_label(c.value), c.label);
    }
    // "Normal" is the label of a class but not its name, which makes it a likely mix-up. It has to
    // be refused, since names are matched with their case.
    auto bad = json::read_enum<PriorityClass>(Json("Normal"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(),
              "unknown variant `Normal`, expected `idle`, `belowNormal`, `normal`, `aboveNormal`, `high` or "
              "`realtime`");
}

}  // namespace
}  // namespace veltra::sys
