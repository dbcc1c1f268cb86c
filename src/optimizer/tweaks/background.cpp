/*
 * Builds the list of tweaks that cut down background activity such as tips, suggestions, welcome
 * pages, notification sounds and reopened apps. Its one function fills a vector from a fixed
 * table, so data flows one way: constants and literals go into setting objects, those go into
 * tweak definitions, and the finished list goes to the caller. Each entry joins what to change on
 * the system with the text that explains it and the flags that classify it. The code keeps no
 * state between calls and needs no order of calls, since the function takes no input.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

namespace {

// Key path shared by four tweaks below, which between them set six values in it: one each for
// tips, the welcome experience and the lock screen, and three for suggestions in Settings. A
// typing error here would misdirect all four at once and still compile. The raw string keeps each
// backslash as it stands; in an ordinary literal every one would have to be doubled. The path
// begins at Software and names no root key, a form the other paths in this table share, so keep to
// it.
constexpr std::string_view kContentDeliveryManager =
    R"(Software\Microsoft\Windows\CurrentVersion\ContentDeliveryManager)";

}  // namespace

// Returns the whole table by value, built anew on each call, so a caller may sort, filter or
// change its list without touching another caller's. Nothing here branches on the Windows version:
// the entry for Start recommendations has min_build 22621 but is in the list on build 19045 too,
// and the number merely travels with it. Entries that name no min_build, such as the lock screen
// tips, keep the member's default. The braces form an initializer list whose elements are copied
// into the vector, so a tweak definition has to stay copyable.
std::vector<TweakDefinition> background_tweaks() {
    // Shared by the first three entries, so that tips, the welcome experience and the setup
    // prompts give the same route word for word. It is a view of a string literal, which lives as
    // long as the program, so the text stays valid after this function has returned. The › is not
    // an ASCII character: the bytes it becomes depend on the character sets the compiler is told
    // to use, so a build that reads the source in the wrong encoding garbles the separator.
    constexpr std::string_view kAdditionalNotificationSettings =
        "Settings › System › Notifications › Additional settings";

    // Designated initializers must follow the order in which the members are declared, so a new
    // entry keeps the sequence used here, from settings to category. The number after a value's
    // name is the wanted one, and its sense depends on that name: RestartApps is set to 0 to stop
    // a behaviour, DisableAutoplay to 1. One tweak may hold several settings, as the one for
    // suggestions in Settings does with three. The notification entry uses a system parameter
    // instead of the registry and asks for 15, counted in seconds. Ids are plain text, so renaming
    // one causes no compile error where it is used.
    return {
        // 23
        {
            .settings = {registry_setting(kContentDeliveryManager, "SubscribedContent-338389Enabled", 0, true,
                                          1)},
            .id = "background.tips_off",
            .name = "Turn off tips and suggestions",
            .description = "Stops Windows from showing tips, tricks and suggestions as notifications.",
            .benefit = "Fewer interruptions and less background content downloading.",
            .drawbacks = "You will not be told about new Windows features this way.",
            .settings_location = kAdditionalNotificationSettings,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Background,
        },
        // 24
        {
            .settings = {registry_setting(kContentDeliveryManager, "SubscribedContent-310093Enabled", 0, true,
                                          1)},
            .id = "background.welcome_experience_off",
            .name = "Turn off the welcome experience after updates",
            .description =
                "Stops Windows from showing its full-screen welcome pages after updates and sign-ins.",
            .benefit = "Your desktop is ready at once after an update.",
            .drawbacks = "You will not be shown what is new in an update.",
            .settings_location = kAdditionalNotificationSettings,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Background,
        },
        // 25
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\UserProfileEngagement)",
                "ScoobeSystemSettingEnabled", 0, false, 0)},
            .id = "background.finish_setup_off",
            .name = "Turn off \"finish setting up your device\" prompts",
            .description =
                "Stops Windows from asking you to finish setting up your device with its online services.",
            .benefit = "No full-screen setup reminders after updates.",
            .drawbacks = "Set up the services you want in Settings yourself.",
            .settings_location = kAdditionalNotificationSettings,
            .min_build = 19041,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Background,
        },
        // 26
        {
            .settings =
                {registry_setting(kContentDeliveryManager, "SubscribedContent-338393Enabled", 0, true, 1),
                 registry_setting(kContentDeliveryManager, "SubscribedContent-353694Enabled", 0, true, 1),
                 registry_setting(kContentDeliveryManager, "SubscribedContent-353696Enabled", 0, true, 1)},
            .id = "background.settings_suggestions_off",
            .name = "Turn off suggested content in Settings",
            .description = "Stops the Settings app from showing suggested content and offers.",
            .benefit = "Settings shows only settings.",
            .drawbacks = "You will not see suggestions for features you have not tried.",
            .settings_location = "Settings › Privacy & security › General",
            .min_build = 17134,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Background,
        },
        // 27
        {
            .settings = {registry_setting(kSearchSettings, "IsDynamicSearchBoxEnabled", 0, true, 1)},
            .id = "background.search_highlights_off",
            .name = "Turn off search highlights",
            .description =
                "Stops Windows search from showing daily highlights, pictures and trending content.",
            .benefit = "A plain search box and search page, with less content loaded from the web.",
            .drawbacks = "You will not see notable dates and trending searches there.",
            .settings_location =
                "Settings › Privacy & security › Search permissions › Show search highlights",
            .min_build = 19041,
            .category = TweakCategory::Background,
        },
        // 28
        {
            .settings = {registry_setting(kExplorerAdvanced, "Start_IrisRecommendations", 0, true, 1)},
            .id = "background.start_recommendations_off",
            .name = "Turn off tips and app recommendations in Start",
            .description = "Stops Start from recommending apps, tips and shortcuts.",
            .benefit = "Start shows only your own apps and files.",
            .drawbacks = "You will not be pointed to apps and features you might like.",
            .settings_location = "Settings › Personalization › Start",
            .min_build = 22621,
            .category = TweakCategory::Background,
        },
        // 93
        {
            .settings = {registry_setting(kContentDeliveryManager, "RotatingLockScreenOverlayEnabled", 0,
                                          true, 1)},
            .id = "background.lock_screen_tips_off",
            .name = "Turn off tips on the lock screen",
            .description = "Stops Windows from showing fun facts, tips and tricks on the lock screen.",
            .benefit = "A clean lock screen with nothing to download for it.",
            .drawbacks = "You will not learn about Windows features from the lock screen.",
            .settings_location = "Settings › Personalization › Lock screen",
            .category = TweakCategory::Background,
        },
        // 94
        {
            .settings = {registry_setting(kNotificationSettings,
                                          "NOC_GLOBAL_SETTING_ALLOW_NOTIFICATION_SOUND", 0, true, 1)},
            .id = "background.notification_sound_off",
            .name = "Mute notification sounds",
            .description = "Stops notifications from playing a sound.",
            .benefit = "Games, calls and music are no longer interrupted by notification chimes.",
            .drawbacks = "You may not notice a new notification until you look at the screen.",
            .settings_location = "Settings › System › Notifications",
            .category = TweakCategory::Background,
        },
        // 95
        {
            .settings = {registry_setting(R"(Software\Microsoft\Windows NT\CurrentVersion\Winlogon)",
                                          "RestartApps", 0, true, 0)},
            .id = "background.restart_apps_off",
            .name = "Don't reopen apps after signing in",
            .description =
                "Stops Windows from restarting the apps that were open when you signed out or restarted.",
            .benefit = "Signing in is quicker, and only the apps you start yourself run.",
            .drawbacks = "Reopen the apps you were using yourself.",
            .settings_location = "Settings › Accounts › Sign-in options",
            .min_build = 18362,
            .category = TweakCategory::Background,
        },
        // 96
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\Explorer\AutoplayHandlers)", "DisableAutoplay",
                1, true, 0)},
            .id = "background.autoplay_off",
            .name = "Turn off AutoPlay",
            .description = "Stops Windows from opening something by itself when you connect a USB drive, "
                           "memory card or phone.",
            .benefit = "Nothing starts just because a drive was plugged in.",
            .drawbacks = "Open the drive yourself in File Explorer.",
            .settings_location = "Settings › Bluetooth & devices › AutoPlay",
            .category = TweakCategory::Background,
        },
        // 97
        {
            .settings = {registry_setting(R"(Software\Microsoft\Windows NT\CurrentVersion\Windows)",
                                          "LegacyDefaultPrinterMode", 1, false, 0)},
            .id = "background.default_printer_fixed",
            .name = "Keep my default printer",
            .description = "Stops Windows from making the printer you used last the default printer.",
            .benefit = "Print jobs go to the printer you chose as the default.",
            .drawbacks = "Choose a different printer in the print dialog when you need one.",
            .settings_location = "Settings › Bluetooth & devices › Printers & scanners",
            .category = TweakCategory::Background,
        },
        // 112
        {
            .settings = {spi_setting(sys::SpiSetting::NotificationDuration, sys::SpiNumber{15})},
            .id = "background.notifications_longer",
            .name = "Show notifications longer",
            .description = "Keeps notifications on the screen for 15 seconds instead of 5.",
            .benefit = "Time to read a message before it disappears.",
            .drawbacks = "Notifications cover a corner of the screen for longer.",
            .settings_location = "Settings › Accessibility › Visual effects",
            .category = TweakCategory::Background,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
