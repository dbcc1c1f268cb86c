/*
 * Holds a fixed table of tweak presets, each a named bundle of tweak ids with its display texts,
 * and describes how a preset becomes JSON. The id lists come first because the table refers to
 * them. Callers get a view of the table, and the field list pairs JSON keys with the preset's
 * members for writing. Nothing here applies a tweak or checks an id against the catalogue, so a
 * misspelt id still compiles.
 */
#include "optimizer/tweak_presets.h"

#include "base/record_fields.h"

namespace veltra::optimizer {

namespace {

// The array sizes are deduced, so ids can be added or removed without changing a count.
// "explorer.open_this_pc" is also in kOrganized, so whoever applies both presets meets it a second
// time, when apply_tweak reports a tweak already in place as a conflict.
constexpr std::string_view kSnappy[] = {
    "visual.reduce_animations", "visual.disable_fades",          "visual.fast_menus",
    "visual.tooltip_fade_off",  "visual.taskbar_animations_off", "input.fast_key_repeat",
    "explorer.open_this_pc",    "explorer.cloud_files_off",      "explorer.folder_size_tips_off",
};
// Grouped by purpose, not by id prefix: input and power tweaks belong here too, and the preset's
// "devices kept awake" rests on the two power ids.
constexpr std::string_view kGaming[] = {
    "gaming.game_mode",
    "gaming.background_recording_off",
    "gaming.windowed_optimizations",
    "gaming.variable_refresh_rate",
    "gaming.sticky_keys_shortcut",
    "gaming.filter_keys_shortcut",
    "gaming.toggle_keys_shortcut",
    "gaming.narrator_shortcut_off",
    "gaming.controller_game_bar_off",
    "input.disable_mouse_acceleration",
    "power.usb_suspend_off",
    "power.pcie_link_full",
};
constexpr std::string_view kPrivate[] = {
    "privacy.advertising_id_off",
    "privacy.language_list_off",
    "privacy.app_launch_tracking_off",
    "privacy.tailored_experiences_off",
    "privacy.typing_data_off",
    "privacy.search_history_off",
    "privacy.lock_screen_notifications_off",
    "privacy.feedback_requests_off",
    "taskbar.start_recent_files_off",
    "explorer.recent_files_off",
};
// The preset text's "calmer taskbar" rests on the taskbar ids, so change list and text together.
constexpr std::string_view kQuiet[] = {
    "background.tips_off",
    "background.welcome_experience_off",
    "background.finish_setup_off",
    "background.settings_suggestions_off",
    "background.search_highlights_off",
    "background.start_recommendations_off",
    "background.lock_screen_tips_off",
    "explorer.sync_ads_off",
    "taskbar.start_account_notices_off",
    "taskbar.start_websites_off",
    "taskbar.badges_off",
    "taskbar.flashing_off",
};
constexpr std::string_view kOrganized[] = {
    "explorer.show_extensions", "explorer.full_path",    "explorer.nav_open_folder",
    "explorer.copy_details",    "explorer.open_this_pc", "explorer.separate_process",
    "taskbar.end_task",         "taskbar.show_seconds",  "input.clipboard_history_on",
};
constexpr std::string_view kVisible[] = {
    "visual.scrollbars_always", "visual.wide_text_cursor",  "visual.underline_access_keys",
    "visual.color_title_bars",  "input.pointer_vanish_off", "background.notifications_longer",
};

// The values are positional: id, name, description, icon, tweaks. The count is explicit: a seventh
// preset needs the 6 raised, or the table does not compile.
constexpr std::array<TweakPreset, 6> kPresets{{
    {"snappy", "Snappier desktop", "Instant menus and windows, and a File Explorer that opens faster.",
     "optimizer", kSnappy},
    {"gaming", "Ready to play", "Game Mode on, no pop-ups or shortcuts in the way, devices kept awake.",
     "gaming", kGaming},
    {"private", "More private", "Less tracking and personalization, and nothing shown on a locked screen.",
     "shield", kPrivate},
    {"quiet", "Fewer distractions", "No tips, offers or suggestions from Windows, and a calmer taskbar.",
     "quiet", kQuiet},
    {"organized", "Power user", "File endings, full paths, clipboard history and more at hand.", "tweaks",
     kOrganized},
    {"visible", "Easier to see", "Wider scroll bars and text cursor, and notifications that stay longer.",
     "eye", kVisible},
}};

}  // namespace

// The span points into static storage, so it stays valid for the whole run and callers need no
// copy.
std::span<const TweakPreset> tweak_presets() {
    return kPresets;
}

// A fixed table: written only.
constexpr auto record_fields(json::Of<TweakPreset>) {
    using P = TweakPreset;
    const std::tuple fields{
        json::required("id", &P::id),
        json::required("name", &P::name),
        json::required("description", &P::description),
        json::required("icon", &P::icon),
        json::required("tweaks", &P::tweaks),
    };
    // The return type is deduced, so this definition must stay above any code that uses it.
    return json::record<P>("TweakPreset", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::TweakPreset& preset) {
    return write_record(preset);
}

}  // namespace veltra::json
