/*
 * Holds the rules that a system backend has to meet, as parameterized tests that run against
 * whatever world the parameter opens. Calls go through system(), while world() supplies a scratch
 * key, raw registry access and reasons to skip. Registry conversion is checked from both sides:
 * write through the system and read the raw bytes, then the reverse. Tests that change the build
 * number, system parameters or power schemes first save what was there and put it back at the end,
 * because that state may belong to a running machine and not to the test.
 */
#include "sys/system_access_contract.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "base/json.h"

namespace veltra::test {

using namespace sys;

// Puts the 32-bit node after the first path component: "Software\\X" becomes
// "Software\\WOW6432Node\\X". The rest is taken from the backslash onward, so no separator has to
// be added there.
std::string wow64_key(std::string_view native_key) {
    const auto slash = native_key.find('\\');
    // A key of one component has no backslash to split at. Without this branch, substr would be
    // called with npos and throw.
    if (slash == std::string_view::npos)
        return std::string(native_key) + "\\WOW6432Node";
    return std::string(native_key.substr(0, slash)) + "\\WOW6432Node" + std::string(native_key.substr(slash));
}

void SystemAccessContract::SetUp() {
    m_world = GetParam().open();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // m_world without checking it.
    ASSERT_TRUE(m_world) << "the backend could not open a world";
}

// Prints the reason itself because a loop that merely moves on to its next case leaves no trace in
// the GoogleTest output. An empty result means the group may run.
std::optional<std::string> SystemAccessContract::skip_reason(std::string_view group) const {
    auto reason = m_world->skip_reason(group);
    if (reason)
        std::cout << "[  SKIP    ] " << group << ": " << *reason << "\n";
    return reason;
}

namespace {

std::string show(const RegValue& value) {
    return json::dump_compact(json::to_json(value));
}
// The plain word "none" cannot be confused with a stored text, since a value is shown as a JSON
// object with its type.
std::string show(const std::optional<RegValue>& value) {
    return value ? show(*value) : "none";
}
// Folds the three outcomes, error, absent and value, into one string. Tests can then compare a
// read with an expected value directly, and a failure prints readable text.
std::string show(const Result<std::optional<RegValue>>& read) {
    return read ? show(*read) : app_error_debug(read.error());
}

// Low byte first and without a terminator: u"ab" gives 61 00 62 00. Tests add the closing NUL
// bytes themselves, because several of them are about data that lacks one.
std::vector<std::uint8_t> utf16(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t u : text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// Takes the first list by value, so the caller's bytes stay as they are and the changed copy is
// returned.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

// Sorts by name alone, which is enough because a key holds a name once. Both sides of a comparison
// have to pass through here.
RegistryEntries sorted(RegistryEntries entries) {
    std::ranges::sort(entries, {}, &RegistryEntries::value_type::first);
    return entries;
}

// Built on the first call and returned by reference, so the tests share one list. Names serve as
// value names in the same key and must stay distinct, also when letter case is ignored.
const std::vector<std::pair<std::string, RegValue>>& every_type() {
    static const std::vector<std::pair<std::string, RegValue>> values{
        {"dword zero", RegDword{0}},
        {"dword max", RegDword{0xFFFFFFFFu}},
        {"qword", RegQword{0x0123456789ABCDEFull}},
        {"qword max", RegQword{~0ull}},
        {"sz empty", RegSz{""}},
        {"sz text", RegSz{"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"}},
        {"expand sz", RegExpandSz{R"(%SystemRoot%\System32)"}},
        {"multi sz", RegMultiSz{{"a", "b c", "\xc3\xa9"}}},
        {"multi sz empty", RegMultiSz{{}}},
        {"binary empty", RegBinary{{}}},
        {"binary", RegBinary{{0x00, 0x01, 0xFF, 0x7F}}},
        // The default value of a key has the empty name.
        {"", RegSz{"default"}},
        {"n\xc3\xa4me \xe2\x82\xac", RegDword{7}},
    };
    return values;
}

}  // namespace

// --- registry -----------------------------------------------------------------------------

TEST_P(SystemAccessContract, EveryValueTypeRoundTripsInBothHivesAndViews) {
    const std::string native = world().scratch_key();
    // Four passes: two hives, each with the native key and its 32-bit counterpart. The trace names
    // the place, as the value names repeat in each pass.
    for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
        for (const std::string& key : {native, wow64_key(native)}) {
            SCOPED_TRACE(hive_path_text(hive, key));
            RegistryEntries expected;
            // The whole list is written before the first value is read back, so a write that
            // disturbed an earlier value shows up.
            for (const auto& [name, value] : every_type()) {
                ASSERT_TRUE(system().write_registry_value(hive, key, name, value)) << name;
                expected.emplace_back(name, value);
            }
            for (const auto& [name, value] : every_type()) {
                EXPECT_EQ(show(system().read_registry_value(hive, key, name)), show(value)) << name;
            }
            // Enumeration order is the system's own; the entries are what counts.
            auto listed = system().list_registry_values(hive, key);
            ASSERT_TRUE(listed) << app_error_debug(listed.error());
            // Equality also demands that the key holds nothing else, so scratch_key has to supply
            // a key without values of its own.
            EXPECT_EQ(sorted(*listed), sorted(expected));
        }
    }
}

TEST_P(SystemAccessContract, ValuesAreStoredAsWindowsStoresThem) {
    const std::string key = world().scratch_key();
    // Numbers are stored low byte first, so 0x01020304 becomes 4, 3, 2, 1. Texts are UTF-16 with a
    // closing NUL of two bytes: "ab" takes six bytes. In a list each string has its own NUL and
    // one more ends the list, which makes 12 bytes for "a" and "bc".
    const struct {
        RegValue value;
        RegData stored;
    } cases[] = {
        {RegDword{0x01020304}, {kRegDword, {4, 3, 2, 1}}},
        {RegQword{0x0102030405060708ull}, {kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}}},
        {RegSz{"ab"}, {kRegSz, {'a', 0, 'b', 0, 0, 0}}},
        {RegExpandSz{"%a%"}, {kRegExpandSz, concat(utf16(u"%a%"), {0, 0})}},
        {RegMultiSz{{"a", "bc"}}, {kRegMultiSz, concat(utf16(u"a"), {0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0})}},
        // An empty list is a single NUL: two bytes.
        {RegMultiSz{{}}, {kRegMultiSz, {0, 0}}},
        {RegBinary{{9, 8}}, {kRegBinary, {9, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.value));
        ASSERT_TRUE(system().write_registry_value(RegHive::CurrentUser, key, "v", c.value));
        // Reads past the conversion under test. Reading through system() could hide a wrong layout
        // that the backend writes and reads back consistently.
        auto stored = world().read_raw(RegHive::CurrentUser, key, "v");
        ASSERT_TRUE(stored) << app_error_debug(stored.error());
        EXPECT_EQ(*stored, std::optional<RegData>(c.stored));
    }
}

TEST_P(SystemAccessContract, StoredDataReadsAsWindowsHandsItOver) {
    const std::string key = world().scratch_key();
    // A number with too few bytes cannot be decoded and comes back as binary; with too many, the
    // first ones count, so {1, 0, 0, 0, 9, 9} reads as 1. Text ends at its first NUL or at the end
    // of the data, and a lone odd byte is dropped. Empty strings inside a list vanish. The lone
    // surrogate D800 becomes U+FFFD, the bytes EF BF BD. Types without a form of their own keep
    // their bytes as binary. The explicit lengths keep the embedded NULs in the views.
    const struct {
        const char* label;
        RegData stored;
        RegValue read;
    } cases[] = {
        {"3-byte DWORD", {kRegDword, {1, 2, 3}}, RegBinary{{1, 2, 3}}},
        {"DWORD of 6 bytes", {kRegDword, {1, 0, 0, 0, 9, 9}}, RegDword{1}},
        {"7-byte QWORD", {kRegQword, {1, 2, 3, 4, 5, 6, 7}}, RegBinary{{1, 2, 3, 4, 5, 6, 7}}},
        {"SZ without NUL", {kRegSz, utf16(u"abc")}, RegSz{"abc"}},
        {"SZ of odd length", {kRegSz, concat(utf16(u"ab"), {0x41})}, RegSz{"ab"}},
        {"SZ with text after a NUL", {kRegSz, utf16(std::u16string_view(u"a\0b", 3))}, RegSz{"a"}},
        {"empty SZ", {kRegSz, {}}, RegSz{""}},
        {"EXPAND_SZ without NUL", {kRegExpandSz, utf16(u"%x%")}, RegExpandSz{"%x%"}},
        {"MULTI_SZ with empty pieces",
         {kRegMultiSz, utf16(std::u16string_view(u"a\0\0b\0\0", 6))},
         RegMultiSz{{"a", "b"}}},
        {"MULTI_SZ without terminators",
         {kRegMultiSz, utf16(std::u16string_view(u"a\0b", 3))},
         RegMultiSz{{"a", "b"}}},
        {"unpaired surrogate", {kRegSz, {0x00, 0xD8, 'x', 0}}, RegSz{"\xef\xbf\xbdx"}},
        {"REG_RESOURCE_LIST", {8, {5, 6}}, RegBinary{{5, 6}}},
        {"REG_NONE", {0, {}}, RegBinary{{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the value name, and the rows stay in one key, so the listing below
        // sees the whole table at once.
        ASSERT_TRUE(world().write_raw(RegHive::CurrentUser, key, c.label, c.stored));
        EXPECT_EQ(show(system().read_registry_value(RegHive::CurrentUser, key, c.label)), show(c.read));
    }
    // Listing converts the same way.
    auto listed = system().list_registry_values(RegHive::CurrentUser, key);
    ASSERT_TRUE(listed) << app_error_debug(listed.error());
    // Odd data must not make an entry disappear from the listing, so the count is checked before
    // the entries are looked up.
    ASSERT_EQ(listed->size(), std::size(cases));
    for (const auto& c : cases) {
        auto found = std::ranges::find(*listed, std::string(c.label), &RegistryEntries::value_type::first);
        // Stops before the iterator is dereferenced if the name was not listed.
        ASSERT_NE(found, listed->end()) << c.label;
        EXPECT_EQ(show(found->second), show(c.read)) << c.label;
    }
}

TEST_P(SystemAccessContract, MissingKeysAndValuesAreNoErrors) {
    const std::string key = world().scratch_key();
    // Two levels are missing here, so even the parent key does not exist.
    const std::string missing_key = key + "\\Missing\\Deeper";
    for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
        SCOPED_TRACE(hive_path_text(hive, key));
        // Makes the key itself exist. The checks below can then tell a missing value in a present
        // key from a missing key.
        ASSERT_TRUE(system().write_registry_value(hive, key, "present", RegDword{1}));
        EXPECT_EQ(show(system().read_registry_value(hive, key, "absent")), "none");
        EXPECT_EQ(show(system().read_registry_value(hive, missing_key, "absent")), "none");
        // A missing key lists as empty and successful, the same as a key without values.
        EXPECT_EQ(system().list_registry_values(hive, missing_key),
                  Result<RegistryEntries>(RegistryEntries{}));
        // Deleting what is not there succeeds, so callers can remove a value without first asking
        // whether it exists.
        EXPECT_TRUE(system().delete_registry_value(hive, key, "absent"));
        EXPECT_TRUE(system().delete_registry_value(hive, missing_key, "absent"));
        // The deletes above must not have touched the neighbouring value.
        EXPECT_EQ(show(system().read_registry_value(hive, key, "present")), show(RegValue{RegDword{1}}));
    }
}

TEST_P(SystemAccessContract, WritesReplaceAndDeletesRemoveOneValue) {
    const std::string key = world().scratch_key();
    // Two values are written so that the second can show, at the end, that replacing and deleting
    // the first left it alone.
    ASSERT_TRUE(system().write_registry_value(RegHive::CurrentUser, key, "a", RegDword{1}));
    ASSERT_TRUE(system().write_registry_value(RegHive::CurrentUser, key, "b", RegDword{2}));
    // Another type under the same name replaces type and data.
    ASSERT_TRUE(system().write_registry_value(RegHive::CurrentUser, key, "a", RegSz{"one"}));
    EXPECT_EQ(show(system().read_registry_value(RegHive::CurrentUser, key, "a")),
              show(RegValue{RegSz{"one"}}));
    // Names are case-insensitive, as Windows has them.
    ASSERT_TRUE(system().delete_registry_value(RegHive::CurrentUser, key, "A"));
    EXPECT_EQ(show(system().read_registry_value(RegHive::CurrentUser, key, "a")), "none");
    // Comparing the full list proves two things: "b" is still there, and the change of type did
    // not leave a second "a" behind.
    EXPECT_EQ(system().list_registry_values(RegHive::CurrentUser, key),
              Result<RegistryEntries>(RegistryEntries{{"b", RegDword{2}}}));
}

TEST_P(SystemAccessContract, BuildNumberIsReadFromCurrentBuildNumber) {
    if (auto why = skip_reason("machine build"))
        GTEST_SKIP() << *why;
    // Saved in raw form, with type and bytes, so the original comes back exactly even if its data
    // would not survive a conversion. The outer result carries a failure; the inner optional says
    // whether the value existed.
    const auto saved = world().read_raw(RegHive::LocalMachine, kBuildKeyPath, kBuildValueName);
    ASSERT_TRUE(saved) << app_error_debug(saved.error());
    // The build is taken from text alone, so a DWORD holding the right number gives 0. Blanks
    // around the digits and a leading plus are accepted, but a letter after them spoils the whole
    // text: "22631a" gives 0 and not 22631. "missing" stands last because it leaves the value
    // deleted, which is the proper end state when there was none at the start.
    const struct {
        const char* label;
        std::optional<RegValue> stored;
        std::uint32_t build;
    } cases[] = {
        {"plain", RegSz{"22631"}, 22631},
        {"spaces around", RegSz{" \t22631 "}, 22631},
        {"leading plus", RegSz{"+19045"}, 19045},
        {"a letter after the digits", RegSz{"22631a"}, 0},
        {"empty", RegSz{""}, 0},
        {"past 32 bits", RegSz{"4294967296"}, 0},
        {"a DWORD", RegDword{22631}, 0},
        {"missing", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto changed =
            c.stored ? system().write_registry_value(RegHive::LocalMachine, kBuildKeyPath, kBuildValueName,
                                                     *c.stored)
                     : system().delete_registry_value(RegHive::LocalMachine, kBuildKeyPath, kBuildValueName);
        ASSERT_TRUE(changed) << app_error_debug(changed.error());
        // windows_build returns a bare number, so 0 stands for a value that is absent or cannot be
        // used.
        EXPECT_EQ(windows_build(system()), c.build);
    }
    // Written back if there was a value before; otherwise the last case has already removed it.
    if (*saved) {
        EXPECT_TRUE(world().write_raw(RegHive::LocalMachine, kBuildKeyPath, kBuildValueName, **saved));
    }
}

// --- system parameters --------------------------------------------------------------------

namespace {

std::string show(const SpiValue& value) {
    return json::dump_compact(json::to_json(value));
}

// Forms the group name that a world is asked about, such as "spi beep", so that single parameters
// can be skipped and not just the whole set.
std::string spi_group(SpiSetting setting) {
    return "spi " + std::string(json::enum_name(setting));
}

}  // namespace

TEST_P(SystemAccessContract, SystemParametersTakeAndKeepTheirValues) {
    using enum SpiSetting;
    // The two values of a row differ, so a setter that does nothing cannot pass both rounds,
    // whatever was stored before. Several first values sit on the upper limit, such as 10000 for
    // MenuShowDelay and 31 for KeyboardSpeed; the next test tries one more than that.
    const struct {
        SpiSetting setting;
        SpiValue a;
        SpiValue b;
    } cases[] = {
        {DragFullWindows, SpiBool{false}, SpiBool{true}},
        {Beep, SpiBool{false}, SpiBool{true}},
        {MenuAnimation, SpiBool{false}, SpiBool{true}},
        {ClientAreaAnimation, SpiBool{false}, SpiBool{true}},
        {KeyboardCues, SpiBool{true}, SpiBool{false}},
        {MinimizeAnimation, SpiBool{false}, SpiBool{true}},
        {MouseAcceleration, SpiMouse{{0, 0, 0}}, SpiMouse{{6, 10, 1}}},
        {StickyKeys, SpiFlags{0x1FA}, SpiFlags{0x1F2}},
        {FilterKeys, SpiFlags{0x7E}, SpiFlags{0x7A}},
        {ToggleKeys, SpiFlags{0x3E}, SpiFlags{0x3A}},
        {MenuShowDelay, SpiNumber{10000}, SpiNumber{400}},
        {KeyboardDelay, SpiNumber{3}, SpiNumber{1}},
        {KeyboardSpeed, SpiNumber{31}, SpiNumber{20}},
        {WheelScrollLines, SpiNumber{0xFFFFFFFFu}, SpiNumber{3}},
        {CaretWidth, SpiNumber{20}, SpiNumber{1}},
        {NotificationDuration, SpiNumber{300}, SpiNumber{5}},
    };
    for (const auto& c : cases) {
        const std::string group = spi_group(c.setting);
        SCOPED_TRACE(group);
        // Leaves out this parameter alone and goes on with the others; GTEST_SKIP would end the
        // whole test.
        if (skip_reason(group))
            continue;
        // Kept for the restore at the end of the pass. Without a successful read there would be
        // nothing to put back, so the test stops before it changes the parameter.
        const auto before = system().get_spi(c.setting);
        ASSERT_TRUE(before) << app_error_debug(before.error());
        for (const SpiValue& value : {c.a, c.b}) {
            const auto set = system().set_spi(c.setting, value);
            ASSERT_TRUE(set) << app_error_debug(set.error());
            const auto read = system().get_spi(c.setting);
            ASSERT_TRUE(read) << app_error_debug(read.error());
            // Compares the shown text, which carries the value's type. A flags value that came
            // back as a plain number would therefore fail.
            EXPECT_EQ(show(*read), show(value));
        }
        EXPECT_TRUE(system().set_spi(c.setting, *before));
    }
}

TEST_P(SystemAccessContract, SystemParameterWritesOutsideTheirLimitsAreRefused) {
    using enum SpiSetting;
    // The message depends on the setting and not just on the value. Number settings answer "value
    // out of range" even when the type is wrong, as KeyboardSpeed does for a bool. DropShadow and
    // Beep ask for a boolean, while MinimizeAnimation, though it takes a bool, reports a type
    // mismatch like the mouse and flags settings.
    const struct {
        SpiSetting setting;
        SpiValue value;
        const char* refusal;
    } cases[] = {
        {KeyboardSpeed, SpiNumber{32}, "value out of range"},
        {KeyboardSpeed, SpiBool{true}, "value out of range"},
        {KeyboardDelay, SpiNumber{4}, "value out of range"},
        {MenuShowDelay, SpiNumber{10001}, "value out of range"},
        {CaretWidth, SpiNumber{21}, "value out of range"},
        {NotificationDuration, SpiNumber{301}, "value out of range"},
        {WheelScrollLines, SpiFlags{1}, "value out of range"},
        {DropShadow, SpiNumber{1}, "expected boolean value"},
        {Beep, SpiFlags{1}, "expected boolean value"},
        {StickyKeys, SpiBool{true}, "value type does not match setting"},
        {MouseAcceleration, SpiNumber{1}, "value type does not match setting"},
        {MinimizeAnimation, SpiNumber{0}, "value type does not match setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(spi_group(c.setting) + " " + show(c.value));
        // The whole result is compared, so the refusal must be an invalid-input error with exactly
        // this text. No value is saved or restored, because a refused write has nothing to undo.
        EXPECT_EQ(system().set_spi(c.setting, c.value), Result<>(fail(AppError::invalid_input(c.refusal))));
    }
}

// --- power --------------------------------------------------------------------------------

TEST_P(SystemAccessContract, BadPowerSchemeIdsAreRefusedBeforeTheSystemIsAsked) {
    // Accepted ids have the bare hyphenated form. The bad ones are empty, a plain name, in braces,
    // one digit short in the last group, and without hyphens.
    for (const char* id : {"", "balanced", "{381b4222-f694-41f0-9685-ff5bb260df2e}",
                           "381b4222-f694-41f0-9685-ff5bb260df2", "381b4222f69441f09685ff5bb260df2e"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(system().set_active_power_scheme(id),
                  Result<>(fail(AppError::invalid_input("invalid power scheme id"))));
        // Reading and writing a setting name the "setting id" in their message, although the
        // scheme argument is the one at fault here. Switching schemes names the "scheme id".
        EXPECT_EQ(system().read_power_setting(id, PowerSettingKind::SleepTimeout),
                  Result<std::uint32_t>(fail(AppError::invalid_input("invalid power setting id"))));
        EXPECT_EQ(system().write_power_setting(id, PowerSettingKind::SleepTimeout, 0),
                  Result<>(fail(AppError::invalid_input("invalid power setting id"))));
    }
}

TEST_P(SystemAccessContract, PowerSchemesListSwitchAndKeepTheirSettings) {
    if (auto why = skip_reason("power"))
        GTEST_SKIP() << *why;
    const auto active = system().active_power_scheme();
    ASSERT_TRUE(active) << app_error_debug(active.error());
    const auto plans = system().list_power_schemes();
    ASSERT_TRUE(plans) << app_error_debug(plans.error());
    ASSERT_FALSE(plans->empty());
    // The list and active_power_scheme must tell the same story: one plan carries the mark, and it
    // is the one whose id is returned.
    EXPECT_EQ(std::ranges::count_if(*plans, &PowerPlan::active), 1);
    // The ids are compared as exact text, so both calls have to use the same letter case.
    const auto current = std::ranges::find(*plans, *active, &PowerPlan::guid);
    // Guards the dereference on the next line in case the active scheme is not listed.
    ASSERT_NE(current, plans->end());
    EXPECT_TRUE(current->active);

    // A value written to the active scheme given in upper case reads back; the scheme stays active.
    std::string upper = *active;
    // Moves a to f to upper case by subtracting 32, the distance between the cases in ASCII: 'a'
    // is 97 and becomes 65, 'A'. Digits and hyphens stay as they are.
    std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    // Saved before the test value is written, so that the timeout can be put back further down.
    const auto before = system().read_power_setting(*active, PowerSettingKind::SleepTimeout);
    ASSERT_TRUE(before) << app_error_debug(before.error());
    ASSERT_TRUE(system().write_power_setting(upper, PowerSettingKind::SleepTimeout, 1234));
    // The write used the upper-case id and the read uses the original, so the backend has to treat
    // both as one scheme.
    EXPECT_EQ(system().read_power_setting(*active, PowerSettingKind::SleepTimeout),
              Result<std::uint32_t>(1234u));
    // Writing to the active scheme must neither switch schemes nor let the upper-case spelling
    // replace the id that is reported.
    EXPECT_EQ(system().active_power_scheme(), active);
    ASSERT_TRUE(system().write_power_setting(*active, PowerSettingKind::SleepTimeout, *before));

    // Activates the listed schemes in turn and asks after each switch, so an id taken from the
    // list is known to work as input and to come back unchanged.
    for (const auto& plan : *plans) {
        ASSERT_TRUE(system().set_active_power_scheme(plan.guid)) << plan.guid;
        EXPECT_EQ(system().active_power_scheme(), Result<std::string>(plan.guid));
    }
    // The loop ends with the last listed scheme active, so the one found at the start has to be
    // selected again.
    ASSERT_TRUE(system().set_active_power_scheme(*active));
}

}  // namespace veltra::test
