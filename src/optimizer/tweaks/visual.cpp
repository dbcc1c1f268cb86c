/*
 * Builds the visual part of the tweak catalogue: 18 entries covering animations, fades, shadows,
 * colours, scroll bars and the text cursor. Settings come by two routes that meet in the same
 * settings member: spi_setting packs a system parameter with the exact value it must hold, and
 * registry_setting describes a registry value by key and name. One function gathers the entries in
 * catalogue order and returns them as a new vector, with no state left behind. The constants above
 * and inside it hold the keys, page name and switch values that several entries share.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

namespace {

// Used by entries 14 and 114. The second one needs care, because ColorPrevalence also exists under
// kPersonalize: here it puts the accent colour on title bars and borders, there on Start and the
// taskbar. Swapping the two constants would still compile and would quietly exchange the effects
// of entries 114 and 115. The unnamed namespace keeps the name private to this source file, so
// another table can define its own kDwm without a clash.
constexpr std::string_view kDwm = R"(Software\Microsoft\Windows\DWM)";
// Serves entries 12, 44 and 115. Dark mode in entry 44 takes two values from this key,
// AppsUseLightTheme for apps and SystemUsesLightTheme for Windows itself. Both names ask about the
// light theme, so 0 means dark, and writing just one of them would leave a mix of light and dark.
// Entry 115 sets ColorPrevalence to 1, and its drawback text ties the effect to the dark Windows
// mode, so its result can depend on whether entry 44 is applied.
constexpr std::string_view kPersonalize = R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)";

}  // namespace

using sys::SpiBool;
using sys::SpiNumber;
using sys::SpiSetting;

// The result belongs to the caller and is built anew on each call. Entries have to stay in
// catalogue order: their numbers run 2 to 5, 12 to 16, 41 to 44 and 113 to 117, and the gaps are
// places filled by other tables. Each system parameter and each pair of key and value name occurs
// in one entry only. Keep it that way, since two tweaks that want different values for one setting
// could not both be in force. For example, TooltipAnimation belongs to entry 2 and TooltipFade to
// entry 42.
std::vector<TweakDefinition> visual_tweaks() {
    // Text shown for entries 2 to 5 and 42, all of which change system parameters. Entries 13 to
    // 16 write registry values and spell out their own path down to the single option, so an edit
    // here does not reach them. The member is free text and need not name a page: entry 41 uses it
    // to say that the delay can be changed through the Windows API alone.
    constexpr std::string_view kPerformanceSettings = "System Properties › Advanced › Performance Settings";
    // Switches a system parameter off, in twelve settings across five entries. The SpiBool type
    // marks the value as a switch, as opposed to the SpiNumber that entries 41 and 117 pass for a
    // delay and a width. spi_setting takes its value by value and moves from its own parameter, so
    // this constant is unchanged after each use and can be shared by the whole list.
    constexpr SpiBool kOff{false};
    // Needed by entry 116 alone, where KeyboardCues has to be on for access keys to stay
    // underlined. It is the one boolean system parameter in this table that a tweak turns on; the
    // rest save drawing work or time by turning an effect off.
    constexpr SpiBool kOn{true};

    // Entry 2 bundles six parameters, so its description has to list what they all do; adding or
    // removing one means changing that text too. The same holds for numbers: entry 41 passes
    // SpiNumber{100} and promises 100 milliseconds, and entry 117 passes SpiNumber{3} and promises
    // 3 pixels. Entries 2 and 3 alone set recommended and one_click; elsewhere both keep their
    // defaults. Entries 13, 15, 16 and 113 set requires_signout and also say so in their
    // drawbacks, so the flag and the sentence should change together.
    return {
        // 2
        {
            .settings = {spi_setting(SpiSetting::ClientAreaAnimation, kOff),
                         spi_setting(SpiSetting::MinimizeAnimation, kOff),
                         spi_setting(SpiSetting::MenuAnimation, kOff),
                         spi_setting(SpiSetting::TooltipAnimation, kOff),
                         spi_setting(SpiSetting::ComboBoxAnimation, kOff),
                         spi_setting(SpiSetting::ListBoxSmoothScrolling, kOff)},
            .id = "visual.reduce_animations",
            .name = "Reduce UI animations",
            .description = "Turns off window minimize/maximize animations, control animations, menu and "
                           "tooltip animations, combo box sliding and list box smooth scrolling.",
            .benefit = "Windows and menus appear instantly, which makes the desktop feel more responsive, "
                       "especially on older or integrated GPUs.",
            .drawbacks =
                "The interface looks less fluid. No effect on games or app performance in most cases.",
            .settings_location = kPerformanceSettings,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Visual,
        },
        // 3
        {
            .settings = {spi_setting(SpiSetting::MenuFade, kOff),
                         spi_setting(SpiSetting::SelectionFade, kOff)},
            .id = "visual.disable_fades",
            .name = "Turn off fade effects",
            .description = "Turns off the fading of menus and of selected menu items.",
            .benefit = "Menus open and close at once instead of fading in and out.",
            .drawbacks = "Menus appear more abruptly. Purely cosmetic.",
            .settings_location = kPerformanceSettings,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Visual,
        },
        // 4
        {
            .settings = {spi_setting(SpiSetting::CursorShadow, kOff),
                         spi_setting(SpiSetting::DropShadow, kOff)},
            .id = "visual.disable_shadows",
            .name = "Turn off pointer and window shadows",
            .description =
                "Turns off the shadow under the mouse pointer and the shadows around windows and menus.",
            .benefit = "Slightly less drawing work for the desktop, and a flatter, crisper look.",
            .drawbacks = "Overlapping windows are harder to tell apart without their shadows.",
            .settings_location = kPerformanceSettings,
            .category = TweakCategory::Visual,
        },
        // 5
        {
            .settings = {spi_setting(SpiSetting::DragFullWindows, kOff)},
            .id = "visual.drag_outline",
            .name = "Show only an outline while dragging windows",
            .description =
                "Shows only the outline of a window while you move or resize it, not its contents.",
            .benefit = "Moving and resizing stays smooth even when a window is slow to redraw.",
            .drawbacks = "You only see how the window looks once you let go.",
            .settings_location = kPerformanceSettings,
            .category = TweakCategory::Visual,
        },
        // 12
        {
            .settings = {registry_setting(kPersonalize, "EnableTransparency", 0, true, 1)},
            .id = "visual.transparency_off",
            .name = "Turn off transparency effects",
            .description =
                "Makes Start, the taskbar and other Windows surfaces opaque instead of see-through.",
            .benefit = "Less blurring work for the graphics chip and better contrast.",
            .drawbacks = "Windows looks flatter. Veltra's own see-through window background also turns "
                         "opaque while this tweak is applied.",
            .settings_location = "Settings › Personalization › Colors › Transparency effects",
            .min_build = 17763,
            .category = TweakCategory::Visual,
        },
        // 13
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarAnimations", 0, true, 1)},
            .id = "visual.taskbar_animations_off",
            .name = "Turn off taskbar animations",
            .description = "Turns off the animations of taskbar buttons (the \"Animations in the taskbar\" "
                           "option in Performance Options).",
            .benefit = "Taskbar buttons appear and change state instantly.",
            .drawbacks = "Purely cosmetic; the taskbar looks less smooth. Fully applies after signing out.",
            .settings_location = "System Properties › Advanced › Performance › Animations in the taskbar",
            .requires_signout = true,
            .category = TweakCategory::Visual,
        },
        // 14
        {
            .settings = {registry_setting(kDwm, "EnableAeroPeek", 0, true, 1)},
            .id = "visual.peek_off",
            .name = "Turn off Peek",
            .description = "Stops the desktop from showing through all windows when you point at the far end "
                           "of the taskbar.",
            .benefit = "Windows no longer turn see-through when the pointer strays into that corner.",
            .drawbacks = "You can no longer glance at the desktop without minimizing your windows.",
            .settings_location = "System Properties › Advanced › Performance › Enable Peek",
            .category = TweakCategory::Visual,
        },
        // 15
        {
            .settings = {registry_setting(kExplorerAdvanced, "ListviewAlphaSelect", 0, true, 1)},
            .id = "visual.selection_rectangle_off",
            .name = "Turn off the translucent selection rectangle",
            .description = "Draws a plain dotted rectangle instead of a translucent one when you select "
                           "files by dragging.",
            .benefit = "Slightly less drawing work while you select files by dragging.",
            .drawbacks = "The selection rectangle looks dated. Fully applies after signing out.",
            .settings_location =
                "System Properties › Advanced › Performance › Show translucent selection rectangle",
            .requires_signout = true,
            .category = TweakCategory::Visual,
        },
        // 16
        {
            .settings = {registry_setting(kExplorerAdvanced, "ListviewShadow", 0, true, 1)},
            .id = "visual.icon_label_shadows_off",
            .name = "Turn off shadows under desktop icon labels",
            .description = "Removes the drop shadow behind the names of desktop icons.",
            .benefit = "Icon names look sharper on plain backgrounds.",
            .drawbacks =
                "Icon names can be harder to read on a busy wallpaper. Fully applies after signing out.",
            .settings_location = "System Properties › Advanced › Performance › Use drop shadows for icon "
                                 "labels on the desktop",
            .requires_signout = true,
            .category = TweakCategory::Visual,
        },
        // 41
        {
            .settings = {spi_setting(SpiSetting::MenuShowDelay, SpiNumber{100})},
            .id = "visual.fast_menus",
            .name = "Open submenus faster",
            .description = "Shortens the delay before a submenu opens when you point at it, from 400 to 100 "
                           "milliseconds.",
            .benefit = "Classic menus feel noticeably quicker.",
            .drawbacks = "Submenus can open when you only pass over them.",
            .settings_location = "Windows API only (no Settings page)",
            .category = TweakCategory::Visual,
        },
        // 42
        {
            .settings = {spi_setting(SpiSetting::TooltipFade, kOff)},
            .id = "visual.tooltip_fade_off",
            .name = "Turn off tooltip fading",
            .description = "Makes tooltips appear and disappear at once instead of fading.",
            .benefit = "Tooltips show up without a fade-in delay.",
            .drawbacks = "Tooltips appear more abruptly. Purely cosmetic.",
            .settings_location = kPerformanceSettings,
            .category = TweakCategory::Visual,
        },
        // 43
        {
            .settings = {registry_setting(kExplorerAdvanced, "IconsOnly", 1, true, 0)},
            .id = "visual.icons_only",
            .name = "Show icons instead of thumbnails",
            .description =
                "Makes File Explorer show file type icons instead of previews of pictures and videos.",
            .benefit = "Folders full of pictures or videos open faster, and no thumbnails are made.",
            .drawbacks = "You can no longer recognise pictures and videos by their preview.",
            .settings_location = "File Explorer › Options › View",
            .category = TweakCategory::Visual,
        },
        // 44
        {
            .settings = {registry_setting(kPersonalize, "AppsUseLightTheme", 0, true, 1),
                         registry_setting(kPersonalize, "SystemUsesLightTheme", 0, true, 1)},
            .id = "visual.dark_mode",
            .name = "Use dark mode",
            .description = "Switches both Windows and apps to the dark colour mode.",
            .benefit = "Less glare in a dark room, and less power on OLED screens.",
            .drawbacks = "Some older apps stay light, and the mix can look uneven.",
            .settings_location = "Settings › Personalization › Colors",
            .min_build = 18362,
            .category = TweakCategory::Visual,
        },
        // 113
        {
            .settings = {registry_setting(R"(Control Panel\Accessibility)", "DynamicScrollbars", 0, true, 1)},
            .id = "visual.scrollbars_always",
            .name = "Always show scroll bars",
            .description =
                "Keeps scroll bars in Windows and apps visible at full size instead of hiding them.",
            .benefit = "You see at a glance how long a page is and can grab the bar at once.",
            .drawbacks = "Scroll bars take a little space. Fully applies after signing out.",
            .settings_location = "Settings › Accessibility › Visual effects",
            .min_build = 17134,
            .requires_signout = true,
            .category = TweakCategory::Visual,
        },
        // 114
        {
            .settings = {registry_setting(kDwm, "ColorPrevalence", 1, true, 0)},
            .id = "visual.color_title_bars",
            .name = "Accent colour on title bars",
            .description = "Shows your accent colour on window title bars and borders.",
            .benefit = "The active window is easier to tell apart from the others.",
            .drawbacks = "A purely visual change; some apps draw their own title bars.",
            .settings_location = "Settings › Personalization › Colors",
            .category = TweakCategory::Visual,
        },
        // 115
        {
            .settings = {registry_setting(kPersonalize, "ColorPrevalence", 1, true, 0)},
            .id = "visual.color_taskbar",
            .name = "Accent colour on Start and the taskbar",
            .description = "Shows your accent colour on Start, the taskbar and other Windows surfaces.",
            .benefit = "The desktop takes on the colour you chose.",
            .drawbacks = "Works only with the dark Windows mode; a purely visual change.",
            .settings_location = "Settings › Personalization › Colors",
            .category = TweakCategory::Visual,
        },
        // 116
        {
            .settings = {spi_setting(SpiSetting::KeyboardCues, kOn)},
            .id = "visual.underline_access_keys",
            .name = "Always underline access keys",
            .description =
                "Underlines the access key letters in menus and dialogs all the time, not only after Alt.",
            .benefit = "You can see which letter reaches a menu item or button without pressing Alt first.",
            .drawbacks = "Menus and buttons look a little busier.",
            .settings_location = "Settings › Accessibility › Keyboard",
            .category = TweakCategory::Visual,
        },
        // 117
        {
            .settings = {spi_setting(SpiSetting::CaretWidth, SpiNumber{3})},
            .id = "visual.wide_text_cursor",
            .name = "Thicker text cursor",
            .description = "Draws the blinking text cursor 3 pixels wide instead of 1.",
            .benefit = "The text cursor is easier to find, especially on large, sharp screens.",
            .drawbacks = "Some apps draw their own cursor and ignore this setting.",
            .settings_location = "Settings › Accessibility › Text cursor",
            .category = TweakCategory::Visual,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
