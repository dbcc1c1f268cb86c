#include "platform/linux/gtk_tray.h"

#include <gtk/gtk.h>
// AppIndicator's own headers mark parts of GTK 3 deprecated; that is not ours to fix.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#include <libayatana-appindicator/app-indicator.h>
G_GNUC_END_IGNORE_DEPRECATIONS

#include <string>

#include <fmt/format.h>

// Last: Xlib defines macros such as None and Status.
#include <gdk/gdkx.h>

namespace veltra::platform {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The XEmbed tray of the screen, where AppIndicator's fallback status icon appears.
bool x11_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != 0;
}

struct ItemLink {
    GtkTray::OnItem* on_item;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* link = static_cast<ItemLink*>(data);
    (*link->on_item)(link->id);
}

void free_link(gpointer data, GClosure*) {
    delete static_cast<ItemLink*>(data);
}

}  // namespace

GtkTray::GtkTray(std::string_view id, const std::filesystem::path& icon, OnItem on_item)
    : m_on_item(std::move(on_item)) {
    const std::string id_text(id), icon_file = icon.string();
    // By file rather than by name in an icon folder: the fallback status icon, used where no
    // tray host is on the bus, reads past the folder list when one is given.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_indicator =
        app_indicator_new(id_text.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    m_watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<GtkTray*>(self)->m_watcher_present = true;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<GtkTray*>(self)->m_watcher_present = false;
        },
        this, nullptr);
}

GtkTray::~GtkTray() {
    if (m_watch != 0)
        g_bus_unwatch_name(m_watch);
    if (m_indicator) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(m_indicator);
    }
}

void GtkTray::set_menu(std::span<const shell::TrayItem> items) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        const std::string text(item.text);
        switch (item.kind) {
            case shell::TrayItemKind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case shell::TrayItemKind::Check:
                widget = gtk_check_menu_item_new_with_label(text.c_str());
                // Before the handler is connected: setting the mark must not count as a click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
                break;
            case shell::TrayItemKind::Item:
                widget = gtk_menu_item_new_with_label(text.c_str());
                break;
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        if (item.kind != shell::TrayItemKind::Separator)
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                                  new ItemLink{&m_on_item, std::string(item.id)}, free_link, GConnectFlags{});
        if (item.id == "open")
            open_item = widget;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Let go of the old menu's item first, or the indicator follows it while that menu goes.
    app_indicator_set_secondary_activate_target(m_indicator, nullptr);
    app_indicator_set_menu(m_indicator, GTK_MENU(menu));
    // Indicators give no left click of their own; the middle click opens the main window.
    if (open_item)
        app_indicator_set_secondary_activate_target(m_indicator, open_item);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkTray::set_tooltip(std::string_view tooltip) {
    const std::string text(tooltip);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    app_indicator_set_title(m_indicator, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

bool GtkTray::has_host() const {
    return m_watcher_present || x11_tray_present();
}

}  // namespace veltra::platform
