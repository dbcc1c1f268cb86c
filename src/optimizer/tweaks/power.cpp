/*
 * Builds the table of power tweaks: one entry that switches the whole Windows power plan, and
 * others that each change a single value inside the active plan. The plan switch is written out as
 * a target, an empty middle part and the wanted plan, while the rest go through power_setting with
 * a setting kind and one number. The two sorts affect each other, because Windows keeps these
 * values separately for each plan. A value set in one plan therefore does not follow the user to
 * another, and the texts speak of the active or current plan for that reason.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

using sys::PowerSettingKind;

// Returns a new vector on every call, built from constants alone, so the result does not depend on
// the current plan, on the battery or on an earlier call. The braces copy each entry into the
// vector, which means TweakDefinition has to stay copyable; a move-only member would stop this
// from compiling. Only the High performance entry sets recommended and one_click, and its own text
// warns against using it on battery. The others leave both flags at their defaults, so adding the
// flags to one of them is a decision about what users are offered, not a formatting matter.
std::vector<TweakDefinition> power_tweaks() {
    // Page name for the entries whose value is found in the advanced settings dialog of a plan.
    // The sleep and screen timeouts name the Settings app page instead, and the plan switch names
    // the Power Options page, so those three spell out their own text. The view points to a string
    // literal, which lasts as long as the program, so an entry can go on referring to the text
    // after this function has returned even though the constant itself is local.
    constexpr std::string_view kAdvancedPowerSettings = "Control Panel › Power Options › Advanced settings";

    // The number passed to power_setting has no common meaning of on or off; it depends on the
    // kind. For the disk, sleep, screen and hibernate timeouts, 0 means never, not at once. For
    // USB suspend, link power and wake timers, 0 turns the feature off. Active cooling needs 1,
    // and 0 for the wireless adapter selects maximum performance. The texts of these entries
    // promise a change only while plugged in, yet the calls pass no power source, so the texts and
    // power_setting have to stay in step. Each timeout is separate: never_sleep alone leaves the
    // screen free to turn off.
    return {
        // 1
        {
            .settings = {{sys::ActivePowerSchemeTarget{}, std::nullopt, HighPerformancePlan{}}},
            .id = "power.high_performance",
            .name = "Use the High performance power plan",
            .description = "Switches the active Windows power plan to High performance using the Windows "
                           "Power Management API.",
            .benefit = "Processor clocks ramp up faster and stay higher under load, which can reduce stutter "
                       "in short bursts of work. Benefit varies by CPU and workload.",
            .drawbacks = "Higher power draw, more heat and fan noise, and noticeably shorter battery life on "
                         "laptops. Not recommended while running on battery.",
            .settings_location = "Control Panel › Power Options",
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Power,
        },
        // 29
        {
            .settings = {power_setting(PowerSettingKind::UsbSelectiveSuspend, 0)},
            .id = "power.usb_suspend_off",
            .name = "Keep USB devices awake",
            .description = "Turns off USB selective suspend in the active power plan while plugged in.",
            .benefit = "Prevents mice, keyboards, headsets and audio interfaces from briefly dropping out "
                       "after being idle.",
            .drawbacks = "Slightly higher idle power draw. Applies to the current power plan and only while "
                         "plugged in.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 30
        {
            .settings = {power_setting(PowerSettingKind::PcieLinkState, 0)},
            .id = "power.pcie_link_full",
            .name = "Keep PCI Express links at full power",
            .description = "Turns off Link State Power Management for PCI Express in the active power plan "
                           "while plugged in.",
            .benefit = "Graphics cards, NVMe drives and other PCI Express devices answer without first "
                       "waking their link.",
            .drawbacks = "Slightly higher idle power draw and heat. Applies to the current power plan and "
                         "only while plugged in.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 31
        {
            .settings = {power_setting(PowerSettingKind::DiskIdleTimeout, 0)},
            .id = "power.disk_always_on",
            .name = "Never turn off hard disks",
            .description = "Stops the active power plan from turning off idle hard disks while plugged in.",
            .benefit = "No wait for a disk to spin up again when a program opens or saves a file.",
            .drawbacks =
                "Hard disks keep spinning and use power while idle. Solid-state drives are not affected.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 32
        {
            .settings = {power_setting(PowerSettingKind::CoolingPolicy, 1)},
            .id = "power.active_cooling",
            .name = "Prefer fans over slowing down",
            .description = "Sets the system cooling policy of the active power plan to active while plugged "
                           "in, so Windows speeds up the fans before it slows the processor.",
            .benefit = "The processor keeps its speed for longer when the PC gets warm.",
            .drawbacks = "Fans run faster and more often, which means more noise.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 33
        {
            .settings = {power_setting(PowerSettingKind::WirelessPowerSaving, 0)},
            .id = "power.wifi_max",
            .name = "Wi-Fi at maximum performance",
            .description = "Sets the power saving mode of the wireless adapter to maximum performance in the "
                           "active power plan while plugged in.",
            .benefit = "Steadier Wi-Fi response times, with fewer lag spikes in online games and calls.",
            .drawbacks = "The wireless adapter uses a little more power while idle.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 34
        {
            .settings = {power_setting(PowerSettingKind::WakeTimers, 0)},
            .id = "power.wake_timers_off",
            .name = "Don't let programs wake the PC",
            .description = "Turns off wake timers in the active power plan while plugged in, so scheduled "
                           "tasks cannot wake the PC from sleep.",
            .benefit = "The PC stays asleep until you wake it.",
            .drawbacks = "Scheduled work such as maintenance or updates waits until you next use the PC.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 35
        {
            .settings = {power_setting(PowerSettingKind::SleepTimeout, 0)},
            .id = "power.never_sleep",
            .name = "Never sleep while plugged in",
            .description = "Stops the active power plan from putting the PC to sleep while plugged in.",
            .benefit = "Long downloads, renders and game updates are not interrupted by sleep.",
            .drawbacks = "The PC uses power until you turn it off or put it to sleep yourself.",
            .settings_location = "Settings › System › Power",
            .category = TweakCategory::Power,
        },
        // 98
        {
            .settings = {power_setting(PowerSettingKind::DisplayIdleTimeout, 0)},
            .id = "power.display_always_on",
            .name = "Never turn off the screen",
            .description = "Stops the active power plan from turning off the screen while plugged in.",
            .benefit = "The screen stays on while you read, watch or follow a long task.",
            .drawbacks = "The screen uses power and ages while nobody looks at it.",
            .settings_location = "Settings › System › Power",
            .category = TweakCategory::Power,
        },
        // 99
        {
            .settings = {power_setting(PowerSettingKind::HibernateTimeout, 0)},
            .id = "power.never_hibernate",
            .name = "Never hibernate on its own",
            .description =
                "Stops the active power plan from hibernating the PC after a time while plugged in.",
            .benefit = "The PC resumes quickly from sleep instead of starting up from hibernation.",
            .drawbacks = "A sleeping PC keeps drawing a little power instead of saving its state to disk.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
        // 100
        {
            .settings = {power_setting(PowerSettingKind::VideoPlaybackQuality, 0)},
            .id = "power.video_quality",
            .name = "Best video quality",
            .description =
                "Sets video playback in the active power plan to favour video quality while plugged in.",
            .benefit = "Videos play with the best picture processing the graphics driver offers.",
            .drawbacks = "Video playback uses somewhat more power.",
            .settings_location = kAdvancedPowerSettings,
            .category = TweakCategory::Power,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
