/*
 * Reads settings through a fake system, compares setting values and checks the text shown for
 * targets and values. Small builders wrap a bare registry, system-parameter or power value into
 * the SettingValue variant, so that one table can hold unlike kinds side by side. The read tests
 * plant values or errors in a FakeSystem of their own and then call read_setting_value, so no
 * state passes between tests. The comparison and label tests need no system; a power scheme's
 * label depends on the list of plans passed in as well.
 */
#include "sys/setting_ops.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/fake_system.h"

namespace veltra::sys {
namespace {

using test::FakeOp;
using test::FakeSystem;

constexpr std::string_view kKey = "Software\\Veltra\\Test";

SettingValue reg(RegValue v) {
    return RegistrySettingValue{std::move(v)};
}
// A registry setting that holds no value at all. It is a normal result of a read and must stay
// distinct from an empty text or a zero, because the comparison table below treats those as
// different.
SettingValue absent() {
    return RegistrySettingValue{};
}
SettingValue spi(SpiValue v) {
    return SpiSettingValue{std::move(v)};
}
SettingValue power(PowerSettingKind kind, std::uint32_t v) {
    return PowerSettingValue{kind, v};
}

TEST(ReadSettingValue, ReadsEachTargetKind) {
    FakeSystem system;
    system.put(RegHive::CurrentUser, kKey, "Present", RegSz{"x"});
    system.put_spi(SpiSetting::MenuShowDelay, SpiNumber{200});
    system.put_active(kHighPerformanceScheme);
    // The named scheme is read, not the active one.
    system.put_power(kPowerSaverScheme, PowerSettingKind::SleepTimeout, 600);
    // The two schemes hold different timeouts, and the active one holds 0. A read that ignored the
    // scheme in its target would return 0 where 600 is expected.
    system.put_power(kHighPerformanceScheme, PowerSettingKind::SleepTimeout, 0);

    EXPECT_EQ(read_setting_value(system, RegistryTarget{RegHive::CurrentUser, std::string(kKey), "Present"}),
              reg(RegSz{"x"}));
    // Neither the key nor the value exists in the fake. That is a successful read of an absent
    // value, not an error.
    EXPECT_EQ(read_setting_value(system, RegistryTarget{RegHive::CurrentUser, "No\\Such\\Key", "Missing"}),
              absent());
    EXPECT_EQ(read_setting_value(system, SpiTarget{SpiSetting::MenuShowDelay}), spi(SpiNumber{200}));
    EXPECT_EQ(read_setting_value(system, ActivePowerSchemeTarget{}),
              SettingValue(PowerSchemeValue{std::string(kHighPerformanceScheme)}));
    EXPECT_EQ(read_setting_value(
                  system, PowerSettingTarget{std::string(kPowerSaverScheme), PowerSettingKind::SleepTimeout}),
              power(PowerSettingKind::SleepTimeout, 600));
}

TEST(ReadSettingValue, ReturnsErrorsUnchanged) {
    FakeSystem system;
    // The same AppError object is planted and later compared whole, so a reader that wrapped or
    // reworded the error would fail the test.
    const AppError denied = AppError::requires_admin("HKLM\\SOFTWARE\\X");
    system.fail(FakeOp::ReadRegistry, denied);
    // A second operation gets an error of another kind, which shows that the registry and
    // system-parameter paths pass on their own failure.
    system.fail(FakeOp::GetSpi, AppError::os("boom (0x80004005)"));

    auto r = read_setting_value(system, RegistryTarget{RegHive::LocalMachine, "SOFTWARE\\X", "V"});
    // ASSERT rather than EXPECT, so that the test stops before error() is asked of a result that
    // holds a value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), denied);
    auto s = read_setting_value(system, SpiTarget{SpiSetting::Beep});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), AppError::os("boom (0x80004005)"));
    // A scheme without the setting.
    auto p = read_setting_value(
        system, PowerSettingTarget{std::string(kBalancedScheme), PowerSettingKind::WakeTimers});
    ASSERT_FALSE(p);
    // Nothing was planted for this scheme, and the fake answers with Unsupported. For a power
    // setting a lack is therefore an error, unlike a missing registry value, which reads as
    // absent.
    EXPECT_EQ(p.error().kind(), ErrorKind::Unsupported);
}

TEST(SettingValuesEqual, Rules) {
    struct Case {
        const char* name;
        SettingValue a;
        SettingValue b;
        bool equal;
    };
    // Values are equal when kind and content agree exactly; nothing is converted. Dword 1 differs
    // from qword 1, flags 3 from number 3, and {1, 2} from {1, 2, 0}. The qword row uses 2^40,
    // which has no bits in the low 32 and so would compare as 0 if it were cut to a dword.
    const std::vector<Case> cases = {
        {"two absent", absent(), absent(), true},
        {"absent vs empty text", absent(), reg(RegSz{""}), false},
        {"absent vs dword 0", absent(), reg(RegDword{0}), false},
        {"texts byte for byte", reg(RegSz{"On"}), reg(RegSz{"On"}), true},
        {"text case matters", reg(RegSz{"On"}), reg(RegSz{"on"}), false},
        {"sz vs expandSz", reg(RegSz{"%x%"}), reg(RegExpandSz{"%x%"}), false},
        {"dword vs qword", reg(RegDword{1}), reg(RegQword{1}), false},
        {"qword", reg(RegQword{1ull << 40}), reg(RegQword{1ull << 40}), true},
        {"multiSz order", reg(RegMultiSz{{"a", "b"}}), reg(RegMultiSz{{"b", "a"}}), false},
        {"multiSz count", reg(RegMultiSz{{"a"}}), reg(RegMultiSz{{"a", ""}}), false},
        {"binary", reg(RegBinary{{1, 2}}), reg(RegBinary{{1, 2}}), true},
        {"binary length", reg(RegBinary{{1, 2}}), reg(RegBinary{{1, 2, 0}}), false},
        {"registry vs spi", reg(RegDword{1}), spi(SpiNumber{1}), false},
        {"spi flags vs number", spi(SpiFlags{3}), spi(SpiNumber{3}), false},
        {"spi mouse", spi(SpiMouse{{6, 10, 1}}), spi(SpiMouse{{6, 10, 1}}), true},
        {"spi mouse acceleration", spi(SpiMouse{{6, 10, 1}}), spi(SpiMouse{{6, 10, 0}}), false},
        {"spi bool", spi(SpiBool{true}), spi(SpiBool{false}), false},
        {"scheme case matters", PowerSchemeValue{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
         PowerSchemeValue{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"}, false},
        {"power setting kind", power(PowerSettingKind::SleepTimeout, 60),
         power(PowerSettingKind::HibernateTimeout, 60), false},
        {"power setting", power(PowerSettingKind::SleepTimeout, 60),
         power(PowerSettingKind::SleepTimeout, 60), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setting_values_equal(c.a, c.b), c.equal) << c.name;
        // Equality must not depend on the order of its arguments, so the mixed pairs also run with
        // their sides exchanged.
        EXPECT_EQ(setting_values_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
    }
}

TEST(SettingTargetLabel, EveryKind) {
    EXPECT_EQ(
        setting_target_label(RegistryTarget{RegHive::CurrentUser, "Control Panel\\Desktop", "MenuShowDelay"}),
        "HKCU\\Control Panel\\Desktop\\MenuShowDelay");
    EXPECT_EQ(setting_target_label(RegistryTarget{RegHive::LocalMachine, "SOFTWARE\\X", "Y"}),
              "HKLM\\SOFTWARE\\X\\Y");
    EXPECT_EQ(setting_target_label(ActivePowerSchemeTarget{}), "Active power plan");

    // Spot checks across the system-parameter table, where an off-by-one shows first.
    const std::vector<std::pair<SpiSetting, std::string_view>> spi_labels = {
        {SpiSetting::ClientAreaAnimation, "Animate controls and elements inside windows"},
        {SpiSetting::MinimizeAnimation, "Animate windows when minimizing and maximizing"},
        {SpiSetting::SelectionFade, "Fade selection rectangle"},
        {SpiSetting::MouseAcceleration, "Enhance pointer precision"},
        {SpiSetting::ToggleKeys, "Toggle Keys options"},
        {SpiSetting::TooltipFade, "Fade ToolTips"},
        {SpiSetting::MenuShowDelay, "Submenu open delay (ms)"},
        {SpiSetting::KeyboardSpeed, "Keyboard repeat rate (31 = fastest)"},
        {SpiSetting::ActiveWindowTracking, "Activate a window by pointing at it"},
        {SpiSetting::NotificationDuration, "Show notifications for (seconds)"},
    };
    for (const auto& [setting, label] : spi_labels)
        EXPECT_EQ(setting_target_label(SpiTarget{setting}), label);

    const std::vector<std::pair<PowerSettingKind, std::string_view>> power_labels = {
        {PowerSettingKind::UsbSelectiveSuspend, "USB selective suspend (plugged in)"},
        {PowerSettingKind::PcieLinkState, "PCI Express link state power management (plugged in)"},
        {PowerSettingKind::DiskIdleTimeout, "Turn off hard disk after (plugged in)"},
        {PowerSettingKind::MinProcessorState, "Minimum processor state (plugged in)"},
        {PowerSettingKind::CoolingPolicy, "System cooling policy (plugged in)"},
        {PowerSettingKind::WirelessPowerSaving, "Wireless adapter power saving (plugged in)"},
        {PowerSettingKind::WakeTimers, "Allow wake timers (plugged in)"},
        {PowerSettingKind::SleepTimeout, "Sleep after (plugged in)"},
        {PowerSettingKind::DisplayIdleTimeout, "Turn off display after (plugged in)"},
        {PowerSettingKind::HibernateTimeout, "Hibernate after (plugged in)"},
        {PowerSettingKind::MaxProcessorState, "Maximum processor state (plugged in)"},
        {PowerSettingKind::VideoPlaybackQuality, "When playing video (plugged in)"},
    };
    // Ties the table to the enumeration: a power setting kind added without a row here stops the
    // test, before the loop could pass on an incomplete table.
    ASSERT_EQ(power_labels.size(), kPowerSettingKindCount);
    for (const auto& [kind, label] : power_labels)
        EXPECT_EQ(setting_target_label(PowerSettingTarget{std::string(kBalancedScheme), kind}), label);
}

TEST(SettingValueLabel, RegistryAndSystemParameterValues) {
    // Text is shown as stored, including the trailing space in "a;b ", and list items are joined
    // with "; " without quoting. For the mouse triple the third number decides: {6, 10, 0} is Off,
    // while 1 and 2 both give On followed by the three numbers. Flags print as upper-case hex
    // without padding, so 0x1fa becomes 0x1FA.
    const std::vector<std::pair<SettingValue, std::string_view>> cases = {
        {absent(), "(not set)"},
        {reg(RegDword{4294967295u}), "4294967295"},
        {reg(RegQword{std::numeric_limits<std::uint64_t>::max()}), "18446744073709551615"},
        {reg(RegSz{"a;b "}), "a;b "},
        {reg(RegSz{""}), ""},
        {reg(RegExpandSz{"%SystemRoot%\\x"}), "%SystemRoot%\\x"},
        {reg(RegMultiSz{{"one", "two", "three"}}), "one; two; three"},
        {reg(RegMultiSz{}), ""},
        {reg(RegBinary{{0x0a, 0xff, 0x00, 0x9c}}), "0A FF 00 9C"},
        {reg(RegBinary{}), ""},
        {spi(SpiBool{true}), "On"},
        {spi(SpiBool{false}), "Off"},
        {spi(SpiMouse{{6, 10, 1}}), "On (6, 10, 1)"},
        {spi(SpiMouse{{-1, 0, 2}}), "On (-1, 0, 2)"},
        {spi(SpiMouse{{6, 10, 0}}), "Off"},
        {spi(SpiFlags{0x1fa}), "flags 0x1FA"},
        {spi(SpiFlags{0}), "flags 0x0"},
        {spi(SpiFlags{0xffffffff}), "flags 0xFFFFFFFF"},
        {spi(SpiNumber{400}), "400"},
    };
    // These kinds are labelled without the plan list, so an empty one is passed.
    for (const auto& [value, label] : cases)
        EXPECT_EQ(setting_value_label(value, {}), label);
}

TEST(SettingValueLabel, PowerSchemeNamedFromPlansIgnoringCase) {
    // The power saver scheme is left out of the list on purpose of the second check below, which
    // needs an id that no plan carries.
    const std::vector<PowerPlan> plans = {
        {std::string(kBalancedScheme), "Balanced", true, false},
        {std::string(kHighPerformanceScheme), "High performance", false, true}};
    // The label lookup ignores letter case, although setting_values_equal treats the same two
    // spellings as different values. The two rules serve different calls and must not be merged.
    EXPECT_EQ(setting_value_label(PowerSchemeValue{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"}, plans),
              "High performance");
    // An id without a matching plan is shown as it stands; the same happens when the list is
    // empty.
    EXPECT_EQ(setting_value_label(PowerSchemeValue{std::string(kPowerSaverScheme)}, plans),
              kPowerSaverScheme);
    EXPECT_EQ(setting_value_label(PowerSchemeValue{std::string(kBalancedScheme)}, {}), kBalancedScheme);
}

TEST(SettingValueLabel, PowerSettingValues) {
    using K = PowerSettingKind;
    struct Case {
        K kind;
        std::uint32_t value;
        std::string_view label;
    };
    // Indexed settings have a word for each known index and fall back to the plain number above
    // that: PcieLinkState 2 has a text, 3 is shown as "3". The processor states are percentages
    // and take a "%" sign.
    std::vector<Case> cases = {
        {K::UsbSelectiveSuspend, 0, "Off"},
        {K::UsbSelectiveSuspend, 1, "On"},
        {K::UsbSelectiveSuspend, 2, "2"},
        {K::PcieLinkState, 0, "Off"},
        {K::PcieLinkState, 1, "Moderate power savings"},
        {K::PcieLinkState, 2, "Maximum power savings"},
        {K::PcieLinkState, 3, "3"},
        {K::CoolingPolicy, 0, "Passive"},
        {K::CoolingPolicy, 1, "Active"},
        {K::CoolingPolicy, 2, "2"},
        {K::WirelessPowerSaving, 0, "Maximum performance"},
        {K::WirelessPowerSaving, 1, "Low power saving"},
        {K::WirelessPowerSaving, 2, "Medium power saving"},
        {K::WirelessPowerSaving, 3, "Maximum power saving"},
        {K::WirelessPowerSaving, 4, "4"},
        {K::WakeTimers, 0, "Off"},
        {K::WakeTimers, 1, "On"},
        {K::WakeTimers, 2, "Important wake timers only"},
        {K::WakeTimers, 4294967295u, "4294967295"},
        {K::VideoPlaybackQuality, 0, "Optimize video quality"},
        {K::VideoPlaybackQuality, 1, "Balanced"},
        {K::VideoPlaybackQuality, 2, "Optimize power savings"},
        {K::VideoPlaybackQuality, 3, "3"},
        {K::MinProcessorState, 5, "5%"},
        {K::MaxProcessorState, 100, "100%"},
    };
    // Timeouts are in seconds and are shown in minutes, rounded up: 1 and 60 give 1 min, 90 gives
    // 2 min, 1200 gives 20 min, and 0 means Never. For 4294967295 the exact quotient is
    // 71582788.25, hence 71582789. Adding 59 in 32 bits before dividing would wrap to 58 and show
    // 0 min.
    for (K timeout : {K::DiskIdleTimeout, K::SleepTimeout, K::DisplayIdleTimeout, K::HibernateTimeout}) {
        cases.push_back({timeout, 0, "Never"});
        cases.push_back({timeout, 1, "1 min"});
        cases.push_back({timeout, 60, "1 min"});
        cases.push_back({timeout, 90, "2 min"});
        cases.push_back({timeout, 1200, "20 min"});
        // Rounding up must not wrap around near 2^32.
        cases.push_back({timeout, 4294967295u, "71582789 min"});
    }
    for (const auto& c : cases)
        EXPECT_EQ(setting_value_label(PowerSettingValue{c.kind, c.value}, {}), c.label)
            << json::enum_name(c.kind) << " " << c.value;
}

}  // namespace
}  // namespace veltra::sys
