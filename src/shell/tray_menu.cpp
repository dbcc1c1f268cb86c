#include "shell/tray_menu.h"

#include <fmt/format.h>

namespace veltra::shell {

std::vector<TrayItem> build_tray_menu(const TrayStatus& status) {
    return {
        {.id = "open", .text = "Open Veltra"},
        {.id = "mini", .text = "Show or hide mini monitor"},
        {.id = "keep_awake",
         .text = "Keep PC awake",
         .kind = TrayItemKind::Check,
         .checked = status.keep_awake},
        {.id = "stop_gaming", .text = "End Gaming Mode session", .enabled = status.game_profile.has_value()},
        {.kind = TrayItemKind::Separator},
        {.id = "quit", .text = "Quit Veltra"},
    };
}

std::string tray_tooltip(const TrayStatus& status) {
    if (status.game_profile)
        return fmt::format("Veltra — Gaming Mode: {}", *status.game_profile);
    return std::string(kTrayTooltip);
}

}  // namespace veltra::shell
