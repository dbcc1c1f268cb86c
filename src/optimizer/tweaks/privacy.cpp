/*
 * Builds the table of privacy tweaks, which limit what Windows, apps and websites learn about the
 * user. Here each setting is a registry value made by registry_setting, and the entry around it
 * supplies the texts, the Settings page and, for some, a minimum build number. Most entries need
 * one value, but a feature that Windows splits over several values lists them together, so that
 * one tweak covers the whole feature. Some key paths are written in place, one is a local
 * constant, and kExplorerAdvanced, kSearchSettings and kNotificationSettings come in through the
 * shared header, so changing one of those can reach beyond this table.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

// Returns the entries by value, with no input and no state kept between calls. The advertising ID,
// language list and tailored experiences entries set both recommended and one_click; the others
// leave both at their defaults. In this table the two flags appear together or not at all. Entries
// with a cost the user would notice, such as losing dictation or cloud results, do not carry them.
// Field names must keep the order of the struct, so min_build goes before recommended, as in the
// tailored experiences entry, and the compiler rejects them the other way round.
std::vector<TweakDefinition> privacy_tweaks() {
    // Shared by the advertising ID, language list and app launch tracking entries. The three
    // appear on one Settings page, but their values live under three unrelated registry keys, so
    // the page is no guide to where a new value belongs. The text is only shown to the user and
    // has no effect on what is written.
    constexpr std::string_view kGeneral = "Settings › Privacy & security › General";
    // Shared by the tailored experiences, feedback request and typing data entries. The typing
    // data entry belongs here and not with the typing dictionary further down, which has its own
    // page: the first is about samples sent to improve recognition, the second about words learned
    // on the PC. Keeping the page names apart lets the user find the right switch for each.
    constexpr std::string_view kDiagnostics = "Settings › Privacy & security › Diagnostics & feedback";
    // Parent key for the two values that restrict ink and text collection. The contact harvesting
    // value lies in the TrainedDataStore subkey, and its path is written out in full because a
    // string_view constant cannot be extended by placing a literal next to it. If this path ever
    // changes, that literal has to be changed as well, or the dictionary entry would write to two
    // different places.
    constexpr std::string_view kInputPersonalization = R"(Software\Microsoft\InputPersonalization)";

    // Whether 0 or 1 protects the user depends on how the value is worded.
    // HttpAcceptLanguageOptOut is an opt-out, so 1 stops the sharing, while Enabled under
    // AdvertisingInfo needs 0. The dictionary entry mixes both: the two Restrict values get 1,
    // HarvestContacts and AcceptedPrivacyPolicy get 0. Value names are not unique either; Enabled
    // also occurs under Input\TIPC, so only key and name together identify a setting. The last two
    // arguments vary too: the search history value ends in true, 1, but HasAccepted ends in true,
    // 0, so a copied line needs both checked.
    return {
        // 19
        {
            .settings = {registry_setting(R"(Software\Microsoft\Windows\CurrentVersion\AdvertisingInfo)",
                                          "Enabled", 0, false, 0)},
            .id = "privacy.advertising_id_off",
            .name = "Turn off the advertising ID",
            .description = "Stops apps from using your advertising ID to show personalized ads.",
            .benefit = "Apps can no longer link your activity across apps for advertising.",
            .drawbacks = "Ads in apps are less personalized, not fewer.",
            .settings_location = kGeneral,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Privacy,
        },
        // 20
        {
            .settings = {registry_setting(R"(Control Panel\International\User Profile)",
                                          "HttpAcceptLanguageOptOut", 1, true, 0)},
            .id = "privacy.language_list_off",
            .name = "Don't share your language list with websites",
            .description = "Stops websites from reading the list of languages you set up in Windows.",
            .benefit = "Websites learn less about you and cannot use your languages to recognise you.",
            .drawbacks = "Some websites may not pick your language by themselves.",
            .settings_location = kGeneral,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Privacy,
        },
        // 21
        {
            .settings = {registry_setting(kExplorerAdvanced, "Start_TrackProgs", 0, true, 1)},
            .id = "privacy.app_launch_tracking_off",
            .name = "Turn off app launch tracking",
            .description = "Stops Windows from keeping track of which apps you start.",
            .benefit = "Windows keeps no list of the apps you use.",
            .drawbacks = "Start and search can no longer put the apps you use most at the top.",
            .settings_location = kGeneral,
            .category = TweakCategory::Privacy,
        },
        // 22
        {
            .settings = {registry_setting(kSearchSettings, "IsMSACloudSearchEnabled", 0, false, 0),
                         registry_setting(kSearchSettings, "IsAADCloudSearchEnabled", 0, false, 0)},
            .id = "privacy.cloud_search_off",
            .name = "Turn off cloud content search",
            .description = "Stops Windows search from including results from your personal, work and school "
                           "online accounts.",
            .benefit = "Searches stay on this PC and show only local results.",
            .drawbacks = "Files and mail stored in your online accounts no longer appear in Windows search.",
            .settings_location = "Settings › Privacy & security › Search permissions › Cloud content search",
            .min_build = 19041,
            .category = TweakCategory::Privacy,
        },
        // 84
        {
            .settings = {registry_setting(R"(Software\Microsoft\Windows\CurrentVersion\Privacy)",
                                          "TailoredExperiencesWithDiagnosticDataEnabled", 0, false, 0)},
            .id = "privacy.tailored_experiences_off",
            .name = "Turn off tailored experiences",
            .description = "Stops Windows from using your diagnostic data for personal tips, ads and offers.",
            .benefit = "Fewer suggestions based on how you use your PC.",
            .drawbacks = "Tips and recommendations are more general.",
            .settings_location = kDiagnostics,
            .min_build = 15063,
            .recommended = true,
            .one_click = true,
            .category = TweakCategory::Privacy,
        },
        // 85
        {
            .settings = {registry_setting(R"(Software\Microsoft\Siuf\Rules)", "NumberOfSIUFInPeriod", 0,
                                          false, 0)},
            .id = "privacy.feedback_requests_off",
            .name = "Turn off feedback requests",
            .description = "Stops Windows from asking for your feedback.",
            .benefit = "No more pop-ups asking you to rate Windows.",
            .drawbacks = "You can still give feedback yourself with the Feedback Hub app.",
            .settings_location = kDiagnostics,
            .category = TweakCategory::Privacy,
        },
        // 86
        {
            .settings = {registry_setting(R"(Software\Microsoft\Input\TIPC)", "Enabled", 0, false, 0)},
            .id = "privacy.typing_data_off",
            .name = "Don't send inking and typing data",
            .description = "Stops Windows from sending samples of your handwriting and typing to improve its "
                           "recognition.",
            .benefit = "What you write and type stays on your PC.",
            .drawbacks = "Your data no longer helps to improve handwriting and typing recognition.",
            .settings_location = kDiagnostics,
            .min_build = 16299,
            .category = TweakCategory::Privacy,
        },
        // 87
        {
            .settings = {registry_setting(kInputPersonalization, "RestrictImplicitInkCollection", 1, false,
                                          0),
                         registry_setting(kInputPersonalization, "RestrictImplicitTextCollection", 1, false,
                                          0),
                         registry_setting(R"(Software\Microsoft\InputPersonalization\TrainedDataStore)",
                                          "HarvestContacts", 0, false, 0),
                         registry_setting(R"(Software\Microsoft\Personalization\Settings)",
                                          "AcceptedPrivacyPolicy", 0, false, 0)},
            .id = "privacy.personal_dictionary_off",
            .name = "Turn off the personal typing dictionary",
            .description =
                "Stops Windows from learning words from what you type and write, and from your contacts.",
            .benefit = "Windows no longer adds the words you use to a personal list.",
            .drawbacks = "Suggestions and handwriting recognition fit you less well. To also clear the "
                         "existing list, use the switch on the Settings page.",
            .settings_location = "Settings › Privacy & security › Inking & typing personalization",
            .category = TweakCategory::Privacy,
        },
        // 88
        {
            .settings = {registry_setting(R"(Software\Microsoft\Speech_OneCore\Settings\OnlineSpeechPrivacy)",
                                          "HasAccepted", 0, true, 0)},
            .id = "privacy.online_speech_off",
            .name = "Turn off online speech recognition",
            .description = "Stops Windows from sending your voice to the online speech recognition service.",
            .benefit = "What you say to your PC is not sent over the internet.",
            .drawbacks = "Dictation and voice typing stop working or recognise you less well.",
            .settings_location = "Settings › Privacy & security › Speech",
            .min_build = 17134,
            .category = TweakCategory::Privacy,
        },
        // 89
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Speech_OneCore\Settings\VoiceActivation\UserPreferenceForAllApps)",
                "AgentActivationEnabled", 0, false, 0)},
            .id = "privacy.voice_activation_off",
            .name = "Turn off voice activation",
            .description = "Stops apps from listening for their wake word.",
            .benefit = "No app keeps the microphone open to wait for a keyword.",
            .drawbacks = "Voice assistants start only when you open them yourself.",
            .settings_location = "Settings › Privacy & security › Voice activation",
            .min_build = 18362,
            .category = TweakCategory::Privacy,
        },
        // 90
        {
            .settings = {registry_setting(kSearchSettings, "IsDeviceSearchHistoryEnabled", 0, true, 1)},
            .id = "privacy.search_history_off",
            .name = "Turn off search history on this device",
            .description = "Stops Windows search from keeping a history of your searches on this PC.",
            .benefit = "Others using this PC do not see what you searched for.",
            .drawbacks = "Search no longer suggests things you searched for before.",
            .settings_location = "Settings › Privacy & security › Search permissions",
            .min_build = 19041,
            .category = TweakCategory::Privacy,
        },
        // 91
        {
            .settings = {registry_setting(kNotificationSettings, "NOC_GLOBAL_SETTING_ALLOW_TOASTS_ABOVE_LOCK",
                                          0, true, 1),
                         registry_setting(R"(Software\Microsoft\Windows\CurrentVersion\PushNotifications)",
                                          "LockScreenToastEnabled", 0, true, 1)},
            .id = "privacy.lock_screen_notifications_off",
            .name = "Hide notifications on the lock screen",
            .description = "Stops notifications from appearing on the lock screen.",
            .benefit = "Messages are not shown to anyone who passes your locked PC.",
            .drawbacks = "You see new notifications only after signing in.",
            .settings_location = "Settings › System › Notifications",
            .category = TweakCategory::Privacy,
        },
        // 92
        {
            .settings = {registry_setting(
                R"(Software\Microsoft\Windows\CurrentVersion\CrossDeviceResume\Configuration)",
                "IsResumeAllowed", 0, true, 1)},
            .id = "privacy.resume_off",
            .name = "Turn off Resume from your phone",
            .description =
                "Stops Windows from offering to continue on this PC what you started on your phone.",
            .benefit = "No prompts to carry on with apps and files from your phone.",
            .drawbacks = "Continue phone activities on the PC by opening them yourself.",
            .settings_location = "Settings › Apps › Resume",
            .min_build = 26100,
            .category = TweakCategory::Privacy,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
