#pragma once

// The tray icon through AppIndicator (a StatusNotifierItem on the session bus, or the
// fallback status icon without one). Main loop only.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/tray_menu.h"

typedef struct _AppIndicator AppIndicator;

namespace veltra::platform {

class GtkTray {
  public:
    using OnItem = std::function<void(std::string_view id)>;

    // AppIndicator takes an icon by theme name or by file: `icon` is a PNG file.
    GtkTray(std::string_view id, const std::filesystem::path& icon, OnItem on_item);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    // Replaces the whole menu.
    void set_menu(std::span<const shell::TrayItem> items);
    // Hosts show the item's title as its tooltip.
    void set_tooltip(std::string_view tooltip);
    // Whether the desktop shows the icon: a StatusNotifier watcher is on the session bus, or
    // an X11 tray takes the fallback status icon.
    bool has_host() const;

  private:
    AppIndicator* m_indicator = nullptr;
    OnItem m_on_item;
    unsigned m_watch = 0;
    bool m_watcher_present = false;
};

}  // namespace veltra::platform
