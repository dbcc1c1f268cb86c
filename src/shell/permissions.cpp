/*
 * Answers which window may call which shell operation, from a constant table compiled into the
 * program. A caller first asks is_shell_operation whether a name belongs to the shell at all, then
 * operation_allowed whether the calling window holds it, and uses acl_refusal for the answer when
 * it does not. The table only grants: an operation without a row is refused to both windows. A
 * granted operation may still be one the host does not carry out, so a row here is necessary for a
 * call to succeed but not sufficient.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace veltra::shell {

namespace {

// The main window: the shell's default sets of each group, the notification and updater sets,
// and the window, dialog and process operations the page uses. The mini window: events and
// dragging only.
constexpr std::array<Permission, 128> kPermissions{{
    {"plugin:app|bundle_type", true, false},
    {"plugin:app|identifier", true, false},
    {"plugin:app|name", true, false},
    {"plugin:app|register_listener", true, false},
    {"plugin:app|remove_listener", true, false},
    {"plugin:app|supports_multiple_windows", true, false},
    {"plugin:app|version", true, false},
    {"plugin:app|shell_version", true, false},
    {"plugin:event|emit", true, true},
    {"plugin:event|emit_to", true, true},
    {"plugin:event|listen", true, true},
    {"plugin:event|unlisten", true, true},
    {"plugin:window|activity_name", true, false},
    {"plugin:window|available_monitors", true, false},
    {"plugin:window|current_monitor", true, false},
    {"plugin:window|cursor_position", true, false},
    {"plugin:window|get_all_windows", true, false},
    {"plugin:window|inner_position", true, false},
    {"plugin:window|inner_size", true, false},
    {"plugin:window|is_always_on_top", true, false},
    {"plugin:window|is_closable", true, false},
    {"plugin:window|is_decorated", true, false},
    {"plugin:window|is_enabled", true, false},
    {"plugin:window|is_focused", true, false},
    {"plugin:window|is_fullscreen", true, false},
    {"plugin:window|is_maximizable", true, false},
    {"plugin:window|is_maximized", true, false},
    {"plugin:window|is_minimizable", true, false},
    {"plugin:window|is_minimized", true, false},
    {"plugin:window|is_resizable", true, false},
    {"plugin:window|is_visible", true, false},
    {"plugin:window|monitor_from_point", true, false},
    {"plugin:window|outer_position", true, false},
    {"plugin:window|outer_size", true, false},
    {"plugin:window|primary_monitor", true, false},
    {"plugin:window|scale_factor", true, false},
    {"plugin:window|scene_identifier", true, false},
    {"plugin:window|theme", true, false},
    {"plugin:window|title", true, false},
    {"plugin:window|close", true, false},
    {"plugin:window|hide", true, false},
    {"plugin:window|show", true, false},
    {"plugin:window|minimize", true, false},
    {"plugin:window|toggle_maximize", true, false},
    {"plugin:window|internal_toggle_maximize", true, false},
    {"plugin:window|set_focus", true, false},
    {"plugin:window|start_dragging", true, true},
    {"plugin:webview|get_all_webviews", true, false},
    {"plugin:webview|internal_toggle_devtools", true, false},
    {"plugin:webview|webview_position", true, false},
    {"plugin:webview|webview_size", true, false},
    {"plugin:image|from_bytes", true, false},
    {"plugin:image|from_path", true, false},
    {"plugin:image|new", true, false},
    {"plugin:image|rgba", true, false},
    {"plugin:image|size", true, false},
    {"plugin:menu|append", true, false},
    {"plugin:menu|create_default", true, false},
    {"plugin:menu|get", true, false},
    {"plugin:menu|insert", true, false},
    {"plugin:menu|is_checked", true, false},
    {"plugin:menu|is_enabled", true, false},
    {"plugin:menu|items", true, false},
    {"plugin:menu|new", true, false},
    {"plugin:menu|popup", true, false},
    {"plugin:menu|prepend", true, false},
    {"plugin:menu|remove", true, false},
    {"plugin:menu|remove_at", true, false},
    {"plugin:menu|set_accelerator", true, false},
    {"plugin:menu|set_as_app_menu", true, false},
    {"plugin:menu|set_as_help_menu_for_nsapp", true, false},
    {"plugin:menu|set_as_window_menu", true, false},
    {"plugin:menu|set_as_windows_menu_for_nsapp", true, false},
    {"plugin:menu|set_checked", true, false},
    {"plugin:menu|set_enabled", true, false},
    {"plugin:menu|set_icon", true, false},
    {"plugin:menu|set_text", true, false},
    {"plugin:menu|text", true, false},
    {"plugin:tray|get_by_id", true, false},
    {"plugin:tray|new", true, false},
    {"plugin:tray|remove_by_id", true, false},
    {"plugin:tray|set_icon", true, false},
    {"plugin:tray|set_icon_as_template", true, false},
    {"plugin:tray|set_icon_templated", true, false},
    {"plugin:tray|set_icon_with_as_template", true, false},
    {"plugin:tray|set_menu", true, false},
    {"plugin:tray|set_native_icon", true, false},
    {"plugin:tray|set_show_menu_on_left_click", true, false},
    {"plugin:tray|set_show_menu_on_right_click", true, false},
    {"plugin:tray|set_temp_dir_path", true, false},
    {"plugin:tray|set_title", true, false},
    {"plugin:tray|set_tooltip", true, false},
    {"plugin:tray|set_visible", true, false},
    {"plugin:tray|show_menu", true, false},
    {"plugin:path|basename", true, false},
    {"plugin:path|dirname", true, false},
    {"plugin:path|extname", true, false},
    {"plugin:path|is_absolute", true, false},
    {"plugin:path|join", true, false},
    {"plugin:path|normalize", true, false},
    {"plugin:path|resolve", true, false},
    {"plugin:path|resolve_directory", true, false},
    {"plugin:path|resolve_external_bin", true, false},
    {"plugin:resources|close", true, false},
    {"plugin:dialog|open", true, false},
    {"plugin:dialog|message", true, false},
    {"plugin:notification|batch", true, false},
    {"plugin:notification|cancel", true, false},
    {"plugin:notification|check_permissions", true, false},
    {"plugin:notification|create_channel", true, false},
    {"plugin:notification|delete_channel", true, false},
    {"plugin:notification|get_active", true, false},
    {"plugin:notification|get_pending", true, false},
    {"plugin:notification|is_permission_granted", true, false},
    {"plugin:notification|list_channels", true, false},
    {"plugin:notification|notify", true, false},
    {"plugin:notification|permission_state", true, false},
    {"plugin:notification|register_action_types", true, false},
    {"plugin:notification|register_listener", true, false},
    {"plugin:notification|remove_active", true, false},
    {"plugin:notification|remove_listener", true, false},
    {"plugin:notification|request_permission", true, false},
    {"plugin:notification|show", true, false},
    {"plugin:updater|check", true, false},
    {"plugin:updater|download", true, false},
    {"plugin:updater|install", true, false},
    {"plugin:updater|download_and_install", true, false},
    {"plugin:process|restart", true, false},
}};

}  // namespace

// The view covers the whole constant array, so it stays valid for the life of the program. Its
// length is the size written in the array's type, which has to change together with the rows: one
// row too many does not compile, while one too few leaves a blank entry with an empty name and
// both flags false, which callers walking the table would see.
std::span<const Permission> permission_table() {
    return kPermissions;
}

// Only the prefix counts, not whether the operation exists. "plugin:nothing|here" is therefore a
// shell operation too: it is later refused for want of a table row and never reaches the program's
// own commands. For the same reason a program command must not be given a name that starts with
// this prefix, or it could not be called through the dispatcher.
bool is_shell_operation(std::string_view name) {
    return name.starts_with(kShellOperationPrefix);
}

// The name must be the full one, prefix included, and match a row exactly, upper and lower case
// too: "plugin:window|show" is found for the main window, "window|show" and "plugin:window|Show"
// are not.
bool operation_allowed(std::string_view window, std::string_view operation) {
    const bool main = window == "main";
    const bool mini = window == "mini";
    // An unknown label has to leave here. The test below looks only at `main` to pick a column, so
    // any other label would be given the mini window's allowances.
    if (!main && !mini)
        return false;
    // One matching row with the right flag is enough. For "plugin:window|start_dragging" both
    // columns are true and both windows pass; for "plugin:window|close" the mini column is false,
    // so the mini window is refused although the row exists. With several rows for one name, the
    // allowances would add up, so taking one away means changing each of them.
    return std::ranges::any_of(kPermissions, [&](const Permission& p) {
        return p.operation == operation && (main ? p.main : p.mini);
    });
}

// The name is put in as the page sent it, so an operation that does not exist and one that is
// merely not granted read the same to the page.
std::string acl_refusal(std::string_view operation) {
    return fmt::format("Command {} not allowed by ACL", operation);
}

}  // namespace veltra::shell
