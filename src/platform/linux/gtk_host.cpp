/*
 * Runs the desktop program on GTK and WebKitGTK: one instance, its windows with their web views,
 * the tray and the traffic with the page. The order of calls is create, become_primary, run and,
 * where asked for, restart. Window work happens on the main thread, and GtkHost's methods bring it
 * there through a queue that an idle source drains. Page messages enter at handle_message and are
 * answered through a reply that may come later from another thread; events go the other way, from
 * the EventHub through ViewSink to deliver_event. Windows are found by label, because signals and
 * queued work can outlast them.
 */
#include "platform/linux/gtk_host.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/emulated/path_map.h"
#include "platform/linux/gtk_displays.h"
#include "platform/linux/gtk_file_chooser.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/instance_lock.h"
#include "platform/process_control.h"
#include "shell/app_config.h"
#include "shell/embedded_files.h"
#include "shell/main_thread_queue.h"
#include "shell/mini_monitor.h"
#include "shell/page_messages.h"
#include "shell/permissions.h"
#include "shell/shell_operations.h"
#include "sys/helper_launch.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using json::Json;

namespace {

auto logger() {
    return log::get("veltra_lib::shell::gtk");
}

// The name under which the page posts its messages. The signal detail in create_window spells the
// same word, so the two must change together.
constexpr std::string_view kHandlerName = "veltra";
// Names the PNG that prepare_icon writes and create_tray hands to the tray; both build the same
// path from it.
constexpr std::string_view kTrayIconName = "veltra-tray";
constexpr int kIconSize = 64;
constexpr const char* kNoTrayNotice =
    "No tray is available on this desktop, so Veltra was minimised instead of hidden.";

// Owned by Impl::windows. The window and view pointers are borrowed from GTK, and on_destroyed
// drops the entry when the window is destroyed, so an entry found by label has live pointers.
struct WindowState {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The last button press on the page, for a drag that the page starts on it.
    struct Press {
        bool down = false;
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        // The event's own timestamp, which the window manager wants when a move begins.
        guint32 time = 0;
    } press;
};

shell::CommandReply ok(Json body = nullptr) {
    return {true, std::move(body)};
}

shell::CommandReply refused(std::string text) {
    return {false, Json(std::move(text))};
}

Json size_json(int width, int height) {
    return {{"width", width}, {"height", height}};
}

Json position_json(int x, int y) {
    return {{"x", x}, {"y", y}};
}

}  // namespace

// Must be held by a shared_ptr, since ViewSink and the page's replies keep weak pointers to it.
// Queued work captures it raw instead, which is why the queue is closed before anything else is
// taken down.
struct GtkHost::Impl final : std::enable_shared_from_this<GtkHost::Impl> {
    // What a signal of one window's objects needs: the host and the window's label. The label
    // is looked up anew, since the window may be gone by the time a late signal arrives.
    struct Link {
        // Borrowed: a Link does not keep the host alive.
        Impl* impl;
        std::string label;
    };

    Impl(shell::CommandHandler& commands, std::shared_ptr<shell::EventHub> events, GtkHostOptions options)
        : commands(commands), events(std::move(events)), options(std::move(options)) {
        // One idle source runs what is queued, in the order given.
        queue.attach(
            {.wake =
                 [this] { idle_source = g_idle_add_full(G_PRIORITY_DEFAULT, &drain_queue, this, nullptr); },
             .cancel = [this] { g_source_remove(idle_source); }});
    }
    ~Impl();

    shell::CommandHandler& commands;
    std::shared_ptr<shell::EventHub> events;
    GtkHostOptions options;
    // Null until set_app; the methods that ask it for a status or a setting check first and go on
    // without it.
    shell::DesktopApp* app = nullptr;
    shell::MainThreadQueue queue;
    guint idle_source = 0;

    GtkApplication* gapp = nullptr;
    WebKitWebContext* context = nullptr;
    GdkPixbuf* icon = nullptr;
    // Main thread only, with one entry per label. The transparent std::less<> lets find() look up
    // a string_view without building a string.
    std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;
    // Written on the main thread by create_window and on_destroyed. It is atomic because
    // is_mini_monitor_open reads it directly, without a trip to the main thread.
    std::atomic<bool> mini_open{false};
    std::atomic<bool> restart{false};
    // Set in the destructor alone. Close requests then go through, and on_destroyed no longer
    // calls exit_loop for the last window.
    bool closing = false;
    // Keeps the notice about the missing tray to one per run, however often the main window is
    // closed.
    bool told_no_tray = false;
    fs::path runtime_folder;
    // True when the session bus name keeps a second instance out; otherwise `lock` does that job.
    bool unique_by_bus = false;
    // Held until restart() resets it or the host ends; letting go earlier would admit a second
    // instance.
    std::optional<InstanceLock> lock;
    std::unique_ptr<GtkTray> tray;
    // Kept so that run() can remove the same sink it added.
    std::shared_ptr<shell::EventSink> sink;
    std::unique_ptr<shell::HostOperations> operations;

    static gboolean drain_queue(gpointer self) {
        static_cast<Impl*>(self)->queue.drain();
        // Each wake adds a new source, so this one ends after a single drain.
        return G_SOURCE_REMOVE;
    }
    bool on_main() const { return queue.on_main(); }
    void run_on_main(std::function<void()> work) { queue.run_on_main(std::move(work)); }
    template <class T>
    std::optional<T> call_on_main(std::function<T()> work) {
        // Waits for the result. An empty optional means the work gave no answer, which the callers
        // below take as the host having stopped.
        return queue.call_on_main<T>(std::move(work));
    }

    WindowState* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // The receiver owns the Link: for signals free_link deletes it, for a delivered event
    // on_event_delivered does.
    Link* link(std::string_view label) { return new Link{this, std::string(label)}; }
    static void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }
    // Every connection gets a Link of its own, which GLib frees together with the handler, at the
    // latest when the object goes.
    template <class Callback>
    void connect(gpointer object, const char* signal, Callback callback, std::string_view label) {
        g_signal_connect_data(object, signal, G_CALLBACK(callback), link(label), free_link, GConnectFlags{});
    }

    // --- set-up -----------------------------------------------------------------------------
    void prepare_icon();
    WindowState* create_window(const shell::WindowConfig& config);

    // --- window work, main thread only ------------------------------------------------------
    void show_main();
    Result<> open_mini();
    void close_mini();
    void save_mini_position();
    void exit_loop();
    void refresh_tray_now();
    void notify(const std::string& title, const std::string& body);
    void on_tray_item(std::string_view id);
    bool on_close_request(const std::string& label);
    void on_destroyed(const std::string& label);

    // --- the page ---------------------------------------------------------------------------
    void handle_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
    shell::ReplyFn make_reply(JSCContext* js, WebKitScriptMessageReply* reply);
    // True when `reply` has been used. False means an unknown operation, with `reply` untouched so
    // that the caller can still answer.
    bool window_operation(WindowState& w, std::string_view op, shell::ReplyFn& reply);
    void stop_workers();
    void deliver_event(const std::string& window, const std::string& script);
};

namespace {

using Impl = GtkHost::Impl;

// --- signal handlers ----------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* link = static_cast<Impl::Link*>(data);
    link->impl->handle_message(link->label, value, reply);
    // TRUE tells WebKit that the message is handled and the reply may come later; make_reply keeps
    // the reply object alive until then.
    return TRUE;
}

// Keeps each view on the program's own pages. A navigation passes only if is_our_page accepts its
// address, while a new window is refused whatever its address is. Other kinds of decision, such as
// those about responses, are left to WebKit by returning FALSE.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && shell::is_our_page(uri))
        return FALSE;
    logger()->warn("refused {} of window `{}` to {}",
                   type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "navigation",
                   static_cast<Impl::Link*>(data)->label, uri ? uri : "");
    // The decision is settled here, and TRUE keeps WebKit's default handling from settling it
    // again.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED)
        logger()->info("page loaded in window `{}`", static_cast<Impl::Link*>(data)->label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    logger()->error("the page of window `{}` ended: {}", static_cast<Impl::Link*>(data)->label,
                    reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "its web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it was ended");
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* link = static_cast<Impl::Link*>(data);
    // A double click also sends GDK_2BUTTON_PRESS on top of its ordinary presses; only the
    // ordinary ones are recorded. The root coordinates are kept because that is what a window move
    // starts from.
    if (auto* w = link->impl->find(link->label); w && event->type == GDK_BUTTON_PRESS)
        w->press = {.down = true,
                    .button = event->button,
                    .x_root = static_cast<gint>(event->x_root),
                    .y_root = static_cast<gint>(event->y_root),
                    .time = event->time};
    // FALSE lets the view handle the press too; otherwise the page would see no clicks.
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* link = static_cast<Impl::Link*>(data);
    if (auto* w = link->impl->find(link->label))
        w->press.down = false;
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<Impl::Link*>(data);
    // TRUE stops GTK from destroying the window, FALSE lets it go on to the destroy signal and so
    // to on_destroyed.
    return link->impl->on_close_request(link->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* link = static_cast<Impl::Link*>(data);
    link->impl->on_destroyed(link->label);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    // A later launch: its arguments and folder are not used; it only brings the window forward.
    if (g_application_command_line_get_is_remote(command_line))
        static_cast<Impl*>(data)->show_main();
    // The later launch receives this as the result of its g_application_run in become_primary. For
    // the first instance's own start there is nothing to do, as its window already exists by then.
    return 0;
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
    // The request is always finished, here with an error, because a request left open would keep
    // the page waiting.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !shell::is_our_page(uri))
        return finish_with_error(request, "not found");
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path gets the root. What serve() cannot find or deliver ends as a failed
    // load with its message, not as an empty page.
    auto served = shell::EmbeddedFiles::builtin().serve(path ? path : "/");
    if (!served) {
        logger()->warn("could not serve {}: {}", uri, app_error_message(served.error()));
        return finish_with_error(request, app_error_message(served.error()));
    }
    // The stream gets its own copy of the bytes and frees it with g_free, since WebKit may read it
    // after `served` has gone out of scope.
    const auto size = static_cast<gssize>(served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(served->body.data(), served->body.size()), size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    // The type goes into the headers themselves: WebKit keeps only these once they are set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    // The response takes over `headers`, so they are not released here, unlike the response and
    // the stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the Link made in deliver_event, so it is freed on every path. Only its label is
    // used, as the host itself may have gone by the time the result arrives.
    std::unique_ptr<Impl::Link> link(static_cast<Impl::Link*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) {
        logger()->warn("an event did not reach the page of window `{}`: {}", link->label, error->message);
        g_error_free(error);
    }
}

// Carries events from any thread to the views. Its pointer to the host is weak, so a sink that is
// still registered somewhere neither keeps the host alive nor calls into a dead one.
class ViewSink final : public shell::EventSink {
  public:
    explicit ViewSink(std::weak_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    void deliver(std::string_view window, std::string_view event, const Json& payload) override {
        auto impl = m_impl.lock();
        if (!impl)
            return;
        // The page gets one object, such as {"event":"name","payload":true}. The script first
        // tests that window.__veltraEvent exists, so an event that comes before the page has set
        // it is dropped without a script error.
        Json message = Json::object();
        message["event"] = event;
        message["payload"] = payload;
        // Written out here, so a pool thread does that work instead of the main loop.
        std::string script =
            fmt::format("window.__veltraEvent && window.__veltraEvent({});", json::dump_compact(message));
        // The closure holds the raw pointer: the queue is a member of Impl, and a shared pointer
        // stored in it would keep its own owner alive. The two strings are owned by the closure,
        // as the caller's views may be gone when it runs.
        impl->run_on_main([raw = impl.get(), window = std::string(window), script = std::move(script)] {
            raw->deliver_event(window, script);
        });
    }

  private:
    std::weak_ptr<Impl> m_impl;
};

}  // namespace

// --- Impl: set-up ---------------------------------------------------------------------------

Impl::~Impl() {
    // First, because queued work points straight at this object and its windows. The workers are
    // stopped next, while the members they may use still exist.
    queue.close();
    stop_workers();
    closing = true;
    tray.reset();
    // Destroying a window runs on_destroyed, which erases from `windows`. The widgets are
    // therefore gathered first, so that no loop runs over a map that changes beneath it.
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows)
        open.push_back(GTK_WIDGET(w->window));
    for (auto* widget : open)
        gtk_widget_destroy(widget);
    windows.clear();
    g_clear_object(&icon);
    g_clear_object(&context);
    g_clear_object(&gapp);
}

// Draws the embedded SVG once and uses it twice: as the windows' default icon and as a PNG file
// for the tray. It needs runtime_folder to be set. Any failure is logged and costs only the icon;
// the program starts all the same.
void Impl::prepare_icon() {
    auto svg = shell::EmbeddedFiles::builtin().get("/logo.svg");
    if (!svg || !*svg) {
        logger()->warn("the page has no logo.svg; the windows and the tray have no icon");
        return;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (loader) {
        gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
        const auto* bytes = reinterpret_cast<const guchar*>((*svg)->data());
        // Closing finishes the decode, so the pixbuf is fetched only after it. The loader owns
        // that pixbuf, hence the extra reference before the loader is released.
        if (gdk_pixbuf_loader_write(loader, bytes, (*svg)->size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error))
            icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        else
            gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    // Also reached when the loader could not be made, for instance when gdk-pixbuf has no SVG
    // support; `error` may be null, so the text has a fallback.
    if (!icon) {
        logger()->warn("could not draw the program icon: {}", error ? error->message : "no image");
        g_clear_error(&error);
        return;
    }
    // Applies to windows that set no icon of their own, and create_window sets none.
    gtk_window_set_default_icon(icon);
    // AppIndicator takes its icon by name from a folder, not as pixels.
    const fs::path file = runtime_folder / fmt::format("{}.png", kTrayIconName);
    if (!gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr)) {
        logger()->warn("could not write the tray icon {}: {}", file.string(), error->message);
        g_clear_error(&error);
    }
}

// Builds a window around one web view, starts loading its page and enters it in `windows`. `gapp`
// and `context` must exist already. The label must not be in use, since the entry of an older
// window with that label would be replaced.
WindowState* Impl::create_window(const shell::WindowConfig& config) {
    auto state = std::make_unique<WindowState>();
    state->label = std::string(config.label);
    // Refers into the heap object, not into `state`, so it stays valid after the state has moved
    // into the map.
    const std::string& label = state->label;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    // Ties the window to the application, which counts its windows when it decides whether to keep
    // running.
    gtk_window_set_application(window, gapp);
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, static_cast<gint>(config.inner_size.width),
                                static_cast<gint>(config.inner_size.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (!config.resizable) {
        // Fixed by its hints: a window GTK may not resize takes its page's natural size instead.
        geometry.min_width = geometry.max_width = static_cast<gint>(config.inner_size.width);
        geometry.min_height = geometry.max_height = static_cast<gint>(config.inner_size.height);
        hints |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (config.min_inner_size) {
        geometry.min_width = static_cast<gint>(config.min_inner_size->width);
        geometry.min_height = static_cast<gint>(config.min_inner_size->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    // `resizable` is tested again because a fixed window has its maximum already: 300 x 200 gives
    // a minimum and a maximum of 300 x 200, and max_inner_size must not widen that.
    if (config.resizable && config.max_inner_size) {
        geometry.max_width = static_cast<gint>(config.max_inner_size->width);
        geometry.max_height = static_cast<gint>(config.max_inner_size->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    // The first only decides whether the window takes the focus when it appears; the second
    // whether it can take it at all.
    gtk_window_set_focus_on_map(window, config.focused);
    gtk_window_set_accept_focus(window, config.focusable);
    if (config.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    // The Windows backdrops have no counterpart here, so the window stays opaque and the page
    // draws its own background.

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a receiver.
    connect(content, "script-message-with-reply-received::veltra", on_script_message, label);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kHandlerName).c_str(), nullptr);
    // Before the page's own scripts, so the page knows its window from the start.
    const std::string label_script =
        fmt::format("window.__VELTRA_WINDOW__ = {};", json::dump_compact(Json(label)));
    // The label goes in as JSON, which quotes it: for the main window the script reads
    // window.__VELTRA_WINDOW__ = "main";. Only the top frame gets it.
    WebKitUserScript* script =
        webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Context and content manager can be given only while the view is constructed, hence
    // g_object_new. The context brings the program's scheme, the manager the message handler and
    // the label script.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view holds its own reference by now.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The handlers are in place before the load below, so the very first navigation already passes
    // on_decide_policy.
    connect(view, "decide-policy", on_decide_policy, label);
    connect(view, "load-changed", on_load_changed, label);
    connect(view, "web-process-terminated", on_web_process_terminated, label);
    connect(view, "button-press-event", on_button_press, label);
    connect(view, "button-release-event", on_button_release, label);
    connect(window, "delete-event", on_delete, label);
    connect(window, "destroy", on_destroy, label);

    // The window takes ownership of the view and destroys it along with itself.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Showing a window does not show its children, so the view is shown here, even for a window
    // that stays hidden for now.
    gtk_widget_show(GTK_WIDGET(view));
    state->window = window;
    state->view = view;
    const std::string uri = fmt::format("{}/{}", shell::kPageOrigin, config.page);
    webkit_web_view_load_uri(view, uri.c_str());
    // open_mini passes false here and shows the window itself once it has been placed.
    if (config.visible)
        gtk_widget_show(widget);

    WindowState* raw = state.get();
    windows[label] = std::move(state);
    if (label == "mini")
        mini_open = true;
    return raw;
}

// --- Impl: windows ------------------------------------------------------------------------

void Impl::show_main() {
    auto* w = find("main");
    if (!w)
        return;
    // The three calls cover a minimised, a hidden and a covered window in turn; present also asks
    // for the focus.
    gtk_window_deiconify(w->window);
    gtk_widget_show(GTK_WIDGET(w->window));
    gtk_window_present(w->window);
}

Result<> Impl::open_mini() {
    // Already open counts as success, and no second event goes out.
    if (find("mini"))
        return {};
    // The Windows 10 answer sets the mini window's shadow there; a window without a frame has
    // none here, so it changes nothing.
    shell::WindowConfig config = shell::kMiniWindow;
    // Created hidden, so it can be moved to its place before it is first seen and does not jump
    // across the screen.
    config.visible = false;
    WindowState* w = create_window(config);

    GdkDisplay* display = gdk_display_get_default();
    std::vector<shell::MonitorArea> monitors;
    std::optional<shell::MonitorArea> primary;
    auto area_of = [](GdkMonitor* monitor) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        const int s = gdk_monitor_get_scale_factor(monitor);
        return shell::MonitorArea{.x = g.x * s,
                                  .y = g.y * s,
                                  .width = g.width * s,
                                  .height = g.height * s,
                                  .scale = static_cast<double>(s)};
    };
    // Without a display the loop does not run and the list stays empty.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
        monitors.push_back(area_of(gdk_display_get_monitor(display, i)));
    // Falls back to the first monitor where GDK names no primary one, and stays empty when there
    // is no monitor at all.
    if (GdkMonitor* p = display ? gdk_display_get_primary_monitor(display) : nullptr)
        primary = area_of(p);
    else if (!monitors.empty())
        primary = monitors.front();
    // For example, a place of 3000, 200 at scale 2 is a move to 1500, 100. Without a place the
    // window manager chooses.
    if (auto place = shell::mini_window_place(app, monitors, primary)) {
        // GDK places windows in its own units: physical pixels divided by the scale.
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
        gtk_window_move(w->window, place->x / scale, place->y / scale);
    }
    gtk_widget_show(GTK_WIDGET(w->window));
    gtk_window_deiconify(w->window);
    events->emit(shell::kMiniEvent, true);
    return {};
}

// The reverse of the step in open_mini: a window GTK sees at 1500, 100 with scale 2 is kept as
// 3000, 200. With no mini window it does nothing, so it can be called on any way out.
void Impl::save_mini_position() {
    auto* w = find("mini");
    if (!w)
        return;
    gint x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
    shell::keep_mini_window_place(app, shell::Place{.x = x * scale, .y = y * scale});
}

void Impl::close_mini() {
    // Has to come before the destroy, since the position can be read only from a window that still
    // exists.
    save_mini_position();
    auto* w = find("mini");
    if (!w)
        return;
    // This runs on_destroyed before it returns, which erases the entry, so `w` must not be used
    // afterwards. The event goes out last, when the window is really gone.
    gtk_widget_destroy(GTK_WIDGET(w->window));
    events->emit(shell::kMiniEvent, false);
}

void Impl::exit_loop() {
    // Quitting ends the loop without asking the windows to close, so an open mini window would
    // otherwise lose its position.
    save_mini_position();
    if (gapp)
        g_application_quit(G_APPLICATION(gapp));
}

// Returns true when the window is to stay, hidden or minimised, and false when GTK may destroy it.
// Only the main window has this choice, and not once the host is being taken down.
bool Impl::on_close_request(const std::string& label) {
    if (label != "main" || closing)
        return false;
    if (app && app->minimize_to_tray()) {
        GtkWindow* main = find("main")->window;
        // A tray object alone is not enough: something on the desktop must be showing it, or the
        // hidden window would have no icon to bring it back.
        if (tray && tray->has_host()) {
            gtk_widget_hide(GTK_WIDGET(main));
            return true;
        }
        // Hidden with no icon to come back from, it could be reached only by starting Veltra again.
        gtk_window_iconify(main);
        if (!told_no_tray) {
            told_no_tray = true;
            logger()->info("no tray host on this desktop: the main window was minimised instead of hidden");
            notify("Veltra", kNoTrayNotice);
        }
        return true;
    }
    // The main window is really closing. A mini window left behind would keep `windows` from
    // becoming empty, and the program would run on without its main window.
    close_mini();
    return false;
}

void Impl::notify(const std::string& title, const std::string& body) {
    auto* application = G_APPLICATION(gapp);
    // GApplication sends its notifications over the session bus, so without a connection there is
    // no way to show one; the text is then dropped with a warning.
    if (!application || !g_application_get_dbus_connection(application)) {
        log::get("veltra_lib")->warn("notification failed: {}", "there is no session bus");
        return;
    }
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    // Sent without an id, so a later notification does not replace this one.
    g_application_send_notification(application, nullptr, notification);
    g_object_unref(notification);
}

void Impl::on_destroyed(const std::string& label) {
    // `label` belongs to the handler's Link and not to the entry erased here, so it can still be
    // read below.
    windows.erase(label);
    if (label == "mini")
        mini_open = false;
    // With no window left the application ends; a hidden main window still counts.
    if (windows.empty() && !closing)
        exit_loop();
}

// Rebuilds the whole menu and the tooltip from the app's present state, or from a default status
// before set_app. Without a tray it does nothing, so callers need not check.
void Impl::refresh_tray_now() {
    if (!tray)
        return;
    const shell::TrayStatus status = app ? app->tray_status() : shell::TrayStatus{};
    const auto items = shell::build_tray_menu(status);
    tray->set_menu(items);
    tray->set_tooltip(shell::tray_tooltip(status));
}

// The ids are those of the tray menu's items; one that is not listed here does nothing.
void Impl::on_tray_item(std::string_view id) {
    if (id == "open") {
        show_main();
    } else if (id == "mini") {
        // Window work belongs to the main loop here, so the toggle needs no thread of its own.
        if (find("mini")) {
            // The one menu item works as a toggle: an open mini window is closed, otherwise one is
            // opened. Here a failure to open can only be logged.
            close_mini();
        } else if (auto opened = open_mini(); !opened) {
            log::get("veltra_lib::tray")->warn("{}", opened.error().detail());
        }
    } else if (id == "keep_awake") {
        if (app)
            app->tray_toggle_keep_awake();
        // The click has moved the check mark itself; the menu shows the real state again.
        queue.post([this] { refresh_tray_now(); });
    } else if (id == "stop_gaming") {
        if (app)
            app->tray_stop_gaming();
    } else if (id == "quit") {
        exit_loop();
    }
}

// An empty `window` means every window, otherwise only the one with that label; an unknown label
// reaches none. The scripts run in the pages later, and on_event_delivered takes the outcome of
// each along with its Link.
void Impl::deliver_event(const std::string& window, const std::string& script) {
    for (auto& [label, w] : windows)
        if (window.empty() || label == window)
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, on_event_delivered, link(label));
}

// --- Impl: the page -----------------------------------------------------------------------

shell::ReplyFn Impl::make_reply(JSCContext* js, WebKitScriptMessageReply* reply) {
    // What a late answer needs: the page's script context to build the value in, and the reply to
    // send it through.
    struct Target {
        JSCContext* js;
        WebKitScriptMessageReply* reply;
    };
    // WebKit's references last only for the signal. These two keep both objects usable until the
    // answer is sent or dropped.
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    // Released on the main loop, whichever thread drops the last copy.
    std::shared_ptr<Target> target(new Target{js, reply}, [weak = weak_from_this()](Target* t) {
        // The pair must be released on the main thread. A worker that drops the last copy
        // therefore posts this, while on the main thread it runs at once.
        auto release = [t] {
            g_object_unref(t->js);
            webkit_script_message_reply_unref(t->reply);
            delete t;
        };
        auto self = weak.lock();
        if (self && !self->on_main())
            self->queue.post(release);
        else if (self)
            release();
    });
    // The returned function may be called from any thread. It holds the host weakly, so an answer
    // that comes after the host has gone is dropped.
    return shell::reply_once([weak = weak_from_this(), target](shell::CommandReply answer) {
        auto self = weak.lock();
        if (!self)
            return;
        // The text is made on the answering thread; only the steps that touch JavaScript objects
        // go to the main thread.
        std::string text = shell::reply_message_text(std::move(answer));
        // Holding `target` keeps the context and the reply alive until this has run.
        self->run_on_main([target, text = std::move(text)] {
            JSCValue* value = jsc_value_new_from_json(target->js, text.c_str());
            webkit_script_message_reply_return_value(target->reply, value);
            g_object_unref(value);
        });
    });
}

void Impl::handle_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made before the checks, so a refusal reaches the page the same way as a result and its
    // promise does not stay open.
    auto answer = make_reply(jsc_value_get_context(value), reply);
    auto* w = find(label);
    // The address is read anew for each message, so what counts is the page the view shows now and
    // not the one it was opened with.
    const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!uri || !shell::is_our_page(uri)) {
        logger()->warn("refused a message to window `{}` from {}", label, uri ? uri : "no page");
        return answer(refused("this page may not call Veltra"));
    }
    gchar* text = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, gives no text and is passed on as null.
    const std::string message = text ? text : "null";
    g_free(text);
    shell::route_page_message(label, message, commands, *operations, std::move(answer));
}

bool Impl::window_operation(WindowState& w, std::string_view op, shell::ReplyFn& reply) {
    GtkWindow* window = w.window;
    // Null until the window has been realised; is_minimized below then answers false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    if (op == "minimize") {
        gtk_window_iconify(window);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    } else if (op == "close") {
        // The same way as the window manager's close, so minimise-to-tray applies.
        gtk_window_close(window);
    } else if (op == "hide") {
        gtk_widget_hide(GTK_WIDGET(window));
    } else if (op == "show") {
        gtk_widget_show(GTK_WIDGET(window));
    } else if (op == "set_focus") {
        gtk_window_present(window);
    } else if (op == "start_dragging") {
        // A move can start only from a real press: GTK passes its button, position and time on to
        // the window manager. Without one the page gets a refusal.
        if (!w.press.down) {
            reply(refused("no mouse button is held on the window"));
            return true;
        }
        gtk_window_begin_move_drag(window, static_cast<gint>(w.press.button), w.press.x_root, w.press.y_root,
                                   w.press.time);
        // The window manager takes over the pointer, so the release may not reach the view.
        // Clearing the flag lets one press start one drag only.
        w.press.down = false;
    } else if (op == "is_maximized") {
        // The comma sends the reply first and then returns true. The queries end this way, so they
        // do not reach the plain ok() at the end.
        return reply(ok(static_cast<bool>(gtk_window_is_maximized(window)))), true;
    } else if (op == "is_minimized") {
        const bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
        return reply(ok(iconified)), true;
    } else if (op == "is_visible") {
        return reply(ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))))), true;
    } else if (op == "is_focused") {
        return reply(ok(static_cast<bool>(gtk_window_is_active(window)))), true;
    } else if (op == "title") {
        const char* title = gtk_window_get_title(window);
        return reply(ok(std::string(title ? title : ""))), true;
    } else if (op == "scale_factor") {
        return reply(ok(scale)), true;
    } else if (op == "inner_size" || op == "outer_size") {
        gint width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        // Given to the page in physical pixels: 800 x 600 at scale 2 is reported as 1600 x 1200.
        return reply(ok(size_json(width * scale, height * scale))), true;
    } else if (op == "inner_position" || op == "outer_position") {
        gint x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return reply(ok(position_json(x * scale, y * scale))), true;
    } else {
        return false;
    }
    // Reached by the operations that act and have nothing to report; their answer is a success
    // with a null body.
    reply(ok());
    return true;
}

void Impl::stop_workers() {
    // Called at the end of run() and again from the destructor; `operations` is null until create
    // has filled it.
    if (operations)
        operations->stop();
}

// --- GtkHost ------------------------------------------------------------------------------

std::unique_ptr<GtkHost> GtkHost::create(shell::CommandHandler& commands,
                                         std::shared_ptr<shell::EventHub> events, GtkHostOptions options) {
    // Without a display GTK cannot start, and the caller gets null instead of a host.
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    auto impl = std::make_shared<Impl>(commands, std::move(events), std::move(options));

    impl->runtime_folder = fs::path(g_get_user_runtime_dir()) / "veltra";
    // Open to this user only, as it holds the tray icon and the lock file. A folder left by an
    // earlier run is fine, and other failures are only logged.
    if (::mkdir(impl->runtime_folder.c_str(), 0700) != 0 && errno != EEXIST)
        logger()->warn("could not create the runtime folder {}: {}", impl->runtime_folder.string(),
                       std::generic_category().message(errno));

    // Nothing of the page is kept on disk: no cache, no storage between runs.
    impl->context = webkit_web_context_new_ephemeral();
    // Must be done before a view loads anything, since every page address uses this scheme.
    webkit_web_context_register_uri_scheme(impl->context, "veltra", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    // Module scripts load with CORS, which a custom scheme must be allowed to answer.
    webkit_security_manager_register_uri_scheme_as_secure(security, "veltra");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "veltra");

    auto updater = shell::make_builtin_updater(sys::own_executable().value_or(fs::path()));
    // Signals and replies reach the host on its main thread, so the hooks may touch windows.
    impl->operations = std::make_unique<shell::HostOperations>(
        std::move(updater), impl->events,
        shell::HostOperationHooks{
            .window =
                [raw = impl.get()](std::string_view window, std::string_view op, shell::ReplyFn& reply) {
                    // An unknown window gives false, just as an unknown operation does, and leaves
                    // `reply` unused.
                    auto* w = raw->find(window);
                    return w && raw->window_operation(*w, op, reply);
                },
            .restart =
                [raw = impl.get()] {
                    // The flag is set before the loop ends, so whoever called run() finds it
                    // through restart_requested().
                    raw->restart = true;
                    raw->exit_loop();
                },
            .open_dialog =
                [raw = impl.get()](std::string_view window, const shell::OpenDialog& dialog,
                                   shell::DialogDone done) {
                    // The dialog also works without a parent, should the window be gone already.
                    auto* w = raw->find(window);
                    open_file_chooser(w ? w->window : nullptr, dialog, std::move(done));
                },
            .shown_path = emulated::windows_form_on_default_machine,
        });
    return std::unique_ptr<GtkHost>(new GtkHost(std::move(impl)));
}

GtkHost::~GtkHost() = default;

void GtkHost::set_app(shell::DesktopApp& app) {
    // Only the address is kept, so the app must live as long as the host may call it.
    m_impl->app = &app;
}

// Settles whether this process is the first instance. True means that it is and its main window
// exists, so run() may follow; false means that another one is running and this start should end;
// an error means that GTK's application could not be registered. The session bus name is tried
// first, the lock file only where the bus gives no such guarantee.
Result<bool> GtkHost::become_primary(const std::vector<std::string>& args) {
    Impl& i = *m_impl;
    const std::string id = i.options.application_id;
    auto make_app = [&](GApplicationFlags flags) {
        i.gapp = gtk_application_new(id.c_str(), flags);
        g_signal_connect(i.gapp, "command-line", G_CALLBACK(on_command_line), &i);
    };
    // This flag sends a later launch's command line to the first instance, where on_command_line
    // raises the window.
    make_app(G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* error = nullptr;
    // Registers now instead of leaving it to g_application_run, because the answer decides which
    // way this process goes on.
    i.unique_by_bus = g_application_register(G_APPLICATION(i.gapp), nullptr, &error);
    if (!i.unique_by_bus) {
        logger()->warn("the session bus did not take the program's name: {}", error ? error->message : "");
        g_clear_error(&error);
        // The failed application is dropped and a second one made, which does not try to be unique
        // and so can register without the name.
        g_clear_object(&i.gapp);
        make_app(
            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
        if (!g_application_register(G_APPLICATION(i.gapp), nullptr, &error)) {
            std::string why = error ? error->message : "unknown error";
            g_clear_error(&error);
            return fail(AppError::other(fmt::format("could not start the desktop application: {}", why)));
        }
    }

    if (g_application_get_is_remote(G_APPLICATION(i.gapp))) {
        // Hands this launch's arguments and working folder to the first instance, which
        // answers once it has brought its window forward.
        std::vector<std::string> argv_text{"veltra"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        // The pointers lead into argv_text, which must not change from here until the run is over.
        // The closing null is not counted in the argument count.
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // In a remote instance this does not start a main loop of its own; it returns with the
        // first instance's exit code.
        const int status =
            g_application_run(G_APPLICATION(i.gapp), static_cast<int>(argv_text.size()), argv.data());
        logger()->info("Veltra is already running; its window was brought forward");
        if (status != 0)
            logger()->warn("the running instance answered with code {}", status);
        return false;
    }
    // Registering also succeeds where there is no session bus at all, but then nothing guards the
    // name. So the connection is checked as well, and the lock file steps in for both cases.
    if (!i.unique_by_bus || !g_application_get_dbus_connection(G_APPLICATION(i.gapp))) {
        i.unique_by_bus = false;
        auto lock = TRY(InstanceLock::acquire(i.runtime_folder / fmt::format("{}.lock", id)));
        // An empty result means that another process holds the lock; a failure to try has already
        // been returned by TRY.
        if (!lock) {
            std::cout << "Veltra is already running." << std::endl;
            logger()->info("Veltra is already running (its lock file is held); this start ends");
            return false;
        }
        i.lock = std::move(*lock);
    }

    // Hidden windows and the tray keep the application running.
    g_application_hold(G_APPLICATION(i.gapp));
    // Before the window, so that it starts out with the default icon.
    i.prepare_icon();
    i.create_window(shell::kMainWindow);
    return true;
}

void GtkHost::run() {
    Impl& i = *m_impl;
    // Added only now, just before the loop that delivers the events starts.
    i.sink = std::make_shared<ViewSink>(m_impl);
    i.events->add_sink(i.sink);
    // Blocks until exit_loop quits the application, which ends it in spite of the hold taken in
    // become_primary.
    g_application_run(G_APPLICATION(i.gapp), 0, nullptr);
    // From here nothing drains the queue any more. Events are cut off first, then the queue is
    // closed, and only then are the workers stopped, as one of them may be waiting for an answer
    // from this thread.
    i.events->remove_sink(i.sink);
    i.queue.close();
    i.stop_workers();
}

bool GtkHost::restart_requested() const {
    return m_impl->restart;
}

// Meant for the time after run() has returned. It gives up both guards against a second instance
// and then starts the program again with `args`.
Result<> GtkHost::restart(const std::vector<std::string>& args) {
    Impl& i = *m_impl;
    // The new process must find the name and the lock free, or it would take itself for a
    // second launch.
    if (GDBusConnection* bus = i.gapp ? g_application_get_dbus_connection(G_APPLICATION(i.gapp)) : nullptr) {
        GError* error = nullptr;
        // Synchronous, so the bus has dealt with the name before the new process starts. A failure
        // is logged and the restart goes on.
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", i.options.application_id.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (released)
            g_variant_unref(released);
        if (error) {
            logger()->warn("could not release the program's name before the restart: {}", error->message);
            g_error_free(error);
        }
    }
    i.lock.reset();
    logger()->info("restarting Veltra");
    return platform::restart_self(args);
}

void GtkHost::show_main_window() {
    m_impl->run_on_main([i = m_impl.get()] { i->show_main(); });
}

void GtkHost::disable_main_window_shadow() {
    // A window without a frame casts no shadow of its own on this desktop.
}

void GtkHost::apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) {
    // Theme and backdrop are captured by value, since the work may run after this call has
    // returned.
    m_impl->run_on_main([i = m_impl.get(), theme, backdrop] {
        if (!i->find("main"))
            return;
        auto warn = log::get("veltra_lib");
        // The setting belongs to the whole application, so the mini window follows it as well.
        if (GtkSettings* settings = gtk_settings_get_default()) {
            // System: the desktop's own preference again, which then also follows its changes.
            if (theme == persistence::Theme::System)
                gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
            else
                g_object_set(settings, "gtk-application-prefer-dark-theme", theme == persistence::Theme::Dark,
                             nullptr);
        } else {
            warn->warn("could not set window theme: {}", "GTK has no settings for this screen");
        }
        if (backdrop != persistence::Backdrop::Solid)
            logger()->info(
                "window backdrop {}: this desktop has no such effect; the page draws its background",
                json::enum_name(backdrop));
    });
}

// Waits for the main thread, so the tray exists when this returns without an error. It belongs
// after become_primary, where prepare_icon writes the PNG that the tray is given here.
Result<> GtkHost::create_tray(std::string_view id, std::string_view tooltip) {
    auto created =
        m_impl->call_on_main<bool>([i = m_impl.get(), id = std::string(id), tooltip = std::string(tooltip)] {
            i->tray = std::make_unique<GtkTray>(id, i->runtime_folder / fmt::format("{}.png", kTrayIconName),
                                                [i](std::string_view item) { i->on_tray_item(item); });
            // Fills the menu as refresh_tray_now does, but the tooltip is the caller's until the
            // next refresh.
            const shell::TrayStatus status = i->app ? i->app->tray_status() : shell::TrayStatus{};
            const auto items = shell::build_tray_menu(status);
            i->tray->set_menu(items);
            i->tray->set_tooltip(tooltip);
            return true;
        });
    if (!created)
        return fail(AppError::other("the window host has stopped"));
    return {};
}

void GtkHost::set_tray_tooltip(std::string_view tooltip) {
    m_impl->run_on_main([i = m_impl.get(), tooltip = std::string(tooltip)] {
        if (i->tray)
            i->tray->set_tooltip(tooltip);
    });
}

void GtkHost::refresh_tray() {
    // Always later, never inside a menu item's own handler: the menu is replaced whole.
    m_impl->queue.post([i = m_impl.get()] { i->refresh_tray_now(); });
}

void GtkHost::show_notification(std::string_view title, std::string_view body) {
    m_impl->run_on_main(
        [i = m_impl.get(), title = std::string(title), body = std::string(body)] { i->notify(title, body); });
}

bool GtkHost::is_mini_monitor_open() {
    return m_impl->mini_open;
}

Result<> GtkHost::open_mini_monitor() {
    // Two results in one: the outer is empty when the main thread gave no answer, the inner is
    // what open_mini itself returned.
    auto opened = m_impl->call_on_main<Result<>>([i = m_impl.get()] { return i->open_mini(); });
    if (!opened)
        return fail(AppError::other("could not open the mini monitor: the window host has stopped"));
    return *opened;
}

void GtkHost::close_mini_monitor() {
    // The bool is there only because call_on_main must return something. It is ignored: with the
    // host stopped there is no window left to close.
    m_impl->call_on_main<bool>([i = m_impl.get()] {
        i->close_mini();
        return true;
    });
}

std::vector<sys::DisplayFacts> GtkHost::list_displays() {
    // GDK may be asked only on the main thread; a stopped host gives an empty list.
    return m_impl->call_on_main<std::vector<sys::DisplayFacts>>(gdk_displays)
        .value_or(std::vector<sys::DisplayFacts>{});
}

void GtkHost::post(std::function<void()> work) {
    m_impl->queue.post(std::move(work));
}

void GtkHost::request_exit() {
    m_impl->run_on_main([i = m_impl.get()] { i->exit_loop(); });
}

}  // namespace veltra::platform
