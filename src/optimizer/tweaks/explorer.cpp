/*
 * Builds the list of File Explorer tweaks, covering folder windows, the side pane, thumbnails, the
 * copy window and desktop icons. The one function turns a fixed table into a vector: key paths and
 * literals become registry settings, each setting goes into a tweak definition along with the text
 * and flags that describe it, and the caller gets the finished list. Every entry here changes
 * exactly one registry value, so a tweak and its value can be checked against each other row by
 * row. Nothing is kept between calls and no order of calls is needed, because the table takes no
 * input.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

namespace {

// The Explorer key itself, used for the three values that choose what Home and Quick access list:
// ShowRecent, ShowFrequent and ShowCloudFilesInQuickAccess. Most entries use kExplorerAdvanced
// instead, and the two are easy to swap: a value put under the wrong key still compiles but names
// a different registry value. The entries for copy details and the full path write out longer
// paths that start with this one, because adjacent string literals join at compile time but string
// views do not. A change to this constant therefore does not reach them. The unnamed namespace
// keeps the name private to this source file.
constexpr std::string_view kExplorer = R"(Software\Microsoft\Windows\CurrentVersion\Explorer)";

}  // namespace

// Returns a new vector on each call, holding every entry of the table in the order written. It
// does not look at the system: compact view and the online office documents carry min_build 22000,
// yet both are returned on build 19045 as well, since the number is only recorded here. Two
// entries, file name extensions and promotions, are marked both recommended and one_click; the
// others leave those members at their defaults. Hiding all desktop icons is the one entry with
// requires_signout, and its drawbacks text says the same in words, so change the flag and that
// sentence together.
std::vector<TweakDefinition> explorer_tweaks() {
    // The route given by seventeen of the entries, so a change of wording here reaches all of them
    // and has to suit each one. It names the place where a user finds the option by hand and plays
    // no part in locating the registry value, which comes from the key and name in settings. An
    // entry whose value moves to another key can therefore keep this text, while one whose option
    // sits on another tab needs a different constant. The name is local to the function, but the
    // characters belong to a string literal and so outlive the call.
    constexpr std::string_view kOptionsView = "File Explorer › Options › View";
    // Used by the four entries about where File Explorer opens and what Home lists: This PC,
    // recent files, frequent folders and online office documents. Their values sit under two keys,
    // LaunchTo under kExplorerAdvanced and the other three under kExplorer, so the tab a user sees
    // does not tell which key to use. The arguments differ as well: LaunchTo is given 1, false, 0,
    // because the tweak wants 1 for This PC, whereas the three Show values are given 0, true, 1.
    // When copying one of these rows for a new tweak, check all three arguments.
    constexpr std::string_view kOptionsGeneral = "File Explorer › Options › General";
    // Given by the three entries that show or hide a single icon: This PC, the user folder and the
    // Recycle Bin. The entry that hides every icon does not use it, since that option is in the
    // desktop's right-click menu and has a value of its own, HideIcons under kExplorerAdvanced.
    // The two levels do not change each other: showing This PC sets its own value to 0 and leaves
    // HideIcons as it was, so while HideIcons is 1 the desktop still shows no icons, This PC
    // included. Check HideIcons first when a single-icon tweak seems to do nothing.
    constexpr std::string_view kDesktopIconSettings =
        "Settings › Personalization › Themes › Desktop icon settings";
    // Value names are the icons' class identifiers: 0 shows the icon, 1 hides it.
    constexpr std::string_view kDesktopIcons =
        R"(Software\Microsoft\Windows\CurrentVersion\Explorer\HideDesktopIcons\NewStartPanel)";

    // Names here run both ways, so check the sense of each before choosing its number. HideFileExt
    // 0 shows extensions and HideDrivesWithNoMedia 0 shows empty drives, while HideIcons 1 hides
    // the desktop icons and ShowInfoTip 0 stops the pop-ups. Hidden is not a 0 or 1 switch: its
    // row pairs the wanted 1 with a 2. In the rows for single desktop icons the braces and hyphens
    // are part of the value name, so one wrong digit names a value that stands for no such icon.
    // The numbers above the entries jump from 83 to 124 and are not positions in the vector.
    return {
        // 71
        {
            .settings = {registry_setting(kExplorerAdvanced, "HideFileExt", 0, true, 1)},
            .id = "explorer.show_extensions",
            .name = "Show file name extensions",
            .description = "Shows endings such as .pdf and .exe after file names.",
            .benefit = "You can tell a document from a program that pretends to be one.",
            .drawbacks = "Take care not to change the ending when you rename a file.",
            .settings_location = kOptionsView,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Explorer,
        },
        // 72
        {
            .settings = {registry_setting(kExplorerAdvanced, "Hidden", 1, true, 2)},
            .id = "explorer.show_hidden",
            .name = "Show hidden files",
            .description = "Shows files and folders marked as hidden. Protected system files stay hidden.",
            .benefit = "Reach folders such as AppData without typing their path.",
            .drawbacks = "More clutter, and it is easier to delete something a program needs.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 73
        {
            .settings = {registry_setting(kExplorerAdvanced, "LaunchTo", 1, false, 0)},
            .id = "explorer.open_this_pc",
            .name = "Open File Explorer to This PC",
            .description = "Makes File Explorer open on This PC, with your drives, instead of Home.",
            .benefit = "Your drives and folders are one click closer.",
            .drawbacks = "Recent and pinned items are one click further away.",
            .settings_location = kOptionsGeneral,
            .category = TweakCategory::Explorer,
        },
        // 74
        {
            .settings = {registry_setting(kExplorerAdvanced, "UseCompactMode", 1, true, 0)},
            .id = "explorer.compact_view",
            .name = "Use compact view",
            .description = "Reduces the space between items in File Explorer.",
            .benefit = "More files fit in a window without scrolling.",
            .drawbacks = "Smaller targets, which are harder to hit on a touch screen.",
            .settings_location = kOptionsView,
            .min_build = 22000,
            .category = TweakCategory::Explorer,
        },
        // 75
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowSyncProviderNotifications", 0, true, 1)},
            .id = "explorer.sync_ads_off",
            .name = "Turn off promotions in File Explorer",
            .description = "Turns off \"sync provider notifications\", which OneDrive and others use for "
                           "offers and tips in File Explorer.",
            .benefit = "No offers inside your folders.",
            .drawbacks = "You may miss a notice about sync problems there; the sync app still shows them.",
            .settings_location = kOptionsView,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Explorer,
        },
        // 76
        {
            .settings = {registry_setting(kExplorer, "ShowRecent", 0, true, 1)},
            .id = "explorer.recent_files_off",
            .name = "Hide recent files in File Explorer",
            .description = "Stops File Explorer from listing recently used files in Home and Quick access.",
            .benefit = "Others looking at your screen do not see which files you opened.",
            .drawbacks = "Find recent files by browsing or searching for them.",
            .settings_location = kOptionsGeneral,
            .category = TweakCategory::Explorer,
        },
        // 77
        {
            .settings = {registry_setting(kExplorer, "ShowFrequent", 0, true, 1)},
            .id = "explorer.frequent_folders_off",
            .name = "Hide frequent folders in File Explorer",
            .description =
                "Stops File Explorer from listing frequently used folders in Home and Quick access.",
            .benefit = "Only the folders you pinned yourself appear there.",
            .drawbacks = "Pin the folders you use often to keep them close.",
            .settings_location = kOptionsGeneral,
            .category = TweakCategory::Explorer,
        },
        // 78
        {
            .settings = {registry_setting(kExplorer, "ShowCloudFilesInQuickAccess", 0, true, 1)},
            .id = "explorer.cloud_files_off",
            .name = "Hide online office documents in Home",
            .description =
                "Stops File Explorer from listing documents from your online office account in Home.",
            .benefit =
                "Home shows only the files on this PC, and File Explorer opens without waiting for the web.",
            .drawbacks = "Open your online documents from the web or the office apps instead.",
            .settings_location = kOptionsGeneral,
            .min_build = 22000,
            .category = TweakCategory::Explorer,
        },
        // 79
        {
            .settings = {registry_setting(kExplorerAdvanced, "SeparateProcess", 1, true, 0)},
            .id = "explorer.separate_process",
            .name = "Run folder windows separately",
            .description =
                "Opens folder windows in a process of their own, apart from the desktop and the taskbar.",
            .benefit = "A folder window that hangs or crashes does not take the taskbar down with it.",
            .drawbacks = "Uses a little more memory.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 80
        {
            .settings = {registry_setting(kExplorerAdvanced, "FolderContentsInfoTip", 0, true, 1)},
            .id = "explorer.folder_size_tips_off",
            .name = "Turn off folder size tips",
            .description =
                "Stops File Explorer from working out a folder's size and contents when you point at it.",
            .benefit =
                "Pointing at large folders, or folders on network drives, no longer makes the disk work.",
            .drawbacks = "Open a folder's properties to see its size.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 81
        {
            .settings = {registry_setting(kExplorerAdvanced, "HideMergeConflicts", 0, true, 1)},
            .id = "explorer.merge_conflicts",
            .name = "Ask before merging folders",
            .description =
                "Makes File Explorer ask before it merges a copied folder into one of the same name.",
            .benefit = "Folders are not merged without your say.",
            .drawbacks = "One more question when you copy folders.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 82
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\Explorer\OperationStatusManager)",
                "EnthusiastMode", 1, true, 0)},
            .id = "explorer.copy_details",
            .name = "Show details when copying files",
            .description = "Opens the copy window with its details shown: speed, time left and items left.",
            .benefit = "See at once how fast a copy runs and how long it will take.",
            .drawbacks = "The copy window is larger.",
            .settings_location = "File Explorer › copy window › More details",
            .category = TweakCategory::Explorer,
        },
        // 83
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\Explorer\CabinetState)", "FullPath", 1, true,
                0)},
            .id = "explorer.full_path",
            .name = "Show the full path in the title",
            .description = "Shows the full path of the open folder in the title of File Explorer windows.",
            .benefit = "Tell folders of the same name apart in the taskbar and in Alt+Tab.",
            .drawbacks = "Long paths make long titles.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 124
        {
            .settings = {registry_setting(kExplorerAdvanced, "NavPaneExpandToCurrentFolder", 1, true, 0)},
            .id = "explorer.nav_open_folder",
            .name = "Follow the open folder in the side pane",
            .description = "Expands the side pane of File Explorer to the folder that is open.",
            .benefit = "You always see where the open folder lies.",
            .drawbacks = "The side pane grows long in deep folder trees.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 125
        {
            .settings = {registry_setting(kExplorerAdvanced, "NavPaneShowAllFolders", 1, true, 0)},
            .id = "explorer.nav_all_folders",
            .name = "Show all folders in the side pane",
            .description = "Shows all folders, including the desktop and Control Panel, in the side pane of "
                           "File Explorer.",
            .benefit = "Reach any folder from the side pane.",
            .drawbacks = "The side pane is more crowded.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 126
        {
            .settings = {registry_setting(kExplorerAdvanced, "AutoCheckSelect", 1, false, 0)},
            .id = "explorer.check_boxes",
            .name = "Check boxes to select files",
            .description = "Shows a check box beside each file and folder in File Explorer.",
            .benefit = "Select several files without holding Ctrl, also on a touch screen.",
            .drawbacks = "The check boxes add a little clutter.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 127
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowEncryptCompressedColor", 1, true, 0)},
            .id = "explorer.color_compressed",
            .name = "Colour compressed and encrypted files",
            .description = "Shows the names of compressed files in blue and of encrypted files in green.",
            .benefit = "See at a glance which files are compressed or encrypted.",
            .drawbacks = "Coloured names can be mistaken for something else.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 128
        {
            .settings = {registry_setting(kExplorerAdvanced, "HideDrivesWithNoMedia", 0, true, 1)},
            .id = "explorer.show_empty_drives",
            .name = "Show empty drives",
            .description = "Shows card readers and other drives in This PC even when nothing is inserted.",
            .benefit = "Every drive stays in the same place, whether or not it holds media.",
            .drawbacks = "This PC lists drives you cannot open at the moment.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 129
        {
            .settings = {registry_setting(kExplorerAdvanced, "PersistBrowsers", 1, true, 0)},
            .id = "explorer.reopen_folders",
            .name = "Reopen folders after sign-in",
            .description = "Reopens the folder windows that were open when you signed out or restarted.",
            .benefit = "Pick up where you left off without finding your folders again.",
            .drawbacks = "Signing in takes a moment longer when many folders were open.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 130
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowInfoTip", 0, true, 1)},
            .id = "explorer.popup_info_off",
            .name = "Turn off pop-up descriptions",
            .description =
                "Stops File Explorer and the desktop from showing a description when you point at an item.",
            .benefit = "No pop-ups covering the files next to the pointer.",
            .drawbacks = "Details such as size and date are shown only in the details view or properties.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 131
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowPreviewHandlers", 0, true, 1)},
            .id = "explorer.preview_handlers_off",
            .name = "Turn off file contents in the preview pane",
            .description =
                "Stops the preview pane of File Explorer from opening files to show their contents.",
            .benefit =
                "Selecting a file no longer loads a program to preview it, which is quicker and safer.",
            .drawbacks = "Open a file to see what is in it.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 132
        {
            .settings = {registry_setting(kExplorerAdvanced, "ShowTypeOverlay", 0, true, 1)},
            .id = "explorer.type_icon_off",
            .name = "Clean thumbnails",
            .description = "Stops File Explorer from drawing the small app icon on top of thumbnails.",
            .benefit = "Thumbnails show the picture alone.",
            .drawbacks = "You can no longer see on a thumbnail which app opens the file.",
            .settings_location = kOptionsView,
            .category = TweakCategory::Explorer,
        },
        // 133
        {
            .settings = {registry_setting(kDesktopIcons, "{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 0, true,
                                          1)},
            .id = "explorer.desktop_this_pc",
            .name = "Show This PC on the desktop",
            .description = "Puts the This PC icon on the desktop.",
            .benefit = "Reach your drives straight from the desktop.",
            .drawbacks = "One more icon on the desktop.",
            .settings_location = kDesktopIconSettings,
            .category = TweakCategory::Explorer,
        },
        // 134
        {
            .settings = {registry_setting(kDesktopIcons, "{59031a47-3f72-44a7-89c5-5595fe6b30ee}", 0, true,
                                          1)},
            .id = "explorer.desktop_user_folder",
            .name = "Show your user folder on the desktop",
            .description = "Puts the icon of your user folder on the desktop.",
            .benefit = "Reach your documents, downloads and pictures straight from the desktop.",
            .drawbacks = "The desktop gets one more icon to keep tidy.",
            .settings_location = kDesktopIconSettings,
            .category = TweakCategory::Explorer,
        },
        // 135
        {
            .settings = {registry_setting(kDesktopIcons, "{645FF040-5081-101B-9F08-00AA002F954E}", 1, true,
                                          0)},
            .id = "explorer.desktop_bin_off",
            .name = "Hide the Recycle Bin on the desktop",
            .description = "Removes the Recycle Bin icon from the desktop.",
            .benefit = "A tidier desktop.",
            .drawbacks = "Open the Recycle Bin from File Explorer instead.",
            .settings_location = kDesktopIconSettings,
            .category = TweakCategory::Explorer,
        },
        // 136
        {
            .settings = {registry_setting(kExplorerAdvanced, "HideIcons", 1, true, 0)},
            .id = "explorer.desktop_icons_off",
            .name = "Hide all desktop icons",
            .description = "Hides every icon on the desktop; the files stay where they are.",
            .benefit = "A clean desktop that shows only your wallpaper.",
            .drawbacks = "Reach desktop files through File Explorer. Fully applies after signing out.",
            .settings_location = "Desktop › right-click › View",
            .requires_signout = true,
            .category = TweakCategory::Explorer,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
