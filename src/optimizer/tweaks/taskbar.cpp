/*
 * Builds the taskbar, Start, snapping and Alt+Tab part of the tweak catalogue as data: one
 * function returns 24 entries, each pairing registry values with the texts a user reads about
 * them. The local constants supply repeated page names and one key path, registry_setting turns a
 * key, a value name and numbers into a setting, and a braced list gathers the entries into a
 * vector. Nothing is kept between calls, so each caller gets a vector of its own. Because the
 * catalogue interleaves this table with the others, the order of the entries matters as much as
 * their content.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

// Returns the entries by value, so the caller may reorder or move from the result without
// affecting a later call. The numbers above the entries are comments that the compiler never sees;
// only the position in the list carries the order. They run from 53 to 70 and then from 118 to
// 123, and the visual table holds 113 to 117, so a new entry has to go where its catalogue place
// falls. Every id starts with "taskbar." and occurs once here, and no two entries write the same
// registry value, so no entry demands a value that another one contradicts.
std::vector<TweakDefinition> taskbar_tweaks() {
    // Shared by entries 54 and 55, the Task view button and the search icon. The constant is
    // local, but a string_view on a literal points at characters with static storage, so a view
    // copied into an entry stays valid after the function returns. Building the view from a
    // temporary std::string instead would leave it dangling. The text only tells the user where to
    // find the option; the registry write takes its key from the settings member. Entry 55 shows
    // the split: it names this page but writes SearchboxTaskbarMode under a Search key.
    constexpr std::string_view kTaskbar = "Settings › Personalization › Taskbar";
    // Ten entries point to this page, so a change here alters the text of all ten. Three of them
    // deal with several displays and use separate values: 57 sets MMTaskbarGlomLevel to 2 next to
    // TaskbarGlomLevel, 62 sets MMTaskbarEnabled to 0, and 120 sets MMTaskbarMode to 2. They can
    // be applied independently, but they interact on screen: once 62 limits the taskbar to the
    // main display, the other displays have no taskbar on which 120 could show their apps. Entry
    // 57 needs both of its values, since each one is a separate registry setting.
    constexpr std::string_view kTaskbarBehaviors = "Settings › Personalization › Taskbar › Taskbar behaviors";
    // Used by the five Start entries, 63 to 66 and 121. One page does not mean one registry key:
    // 63, 65 and 66 write values under kExplorerAdvanced whose names begin with Start_, while 64
    // and 121 write ShowRecentList and ShowFrequentList under kStartKey. Choose the key for a new
    // Start entry by its value, not by this page name. Entry 63 also reaches further than the page
    // suggests, because its description covers jump lists and File Explorer as well, so its text
    // has to keep naming them.
    constexpr std::string_view kStart = "Settings › Personalization › Start";
    // Covers entries 67 to 70, 122 and 123. The snap options are separate switches: SnapAssist,
    // EnableSnapAssistFlyout, EnableSnapBar and JointResize are each set to 0 by their own entry,
    // so turning off the bar leaves the maximize button layouts alone. Entry 122 reads the other
    // way round. Its value is named DisallowShaking, so writing 0 lifts the ban and turns shaking
    // on, which is why an entry that enables something writes 0 here. Entry 70 is no plain switch
    // either: it writes 3 to leave browser tabs out of Alt+Tab.
    constexpr std::string_view kMultitasking = "Settings › System › Multitasking";
    // Key for the values ShowRecentList and ShowFrequentList of entries 64 and 121. The raw string
    // literal keeps each backslash as written; in an ordinary literal every one would have to be
    // doubled, or the compiler would take it and the next letter as an escape sequence. The path
    // starts at Software and names no hive, like kExplorerAdvanced and the other key paths in
    // these tables. It stays local because just this function uses it, whereas keys needed by
    // several tables are declared in the shared header.
    constexpr std::string_view kStartKey = R"(Software\Microsoft\Windows\CurrentVersion\Start)";

    // The third argument of registry_setting is the value the tweak wants, and its meaning depends
    // on the value name: 0 hides the button in ShowTaskViewButton, while 1 adds the command in
    // TaskbarEndTask. Where the fourth argument is true, the last number differs from the wanted
    // one, as in 2, true, 0 for TaskbarGlomLevel; where it is false, the last number is 0.
    // Designated initializers must follow the declaration order of the members, and a member left
    // out, such as min_build in entry 54, takes its default. The vector copies its elements from
    // the list, so TweakDefinition must stay copyable.
    return {
        // 53
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarAl", 0, true, 1)},
            .id = "taskbar.align_left",
            .name = "Align the taskbar to the left",
            .description = "Moves the Start button and the taskbar apps from the centre to the left edge.",
            .benefit = "Start and your apps stay in the same place however many apps are open.",
            .drawbacks = "The centred look of Windows 11 is gone.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 54
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowTaskViewButton", 0, true, 1)},
            .id = "taskbar.task_view_off",
            .name = "Hide the Task view button",
            .description = "Removes the Task view button from the taskbar.",
            .benefit = "More room on the taskbar for your apps.",
            .drawbacks = "Open Task view with Win+Tab instead.",
            .settings_location = kTaskbar,
            .category = TweakCategory::Taskbar,
        },
        // 55
        {
            .settings = {registry_setting(R"(Software\Microsoft\Windows\CurrentVersion\Search)",
                                          "SearchboxTaskbarMode", 1, false, 0)},
            .id = "taskbar.search_icon_only",
            .name = "Shrink taskbar search to an icon",
            .description = "Shows only a search icon on the taskbar instead of the search box.",
            .benefit = "Frees the space the search box takes on the taskbar.",
            .drawbacks = "Click the icon or press Win+S before you type a search.",
            .settings_location = kTaskbar,
            .category = TweakCategory::Taskbar,
        },
        // 56
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced\TaskbarDeveloperSettings)",
                "TaskbarEndTask", 1, true, 0)},
            .id = "taskbar.end_task",
            .name = "Add End task to the taskbar menu",
            .description = "Adds \"End task\" to the right-click menu of apps on the taskbar.",
            .benefit = "Close an app that has stopped responding without opening Task Manager.",
            .drawbacks = "Unsaved work in the app is lost when you end it this way.",
            .settings_location = "Settings › System › For developers",
            .min_build = 22631,
            .category = TweakCategory::Taskbar,
        },
        // 57
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarGlomLevel", 2, true, 0),
                         registry_setting(kExplorerAdvanced, "MMTaskbarGlomLevel", 2, true, 0)},
            .id = "taskbar.never_combine",
            .name = "Show a labelled button for every window",
            .description = "Stops the taskbar from grouping windows of the same app, and shows their titles.",
            .benefit = "Switch to the right window with one click.",
            .drawbacks = "The taskbar fills up faster.",
            .settings_location = kTaskbarBehaviors,
            .category = TweakCategory::Taskbar,
        },
        // 58
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarBadges", 0, true, 1)},
            .id = "taskbar.badges_off",
            .name = "Hide badges on taskbar apps",
            .description = "Stops taskbar apps from showing badges such as unread counts on their buttons.",
            .benefit = "A calmer taskbar without numbers asking for attention.",
            .drawbacks = "You no longer see at a glance that an app has something new.",
            .settings_location = kTaskbarBehaviors,
            .category = TweakCategory::Taskbar,
        },
        // 59
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarFlashing", 0, true, 1)},
            .id = "taskbar.flashing_off",
            .name = "Stop taskbar apps from flashing",
            .description = "Stops taskbar buttons from flashing when an app wants your attention.",
            .benefit = "No blinking buttons in the corner of your eye while you work or play.",
            .drawbacks = "You may notice later that an app is waiting for you.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 60
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowSecondsInSystemClock", 1, true, 0)},
            .id = "taskbar.show_seconds",
            .name = "Show seconds in the clock",
            .description = "Shows the seconds in the taskbar clock.",
            .benefit = "Exact timing at a glance, without opening a clock app.",
            .drawbacks = "The taskbar redraws every second, which costs a little power.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 22621,
            .category = TweakCategory::Taskbar,
        },
        // 61
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarSd", 0, true, 1)},
            .id = "taskbar.corner_desktop_off",
            .name = "Turn off the show desktop corner",
            .description = "Stops a click in the far corner of the taskbar from showing the desktop.",
            .benefit = "A stray click in the corner no longer hides all your windows.",
            .drawbacks = "Show the desktop with Win+D instead.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 62
        {
            .settings = {registry_setting(kExplorerAdvanced, "MMTaskbarEnabled", 0, true, 1)},
            .id = "taskbar.main_display_only",
            .name = "Show the taskbar on the main display only",
            .description = "Shows the taskbar only on the main display when several displays are connected.",
            .benefit = "The other displays have their whole height for games and windows.",
            .drawbacks = "Apps on the other displays have no taskbar buttons there.",
            .settings_location = kTaskbarBehaviors,
            .category = TweakCategory::Taskbar,
        },
        // 63
        {
            .settings = {registry_setting(kExplorerAdvanced, "Start_TrackDocs", 0, true, 1)},
            .id = "taskbar.start_recent_files_off",
            .name = "Hide recent files in Start and jump lists",
            .description =
                "Stops Start, jump lists and File Explorer from listing the files you opened recently.",
            .benefit = "Others looking at your screen do not see which files you worked on.",
            .drawbacks = "Reopen recent files from the app or by browsing for them.",
            .settings_location = kStart,
            .category = TweakCategory::Taskbar,
        },
        // 64
        {
            .settings = {registry_setting(kStartKey, "ShowRecentList", 0, true, 1)},
            .id = "taskbar.start_recent_apps_off",
            .name = "Hide recently added apps in Start",
            .description = "Stops Start from listing the apps you installed recently.",
            .benefit = "A tidier Start menu.",
            .drawbacks = "Find new apps in the list of all apps instead.",
            .settings_location = kStart,
            .min_build = 22621,
            .category = TweakCategory::Taskbar,
        },
        // 65
        {
            .settings = {registry_setting(kExplorerAdvanced, "Start_AccountNotifications", 0, true, 1)},
            .id = "taskbar.start_account_notices_off",
            .name = "Turn off account notices in Start",
            .description = "Stops Start from showing notices and offers about your account.",
            .benefit = "No prompts about backups and subscriptions in the Start menu.",
            .drawbacks = "You may miss a notice about a real problem with your account.",
            .settings_location = kStart,
            .min_build = 22631,
            .category = TweakCategory::Taskbar,
        },
        // 66
        {
            .settings = {registry_setting(kExplorerAdvanced, "Start_RecoPersonalizedSites", 0, true, 1)},
            .id = "taskbar.start_websites_off",
            .name = "Turn off website suggestions in Start",
            .description = "Stops Start from recommending websites based on your browsing.",
            .benefit = "No websites you did not ask for in Start.",
            .drawbacks = "Open often used websites from the browser instead.",
            .settings_location = kStart,
            .min_build = 22631,
            .category = TweakCategory::Taskbar,
        },
        // 67
        {
            .settings = {registry_setting(kExplorerAdvanced, "SnapAssist", 0, true, 1)},
            .id = "taskbar.snap_assist_off",
            .name = "Turn off snap suggestions",
            .description = "Stops Windows from offering other windows to fill the rest of the screen after "
                           "you snap one.",
            .benefit = "Snapping a window no longer opens a picker you did not ask for.",
            .drawbacks = "Snap the second window yourself.",
            .settings_location = kMultitasking,
            .category = TweakCategory::Taskbar,
        },
        // 68
        {
            .settings = {registry_setting(kExplorerAdvanced, "EnableSnapAssistFlyout", 0, true, 1)},
            .id = "taskbar.snap_flyout_off",
            .name = "Turn off snap layouts on the maximize button",
            .description =
                "Stops the snap layouts from appearing when you point at a window's maximize button.",
            .benefit = "No pop-up while you move toward the maximize button.",
            .drawbacks = "Choose a layout with Win+Z instead.",
            .settings_location = kMultitasking,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 69
        {
            .settings = {registry_setting(kExplorerAdvanced, "EnableSnapBar", 0, true, 1)},
            .id = "taskbar.snap_bar_off",
            .name = "Turn off the snap bar at the top",
            .description = "Stops the snap layouts bar from dropping down when you drag a window to the top "
                           "of the screen.",
            .benefit = "Dragging a window near the top no longer brings up the bar.",
            .drawbacks = "Snap windows by dragging them to the edges or with Win+Z.",
            .settings_location = kMultitasking,
            .min_build = 22621,
            .category = TweakCategory::Taskbar,
        },
        // 70
        {
            .settings = {registry_setting(kExplorerAdvanced, "MultiTaskingAltTabFilter", 3, false, 0)},
            .id = "taskbar.alt_tab_windows_only",
            .name = "Show only windows in Alt+Tab",
            .description = "Leaves browser tabs out of the Alt+Tab view.",
            .benefit = "Alt+Tab is shorter and quicker to use.",
            .drawbacks = "Switch between browser tabs inside the browser.",
            .settings_location = kMultitasking,
            .min_build = 19042,
            .category = TweakCategory::Taskbar,
        },
        // 118
        {
            .settings = {registry_setting(kExplorerAdvanced, "IconSizePreference", 0, false, 0)},
            .id = "taskbar.small_buttons",
            .name = "Small taskbar buttons",
            .description = "Always uses the smaller size for taskbar buttons.",
            .benefit = "Fits more apps on the taskbar.",
            .drawbacks = "Smaller targets to click. The height of the taskbar stays the same on some "
                         "versions of Windows.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 26100,
            .requires_signout = true,
            .category = TweakCategory::Taskbar,
        },
        // 119
        {
            .settings = {registry_setting(kExplorerAdvanced, "TaskbarSn", 0, true, 1)},
            .id = "taskbar.share_window_off",
            .name = "Hide window sharing on the taskbar",
            .description = "Stops taskbar buttons from offering to share a window during a call.",
            .benefit = "No sharing button pops up when you point at a taskbar app in a meeting.",
            .drawbacks = "Share windows from the call app instead.",
            .settings_location = kTaskbarBehaviors,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 120
        {
            .settings = {registry_setting(kExplorerAdvanced, "MMTaskbarMode", 2, true, 0)},
            .id = "taskbar.own_display_buttons",
            .name = "Show apps on the taskbar of their display",
            .description =
                "With several displays, shows each app's button only on the taskbar of the display it is on.",
            .benefit = "Each taskbar lists only the windows on its own screen.",
            .drawbacks = "The main taskbar no longer shows every open app.",
            .settings_location = kTaskbarBehaviors,
            .category = TweakCategory::Taskbar,
        },
        // 121
        {
            .settings = {registry_setting(kStartKey, "ShowFrequentList", 0, false, 0)},
            .id = "taskbar.start_most_used_off",
            .name = "Hide most used apps in Start",
            .description = "Stops Start from listing the apps you use most.",
            .benefit = "Start no longer shows others which apps you use.",
            .drawbacks = "Pin the apps you use often to reach them quickly.",
            .settings_location = kStart,
            .min_build = 22000,
            .category = TweakCategory::Taskbar,
        },
        // 122
        {
            .settings = {registry_setting(kExplorerAdvanced, "DisallowShaking", 0, false, 0)},
            .id = "taskbar.shake_to_minimize",
            .name = "Shake a window to minimize the others",
            .description = "Turns on title bar window shake: shaking a window by its title bar minimizes all "
                           "the others.",
            .benefit = "Clear the screen around one window with a flick of the mouse.",
            .drawbacks = "A hasty drag can minimize your other windows. Fully applies after signing out.",
            .settings_location = kMultitasking,
            .min_build = 22000,
            .requires_signout = true,
            .category = TweakCategory::Taskbar,
        },
        // 123
        {
            .settings = {registry_setting(kExplorerAdvanced, "JointResize", 0, true, 1)},
            .id = "taskbar.resize_alone",
            .name = "Resize snapped windows separately",
            .description = "Stops Windows from resizing the neighbouring snapped window when you resize one.",
            .benefit = "Each snapped window keeps the size you gave it.",
            .drawbacks = "Gaps or overlaps between snapped windows are yours to fix.",
            .settings_location = kMultitasking,
            .category = TweakCategory::Taskbar,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
