/*
 * Builds the list of gaming tweaks, which keep shortcuts and overlays from breaking into a game
 * and set Windows options for capture, graphics, lighting and sound. The single function returns a
 * fixed table as a vector, and each entry combines its settings with explanatory text and flags.
 * The settings take four forms: plain registry values, items inside one shared registry string,
 * flag bits cleared through system parameters, and keyboard layout toggles. No order of calls is
 * needed, but tweaks can overlap in what they change, as those sharing the graphics string do, so
 * look for other users of a value before altering an entry.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

using sys::SpiSetting;

namespace {

// Two tweaks set different values in this key: turning off background recording sets
// HistoricalCaptureEnabled to 0, and turning off captures sets AppCaptureEnabled to 0. Keeping
// them apart lets a user give up the constant recording and still record clips on demand. Turning
// off captures also needs a second value, GameDVR_Enabled, which lies under System\GameConfigStore
// and so spells out its own path; editing this constant does not move it. Neither tweak touches
// the other's value, so after captures are turned off HistoricalCaptureEnabled still holds what it
// held before.
constexpr std::string_view kGameDvr = R"(Software\Microsoft\Windows\CurrentVersion\GameDVR)";
// Holds the values of two tweaks that pull in opposite directions: Game Mode wants
// AutoGameModeEnabled at 1, which turns a feature on, and the controller tweak wants
// UseNexusForGameBarEnabled at 0, which turns one off. The number to write can't be inferred from
// the key. The last argument needs the same care: it is 1 in both rows, so it equals the wanted
// number for Game Mode and differs from it for the controller. This path lies directly under
// Microsoft, not under Windows\CurrentVersion as the GameDVR one does, so the two constants can't
// be built from one common Windows prefix.
constexpr std::string_view kGameBar = R"(Software\Microsoft\GameBar)";

// The bit of the Sticky Keys, Filter Keys and Toggle Keys flags that arms the keyboard shortcut.
constexpr std::uint32_t kHotkeyActive = 0x4;

// One REG_SZ list of graphics options shared by several tweaks; each sets only its own items.
constexpr std::string_view kUserGpuPreferences = R"(Software\Microsoft\DirectX\UserGpuPreferences)";
// The value, under the key above, in which three tweaks keep their items: windowed optimizations,
// variable refresh rate and Auto HDR. Writing the whole string for one of them would wipe out the
// items of the others. Say the list holds VRROptimizeEnable 1: turning on Auto HDR has to bring in
// SwapEffectUpgradeEnable 1 and AutoHDREnable 1 and leave the first item alone. Auto HDR names two
// items, and one of them is the very item of the windowed tweak, so those two are not independent:
// whatever changes SwapEffectUpgradeEnable affects both.
constexpr std::string_view kGlobalGpuSettings = "DirectXUserGlobalSettings";

}  // namespace

// Returns the table as a new vector, whatever the Windows build or hardware. The Dynamic Lighting
// entry carries min_build 22631 and is still in the list on build 22000; Auto HDR is listed on a
// PC without an HDR display, and that need is stated in its drawbacks text alone. The flags
// recommended and one_click are separate choices: five entries have both, while the one for the
// controller's Xbox button has one_click alone, so neither can be derived from the other. The
// keyboard language shortcuts are the one entry here that sets requires_signout.
std::vector<TweakDefinition> gaming_tweaks() {
    // The first three entries clear one bit instead of setting a whole number, because the same
    // flags hold the user's other choices for that feature. Clearing 0x4 from 0x1FE gives 0x1FA,
    // with every other bit kept. The graphics entries pass their items as text pairs, so "1" is a
    // string there, while registry_setting takes plain numbers. UserDuckingPreference is a choice
    // among several numbers, not a switch: the row wants 3 and ends with 1. Turning off the
    // language shortcuts takes three separate toggles, so keep them together in one entry. New
    // entries must follow the members' declared order.
    return {
        // 7
        {
            .settings = {spi_clear_flags(SpiSetting::StickyKeys, kHotkeyActive)},
            .id = "gaming.sticky_keys_shortcut",
            .name = "Turn off the Sticky Keys keyboard shortcut",
            .description = "Stops Windows from asking to enable Sticky Keys when Shift is pressed five "
                           "times. Sticky Keys itself stays available in Settings.",
            .benefit = "Prevents the Sticky Keys prompt from interrupting full-screen games.",
            .drawbacks = "If you use the Shift ×5 shortcut to turn on Sticky Keys, you will need to use "
                         "Settings › Accessibility › Keyboard instead.",
            .settings_location = "Settings › Accessibility › Keyboard › Sticky keys",
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 8
        {
            .settings = {spi_clear_flags(SpiSetting::FilterKeys, kHotkeyActive)},
            .id = "gaming.filter_keys_shortcut",
            .name = "Turn off the Filter Keys keyboard shortcut",
            .description = "Stops Windows from asking to enable Filter Keys when the right Shift key is held "
                           "for eight seconds. Filter Keys itself stays available in Settings.",
            .benefit = "Prevents the Filter Keys prompt from interrupting games in which you hold Shift.",
            .drawbacks = "If you use the shortcut to turn on Filter Keys, you will need to use Settings › "
                         "Accessibility › Keyboard instead.",
            .settings_location = "Settings › Accessibility › Keyboard › Filter keys",
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 9
        {
            .settings = {spi_clear_flags(SpiSetting::ToggleKeys, kHotkeyActive)},
            .id = "gaming.toggle_keys_shortcut",
            .name = "Turn off the Toggle Keys keyboard shortcut",
            .description = "Stops Windows from asking to enable Toggle Keys when Num Lock is held for five "
                           "seconds. Toggle Keys itself stays available in Settings.",
            .benefit = "Prevents the Toggle Keys prompt from interrupting full-screen games.",
            .drawbacks = "If you use the shortcut to turn on Toggle Keys, you will need to use Settings › "
                         "Accessibility › Keyboard instead.",
            .settings_location = "Settings › Accessibility › Keyboard › Toggle keys",
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 10
        {
            .settings = {registry_setting(kGameBar, "AutoGameModeEnabled", 1, true, 1)},
            .id = "gaming.game_mode",
            .name = "Turn on Windows Game Mode",
            .description = "Sets the per-user Game Mode setting (the same value as the Game Mode toggle in "
                           "Windows Settings) to On.",
            .benefit = "While a game runs, Windows prioritizes it, avoids installing drivers and suppresses "
                       "restart notifications.",
            .drawbacks = "Background work such as recording or streaming apps may receive fewer resources "
                         "while a game is running.",
            .settings_location = "Settings › Gaming › Game Mode",
            .min_build = 15063,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 11
        {
            .settings = {registry_setting(kGameDvr, "HistoricalCaptureEnabled", 0, true, 0)},
            .id = "gaming.background_recording_off",
            .name = "Turn off background game recording",
            .description =
                "Stops Windows from constantly recording the last moments of your game in the background.",
            .benefit =
                "Frees processor, graphics and disk time that the recording would take while you play.",
            .drawbacks = "You can no longer save a clip of something that has just happened.",
            .settings_location = "Settings › Gaming › Captures › Record what happened",
            .min_build = 17763,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 17
        {
            .settings = {registry_setting(kGameBar, "UseNexusForGameBarEnabled", 0, true, 1)},
            .id = "gaming.controller_game_bar_off",
            .name = "Stop the controller Xbox button from opening Game Bar",
            .description = "Stops the Xbox button of a game controller from opening Game Bar.",
            .benefit = "Pressing the button in a game no longer pulls up an overlay by accident.",
            .drawbacks = "Open Game Bar with Win+G instead.",
            .settings_location = "Settings › Gaming › Xbox Game Bar",
            .min_build = 17763,
            .one_click = true,
            .category = TweakCategory::Gaming,
        },
        // 18
        {
            .settings = {registry_setting(kGameDvr, "AppCaptureEnabled", 0, true, 1),
                         registry_setting(R"(System\GameConfigStore)", "GameDVR_Enabled", 0, true, 1)},
            .id = "gaming.captures_off",
            .name = "Turn off game captures",
            .description = "Turns off recording game clips and screenshots with Game Bar.",
            .benefit = "Games no longer carry the capture hooks, which can cost a little performance.",
            .drawbacks = "Game Bar can no longer record clips or take screenshots of games.",
            .settings_location = "Settings › Gaming › Captures",
            .min_build = 17763,
            .category = TweakCategory::Gaming,
        },
        // 36
        {
            .settings = {registry_list_setting(kUserGpuPreferences, kGlobalGpuSettings,
                                               {{"SwapEffectUpgradeEnable", "1"}})},
            .id = "gaming.windowed_optimizations",
            .name = "Optimize windowed games",
            .description = "Turns on \"Optimizations for windowed games\", which moves older DirectX 10 and "
                           "11 games to the modern presentation model.",
            .benefit = "Can lower latency in windowed and borderless games, and lets them use Auto HDR and "
                       "variable refresh rate.",
            .drawbacks = "A few older games may show glitches. Restart a game for it to take effect.",
            .settings_location = "Settings › System › Display › Graphics",
            .min_build = 22000,
            .category = TweakCategory::Gaming,
        },
        // 37
        {
            .settings = {registry_list_setting(kUserGpuPreferences, kGlobalGpuSettings,
                                               {{"VRROptimizeEnable", "1"}})},
            .id = "gaming.variable_refresh_rate",
            .name = "Turn on variable refresh rate",
            .description = "Lets DirectX 11 and 12 games that do not support variable refresh rate "
                           "themselves use it on a suitable display.",
            .benefit = "Less tearing and smoother motion when the frame rate changes.",
            .drawbacks =
                "Needs a display and graphics driver with variable refresh rate; a few games may flicker.",
            .settings_location = "Settings › System › Display › Graphics",
            .min_build = 18362,
            .category = TweakCategory::Gaming,
        },
        // 38
        {
            .settings = {layout_toggle_setting("Hotkey"), layout_toggle_setting("Language Hotkey"),
                         layout_toggle_setting("Layout Hotkey")},
            .id = "gaming.layout_hotkeys_off",
            .name = "Turn off keyboard language shortcuts",
            .description =
                "Turns off switching the input language or keyboard layout with Alt+Shift and Ctrl+Shift.",
            .benefit = "The keyboard language no longer changes by accident while you hold Shift, Ctrl or "
                       "Alt in a game.",
            .drawbacks = "Switch languages with Win+Space or the taskbar instead.",
            .settings_location = "Settings › Time & language › Typing › Advanced keyboard settings",
            .requires_signout = true,
            .category = TweakCategory::Gaming,
        },
        // 39
        {
            .settings = {registry_setting(R"(Software\Microsoft\Narrator\NoRoam)", "WinEnterLaunchEnabled", 0,
                                          true, 1)},
            .id = "gaming.narrator_shortcut_off",
            .name = "Turn off the Narrator shortcut",
            .description = "Stops Win+Ctrl+Enter from starting Narrator.",
            .benefit = "Narrator no longer starts talking when you hit the keys by accident in a game.",
            .drawbacks = "Start Narrator from Settings › Accessibility › Narrator instead.",
            .settings_location = "Settings › Accessibility › Narrator",
            .min_build = 17134,
            .category = TweakCategory::Gaming,
        },
        // 40
        {
            .settings = {registry_setting(R"(Software\Microsoft\Lighting)", "AmbientLightingEnabled", 0, true,
                                          1)},
            .id = "gaming.dynamic_lighting_off",
            .name = "Turn off Windows Dynamic Lighting",
            .description = "Stops Windows from controlling the RGB lights of connected keyboards, mice and "
                           "other devices.",
            .benefit = "The lighting software of your devices or games keeps control of the lights.",
            .drawbacks = "Windows no longer sets or syncs the device lighting itself.",
            .settings_location = "Settings › Personalization › Dynamic Lighting",
            .min_build = 22631,
            .category = TweakCategory::Gaming,
        },
        // 101
        {
            .settings = {registry_list_setting(kUserGpuPreferences, kGlobalGpuSettings,
                                               {{"SwapEffectUpgradeEnable", "1"}, {"AutoHDREnable", "1"}})},
            .id = "gaming.auto_hdr",
            .name = "Turn on Auto HDR",
            .description =
                "Lets Windows turn the picture of DirectX 11 and 12 games made for standard range into HDR. "
                "Also turns on the optimizations for windowed games, which Auto HDR needs.",
            .benefit = "Brighter highlights and richer colour in older games on an HDR display.",
            .drawbacks =
                "Needs an HDR display with HDR turned on; some games look overblown or slightly slower.",
            .settings_location = "Settings › System › Display › Graphics",
            .min_build = 22000,
            .category = TweakCategory::Gaming,
        },
        // 102
        {
            .settings = {registry_setting(R"(Software\Microsoft\Multimedia\Audio)", "UserDuckingPreference",
                                          3, true, 1)},
            .id = "gaming.no_ducking",
            .name = "Keep game volume during voice chat",
            .description = "Stops Windows from lowering other sounds when it detects a call or voice chat.",
            .benefit = "Game sound stays at the volume you set while you talk.",
            .drawbacks = "Voice chat is no longer made easier to hear by turning other sounds down.",
            .settings_location = "Control Panel › Sound › Communications",
            .category = TweakCategory::Gaming,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
