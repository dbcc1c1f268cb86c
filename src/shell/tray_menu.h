#pragma once

// The tray icon's menu and tooltip as data: every host draws the same six items from the same
// state, and replaces them whole on each refresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::shell {

inline constexpr std::string_view kTrayId = "veltra-tray";
inline constexpr std::string_view kTrayTooltip = "Veltra";

// What the tray shows of the application.
struct TrayStatus {
    bool keep_awake = false;
    // The profile name of the running game session.
    std::optional<std::string> game_profile;
    bool operator==(const TrayStatus&) const = default;
};

enum class TrayItemKind { Item, Check, Separator };

struct TrayItem {
    std::string_view id;  // empty for the separator
    std::string_view text;
    TrayItemKind kind = TrayItemKind::Item;
    bool enabled = true;
    bool checked = false;
    bool operator==(const TrayItem&) const = default;
};

// "open", "mini", "keep_awake", "stop_gaming", a separator, "quit"; none has an accelerator.
std::vector<TrayItem> build_tray_menu(const TrayStatus& status);

// "Veltra — Gaming Mode: {profile}" while a session runs, otherwise "Veltra".
std::string tray_tooltip(const TrayStatus& status);

}  // namespace veltra::shell
