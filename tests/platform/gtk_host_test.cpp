// The real executable in its desktop window host, on a virtual display with a session bus of
// its own (tests/desktop/run_desktop_tests.sh, the ctest entry `desktop_window`). The windows
// are read and closed through X11, the tray through its StatusNotifierItem and menu on the bus,
// as a desktop would.

#if VELTRA_DESKTOP

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/emulated/emulated_machine.h"
#include "support/temp_dir.h"

// Last: Xlib defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

// Starts the built program as a child process and checks it from outside: its log file for
// messages, an Xlib connection for its windows and the session bus for its tray menu. The program
// runs on its own schedule, so a change is polled for with a time limit and not expected at once.
// Where a test needs a tray watcher or a notification server, it puts that on the bus before the
// launch, so the program meets it at start. The launches of one test share the fixture's temporary
// folders, which is how a second start can meet the first and how saved files can be written or
// read by the test.
extern char** environ;

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper limit and not a delay: the wait ends as soon as the log has the line or the process is
// gone.
constexpr auto kPageTimeout = 120s;  // a cold WebKit start under the sanitizers

// Tests the condition first and the clock second, so a condition that already holds costs no
// sleep. With the 100 ms pause, a limit of 10 s allows about 100 tries; a slow condition gets
// fewer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// One start of the program with its own world; its output goes to a file.
class Launch {
  public:
    Launch(const fs::path& log, std::vector<std::string> env_overrides) : m_log(log) {
        // The page checks for updates at start: point it at a loopback port where nothing
        // listens, so no test asks the release server.
        env_overrides.insert(env_overrides.begin(),
                             {"VELTRA_TEST_MODE=1", "VELTRA_TEST_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json"});
        // Inherited entries that an override names are left out, because with the same name twice
        // it would be up to the child's lookup which one counts.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            // The name keeps its `=`, so `DISPLAY=` can't match an override called `DISPLAY_X=`.
            // For an entry without `=`, `npos + 1` wraps to 0, the name is empty, every override
            // starts with it and the entry is dropped.
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& o : env_overrides)
                replaced = replaced || std::string_view(o).starts_with(name);
            if (!replaced)
                env.emplace_back(entry);
        }
        env.insert(env.end(), env_overrides.begin(), env_overrides.end());
        // These pointers lead into the strings of `env`, so `env` must not change between here and
        // the spawn. The list has to end in a null pointer.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the order they are added: stdout must be the log before stderr
        // is made a copy of it. Both then share one file position, and with O_APPEND a launch that
        // reuses a log name adds to the earlier text.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string exe = VELTRA_EXE;
        char* argv[] = {exe.data(), nullptr};
        // `posix_spawn` returns its error instead of setting `errno`. A pid of -1 is what
        // `started` and the destructor recognise as no process.
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a child that a failed test left running. Once `m_status` is set the child has been
    // reaped and its pid may belong to another process, so no signal is sent then. The wait after
    // SIGKILL leaves no zombie behind.
    ~Launch() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same child a second time.
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool started() const { return m_pid > 0; }
    // Reads the whole log anew on each call, so the text grows while the child runs. A log that
    // can't be opened gives an empty string.
    std::string output() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The wait also ends when the process does, so a crash at start doesn't use up the whole time
    // limit. The second search decides the result: it turns an exit without the text into false
    // and still finds text written just before the exit.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
        return eventually([&] { return output().find(text) != std::string::npos || !alive(); }, timeout) &&
               output().find(text) != std::string::npos;
    }
    // Also reaps the child. The system reports an exit to `waitpid` once, so the status is kept
    // and later calls answer from it.
    bool alive() {
        if (m_status)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }
    // The exit code, or none when it is still running after `timeout` (or died of a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (!eventually([&] { return !alive(); }, timeout))
            return std::nullopt;
        // An exit with code 3 gives 3, while a death by SIGKILL gives none. A test that expects 0
        // therefore fails on a signal and on a timeout as well.
        return WIFEXITED(*m_status) ? std::optional<int>(WEXITSTATUS(*m_status)) : std::nullopt;
    }
    // Only sends the signal; `wait_exit` is what waits for the end and collects the code.
    void terminate() { ::kill(m_pid, SIGTERM); }

  private:
    fs::path m_log;
    pid_t m_pid = -1;
    // The raw status from `waitpid`, to be read with the W macros. Empty as long as `alive` hasn't
    // seen the child end.
    std::optional<int> m_status;
};

// The windows as a window manager sees them.
class X11 {
  public:
    // Runs when the fixture is built, before `SetUp` can skip the test, so a display that doesn't
    // open is kept as null here and left for `open` to report.
    X11() : m_display(XOpenDisplay(nullptr)) {
        // A window may go away between listing it and reading it; Xlib's default handler
        // would end the test for that. The failed call answers no value instead.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X11() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The top-level window with exactly this title.
    std::optional<Window> find(std::string_view title) {
        // Waits until the server has handled what was sent so far. False keeps the events already
        // queued, which `minimise_requests` still has to count.
        XSync(m_display, False);
        // The search covers the direct children of the root. With no window manager to put frames
        // around them, the program's top-level windows are found there.
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return found;
        // The program's windows only, not the tray's fallback status icon of the same title.
        for (unsigned i = 0; i < count && !found; ++i)
            if (name_of(children[i]) == title && instance_of(children[i]) == "veltra")
                found = children[i];
        if (children)
            XFree(children);
        return found;
    }
    // IsViewable means that the window and all its ancestors are mapped. A window that is gone, or
    // goes between the two calls, counts as not viewable.
    bool viewable(std::string_view title) {
        auto w = find(title);
        XWindowAttributes attributes{};
        return w && XGetWindowAttributes(m_display, *w, &attributes) && attributes.map_state == IsViewable;
    }
    Geometry geometry(Window w) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, w, &attributes);
        Window child = 0;
        Geometry g{.width = attributes.width, .height = attributes.height};
        // The position in the attributes is relative to the parent window, so the window's own
        // point (0, 0) is translated to root coordinates instead.
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &g.x, &g.y, &child);
        return g;
    }
    std::optional<std::pair<int, int>> min_size(Window w) {
        XSizeHints hints{};
        long supplied = 0;
        // A window can have size hints without a minimum; the flag tells whether `min_width` and
        // `min_height` were filled in.
        if (!XGetWMNormalHints(m_display, w, &hints, &supplied) || !(hints.flags & PMinSize))
            return std::nullopt;
        return std::pair{hints.min_width, hints.min_height};
    }
    // From now on the requests that clients send the window manager reach this connection too.
    void watch_root() {
        // Requests to a window manager are sent as events to the root window, and this mask lets
        // any number of clients listen there. The sync puts it in force before the caller goes on,
        // so a program launched next can't send a request too early to be seen.
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    // How many times a client asked to minimise `w` since `watch_root` (no window manager
    // runs here, so the request itself is what shows).
    int minimise_requests(Window w) {
        // Reading an event takes it off the queue, so the total lives in a member and not in a
        // local. After one close the answer is 1; after the next, one new event is read and the
        // answer is 2. Events that don't match are dropped.
        const Atom change_state = XInternAtom(m_display, "WM_CHANGE_STATE", False);
        // Brings in events the server has already sent, so that the loop below sees them.
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event{};
            XNextEvent(m_display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == change_state &&
                event.xclient.window == w && event.xclient.data.l[0] == IconicState)
                ++m_minimise_requests;
        }
        return m_minimise_requests;
    }
    // An X11 tray as a panel has one: the owner of the screen's tray selection.
    void take_tray_selection() {
        // A selection needs a window as its owner. This one is never mapped, and it goes away with
        // the selection when the connection closes.
        Window owner = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False), owner,
                           CurrentTime);
        XSync(m_display, False);
    }
    // What a window manager sends when the user closes the window.
    void close(Window w) {
        // Asks the program to close the window and leaves the decision to it, so the window may be
        // hidden, minimised or destroyed. The event mask is empty, which makes the server deliver
        // the event to the client that created the window.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &event);
        // Nothing is read back, so pushing the request out is enough; callers poll for the effect.
        XFlush(m_display);
    }

  private:
    // The instance is the first of the two WM_CLASS strings. Xlib allocates both, so both are
    // freed although only one is used. A window without the hint gives an empty string.
    std::string instance_of(Window w) {
        XClassHint hint{};
        std::string instance;
        if (XGetClassHint(m_display, w, &hint)) {
            instance = hint.res_name ? hint.res_name : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return instance;
    }
    // Reads the UTF-8 title that desktops use. A window without that property, or with another
    // type in it, gets an empty name and so matches no title searched for here. The length of 1024
    // counts 32-bit units, which makes 4096 bytes the longest title read.
    std::string name_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, rest = 0;
        unsigned char* data = nullptr;
        std::string name;
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                               utf8, &type, &format, &items, &rest, &data) == Success &&
            data) {
            name.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return name;
    }

    Display* m_display;
    int m_minimise_requests = 0;
};

// The tray item as a tray host sees it: its properties and its exported menu.
class Tray {
  public:
    static constexpr const char* kBusName = "com.veltra.desktop";
    static constexpr const char* kItemPath = "/org/ayatana/NotificationItem/veltra_tray";

    // Like the X11 connection, this is made before `SetUp` can skip. Without a bus the pointer is
    // null, and the lookups below then answer nothing.
    Tray() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
    ~Tray() {
        if (m_bus)
            g_object_unref(m_bus);
    }

    // Reads one property of the tray item. Plain strings and object paths are both taken, since
    // "Menu" is a path and "Id" and "Title" are strings. Another type, like a failed call, gives
    // none.
    std::optional<std::string> property(const char* name) {
        GVariant* reply = call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply)
            return std::nullopt;
        GVariant* value = nullptr;
        // The reply wraps the value in a variant inside a tuple; unpacking it gives a reference of
        // its own, released below along with the reply.
        g_variant_get(reply, "(v)", &value);
        std::optional<std::string> text;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    // The initial values are what a property left out of the menu's reply reads as. A toggle state
    // of -1 thus differs from both off (0) and on (1).
    struct Item {
        int id = 0;
        std::string label;
        std::string type;  // "separator" or empty
        bool enabled = true;
        std::string toggle_type;
        int toggle_state = -1;
    };
    std::vector<Item> items() {
        std::vector<Item> out;
        auto menu = property("Menu");
        if (!menu)
            return out;
        // Asks for the layout from the root item 0, at every depth (-1) and with an empty name
        // list, which means all properties.
        GVariant* reply = call(menu->c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply)
            return out;
        // The reply is a revision followed by the root item, and an item is its id, its properties
        // and its children. Child 1 of the reply is thus the root, and child 2 of the root is the
        // list wanted here.
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child item comes boxed in a variant, so there are two references to release per
            // round.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Item item;
            GVariant* properties = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
            // `&s` lends a pointer into `properties`, so the text is copied into `item` before
            // that is released. A failed lookup leaves its variable as it was.
            const char* text = nullptr;
            gboolean enabled = TRUE;
            gint32 state = -1;
            if (g_variant_lookup(properties, "label", "&s", &text))
                item.label = text;
            if (g_variant_lookup(properties, "type", "&s", &text))
                item.type = text;
            if (g_variant_lookup(properties, "toggle-type", "&s", &text))
                item.toggle_type = text;
            if (g_variant_lookup(properties, "enabled", "b", &enabled))
                item.enabled = enabled;
            if (g_variant_lookup(properties, "toggle-state", "i", &state))
                item.toggle_state = state;
            out.push_back(item);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return out;
    }
    // Fetches the menu again on each call, so it shows the present state. The first match wins,
    // and a separator has an empty label.
    std::optional<Item> item(std::string_view label) {
        for (auto& i : items())
            if (i.label == label)
                return i;
        return std::nullopt;
    }
    // A click on the item, as a tray host forwards it.
    bool click(std::string_view label) {
        // The id is looked up right before the click and not remembered, because the program
        // rebuilds its menu while it runs.
        auto target = item(label);
        auto menu = property("Menu");
        if (!target || !menu)
            return false;
        GVariant* reply = call(menu->c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", target->id, "clicked", g_variant_new_int32(0), 0u));
        if (reply)
            g_variant_unref(reply);
        // True means that the program answered the call. What the click sets off may come later,
        // so the tests poll for it.
        return reply != nullptr;
    }

  private:
    // Takes over `args` and returns a reply that the caller must release, or null on an error or
    // after 5 s without an answer.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        if (!m_bus) {
            // The arguments arrive as a floating reference, which the D-Bus call would have
            // consumed. Without a bus they are sunk and released here so they don't leak.
            g_variant_unref(g_variant_ref_sink(args));
            return nullptr;
        }
        return g_dbus_connection_call_sync(m_bus, kBusName, path, interface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    GDBusConnection* m_bus;
};

// A service of the test's own on the session bus: one name and one object, its calls
// answered on a thread of its own.
class BusService {
  public:
    using OnCall = std::function<GVariant*(std::string_view method, GVariant* parameters)>;
    using OnProperty = std::function<GVariant*(std::string_view name)>;

    BusService(const char* name, const char* path, const char* interface_xml, OnCall on_call,
               OnProperty on_property = {})
        : m_on_call(std::move(on_call)), m_on_property(std::move(on_property)) {
        // Carries the result of `start` back from the thread. The constructor waits for it, so
        // `owned` has its final answer as soon as the object exists.
        std::promise<bool> ready;
        auto owned = ready.get_future();
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([&, name, path, interface_xml] {
            // GDBus delivers the calls for an object to the context that was the thread's default
            // when the object was registered, so this has to come before `start`.
            g_main_context_push_thread_default(m_context);
            ready.set_value(start(name, path, interface_xml));
            g_main_loop_run(m_loop);
            // Reached once the destructor has stopped the loop. The object, the connection and the
            // context are given up on the thread that set them up, and closing the connection also
            // frees the bus name for the next test.
            if (m_object)
                g_dbus_connection_unregister_object(m_bus, m_object);
            if (m_bus) {
                g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
                g_object_unref(m_bus);
            }
            g_main_context_pop_thread_default(m_context);
        });
        m_owned = owned.get();
    }
    ~BusService() {
        // The thread uses the loop and the context until it ends, so it is joined before either is
        // released.
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // False when a step of `start` failed, for example because another service already holds the
    // name. Tests assert it first, since the program would otherwise talk to something else or to
    // nothing.
    bool owned() const { return m_owned; }

  private:
    bool start(const char* name, const char* path, const char* interface_xml) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address)
            return false;
        // A private connection instead of the shared one that `g_bus_get_sync` gives `Tray`, so
        // closing it in this class leaves the tray's calls working.
        m_bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!m_bus)
            return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        if (!node)
            return false;
        // These are C function pointers, so the lambdas capture nothing and get the service
        // through the user data, which is the `this` given at registration.
        static const GDBusInterfaceVTable vtable{
            .method_call =
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                    g_dbus_method_invocation_return_value(
                        invocation, static_cast<BusService*>(self)->m_on_call(method, parameters));
                },
            .get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer self) -> GVariant* {
                auto* service = static_cast<BusService*>(self);
                return service->m_on_property ? service->m_on_property(property) : nullptr;
            },
            .set_property = nullptr,
            .padding = {},
        };
        // The object is registered before the name is requested: whoever sees the name on the bus
        // finds the object behind it.
        m_object = g_dbus_connection_register_object(m_bus, path, node->interfaces[0], &vtable, this, nullptr,
                                                     nullptr);
        g_dbus_node_info_unref(node);
        // Owned before the program starts, so it finds the service at once.
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!reply)
            return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // A result of 1 means this connection now owns the name. As the request refuses to queue,
        // a name held elsewhere gives another number and the service reports that it isn't owned.
        return m_object != 0 && result == 1;
    }

    // Both callbacks run on the service's thread, so data they share with the test needs a lock,
    // as in `Notifications`.
    OnCall m_on_call;
    OnProperty m_on_property;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    guint m_object = 0;
    bool m_owned = false;
    std::thread m_thread;
};

// A tray host's watcher, as a panel with a tray puts on the bus.
class TrayWatcher {
  public:
    // Accepts registrations with an empty reply and keeps no record of them; `Tray` reaches the
    // item by the program's bus name. What matters to the program is that the name is taken and a
    // host is reported as registered.
    TrayWatcher()
        : m_service(
              "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
              R"(<node><interface name="org.kde.StatusNotifierWatcher">
                   <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
                   <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
                   <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
                   <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
                   <property name="ProtocolVersion" type="i" access="read"/>
                 </interface></node>)",
              [](std::string_view, GVariant*) { return g_variant_new("()"); },
              [](std::string_view name) -> GVariant* {
                  if (name == "IsStatusNotifierHostRegistered")
                      return g_variant_new_boolean(TRUE);
                  if (name == "ProtocolVersion")
                      return g_variant_new_int32(0);
                  // The remaining property is the list of registered items, answered as empty.
                  return g_variant_new_strv(nullptr, 0);
              }) {}
    bool owned() const { return m_service.owned(); }

  private:
    BusService m_service;
};

// A notification server that keeps what it was sent.
class Notifications {
  public:
    struct Shown {
        std::string summary;
        std::string body;
    };

    Notifications()
        : m_service(
              "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              R"(<node><interface name="org.freedesktop.Notifications">
                         <method name="Notify">
                           <arg type="s" direction="in"/><arg type="u" direction="in"/>
                           <arg type="s" direction="in"/><arg type="s" direction="in"/>
                           <arg type="s" direction="in"/><arg type="as" direction="in"/>
                           <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
                           <arg type="u" direction="out"/>
                         </method>
                         <method name="CloseNotification"><arg type="u" direction="in"/></method>
                         <method name="GetCapabilities"><arg type="as" direction="out"/></method>
                         <method name="GetServerInformation">
                           <arg type="s" direction="out"/><arg type="s" direction="out"/>
                           <arg type="s" direction="out"/><arg type="s" direction="out"/>
                         </method>
                       </interface></node>)",
              [this](std::string_view method, GVariant* parameters) { return answer(method, parameters); }) {}
    bool owned() const { return m_service.owned(); }
    // Returns a copy made under the lock, as the service's thread may add a notice at any time.
    std::vector<Shown> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

  private:
    // Runs on the service's thread. A method without a case of its own, such as CloseNotification,
    // gets an empty reply.
    GVariant* answer(std::string_view method, GVariant* parameters) {
        if (method == "Notify") {
            const char *summary = nullptr, *body = nullptr;
            // The arguments of Notify start with the application's name, the id to replace and the
            // icon, so the summary is number 3 and the body number 4. Both pointers are borrowed
            // from `parameters` and copied into the list.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            std::lock_guard lock(m_mutex);
            m_shown.push_back({summary, body});
            // The number of notices so far serves as the id: the first gets 1, and 0 is never
            // given out.
            return g_variant_new("(u)", static_cast<guint32>(m_shown.size()));
        }
        if (method == "GetCapabilities") {
            const char* capabilities[] = {"body", nullptr};
            return g_variant_new("(^as)", capabilities);
        }
        if (method == "GetServerInformation")
            return g_variant_new("(ssss)", "test", "veltra", "1", "1.2");
        return g_variant_new("()");
    }

    std::mutex m_mutex;
    std::vector<Shown> m_shown;
    // Declared last so that it is destroyed first: its destructor joins the thread before the
    // mutex and the list that the thread uses go away.
    BusService m_service;
};

// Gives each test its own folders, X11 connection and tray client. The programs a test launches
// are its local variables, so they are ended before the folders in `tmp` go.
class DesktopWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VELTRA_DESKTOP_SESSION") || !std::getenv("DISPLAY"))
            GTEST_SKIP()
                << "needs a display and a session bus of its own: run the ctest entry desktop_window";
        ASSERT_TRUE(x.open());
        fs::create_directories(tmp / "run");
        // The XDG rules ask for a runtime folder that nobody but its owner can enter.
        fs::permissions(tmp / "run", fs::perms::owner_all);
    }

    // Moves every folder the program is told about into `tmp`, so a run neither reads nor changes
    // the files of the user's own desktop. `extra` is for a single launch.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        std::vector<std::string> out{
            "VELTRA_MACHINE=" + (tmp / "machine").string(), "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp / "config").string(), "XDG_CACHE_HOME=" + (tmp / "cache").string(),
            "XDG_DATA_HOME=" + (tmp / "data").string(),
        };
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    // Where the program keeps its files on the emulated C drive. Tests put settings here before a
    // launch and read saved files from here, so the path has to match the one the program works
    // out.
    fs::path data_folder() const {
        return tmp / "machine" / "C" / "Users" / platform::emulated::linux_login_name() / "AppData" /
               "Local" / "com.veltra.desktop";
    }
    // Each name gets its own log. A launch that fails to start is recorded as a failure but still
    // returned, because a function with a result can't use ASSERT.
    std::unique_ptr<Launch> launch(std::string_view name, std::vector<std::string> extra = {}) {
        auto l = std::make_unique<Launch>(tmp / fmt::format("{}.log", name), env(std::move(extra)));
        EXPECT_TRUE(l->started());
        return l;
    }
    // Started, its page loaded and its main window on the screen.
    void wait_until_shown(Launch& l) {
        // The log line comes first since the page takes longest; the window then gets only 10 s. A
        // failed ASSERT here leaves this helper and not the test that called it.
        ASSERT_TRUE(l.wait_for_output("page loaded in window `main`", kPageTimeout)) << l.output();
        ASSERT_TRUE(eventually([&] { return x.viewable("Veltra"); }, 10s)) << l.output();
    }
    // Returns what the command printed on its standard output. The exit code is dropped, so a
    // failed command shows as empty or short text.
    static std::string command_output(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            ::pclose(pipe);
        }
        return out;
    }

    test::TempDir tmp;
    X11 x;
    Tray tray;
};

// Follows one run from start to quit in a fixed order: the later steps need the window that the
// earlier ones hid and the menu that they read.
TEST_F(DesktopWindowTest, MainWindowShowsThePageHidesToTheTrayAndQuitsFromIt) {
    TrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    auto app = launch("first");
    wait_until_shown(*app);

    // The configured window: 1280 x 820, centred on the 1920 x 1080 screen, no smaller than
    // 1000 x 680.
    auto main = x.find("Veltra");
    ASSERT_TRUE(main);
    const auto g = x.geometry(*main);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 820);
    // On this screen that is 320 from the left, and 130 from the top in the next line.
    EXPECT_EQ(g.x, (1920 - 1280) / 2);
    EXPECT_EQ(g.y, (1080 - 820) / 2);
    // The extra parentheses keep the macro from splitting the pair at its comma.
    EXPECT_EQ(x.min_size(*main), (std::pair{1000, 680}));

    // The page draws its content: text makes many colours, an empty view one or two. Two equal
    // screenshots in a row mean the page has settled (its first answers from the back end are in).
    if (command_output("command -v import").empty()) {
        ADD_FAILURE() << "import (imagemagick) is missing: no screenshot";
    } else {
        const char* shots = std::getenv("VELTRA_SCREENSHOT_DIR");
        const fs::path shot = fs::path(shots ? shots : tmp.path().c_str()) / "main-window.png";
        // Empty at first, so the first screenshot can't count as settled and at least two are
        // taken.
        std::string previous;
        int colours = 0;
        ASSERT_TRUE(eventually(
            [&] {
                command_output(fmt::format("import -window {} '{}' 2>/dev/null", *main, shot.string()));
                // `%k` prints the number of different colours. When a command fails there is no
                // text, `atoi` gives 0 and the try doesn't count.
                colours = std::atoi(
                    command_output(fmt::format("convert '{}' -format %k info: 2>/dev/null", shot.string()))
                        .c_str());
                std::string current = fs::exists(shot) ? test::read_text(shot) : "";
                const bool settled = colours > 50 && current == previous;
                previous = std::move(current);
                // Together with the 100 ms pause in `eventually`, this puts at least half a second
                // between two screenshots.
                std::this_thread::sleep_for(400ms);
                return settled;
            },
            30s))
            << "the window shows " << colours << " colours; screenshot at " << shot;
    }

    // The tray item and its menu.
    EXPECT_EQ(tray.property("Id"), "veltra-tray");
    // "Veltra" until the monitor's first tick, then its figures.
    const std::string title = tray.property("Title").value_or("");
    EXPECT_TRUE(title == "Veltra" || title.starts_with("Veltra\nCPU ")) << title;
    auto items = tray.items();
    ASSERT_EQ(items.size(), 6u);
    const std::vector<std::string> labels{
        "Open Veltra", "Show or hide mini monitor", "Keep PC awake", "End Gaming Mode session", "",
        "Quit Veltra"};
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(items[i].label, labels[i]) << i;
    EXPECT_EQ(items[2].toggle_type, "checkmark");
    EXPECT_EQ(items[2].toggle_state, 0);
    EXPECT_FALSE(items[3].enabled) << "no game session runs";
    EXPECT_EQ(items[4].type, "separator");

    // Closing with minimise-to-tray on (the default) and a tray host on the bus hides the
    // window; the process stays.
    x.close(*main);
    ASSERT_TRUE(eventually([&] { return !x.viewable("Veltra"); }, 10s));
    // The window is already hidden; the pause gives a process that is wrongly shutting down time
    // to be noticed.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app->alive());
    EXPECT_EQ(tray.property("Id"), "veltra-tray");

    // Keep-awake from the tray: the check mark follows once the menu is rebuilt.
    ASSERT_TRUE(tray.click("Keep PC awake"));
    // An item that can't be read falls back to a default `Item` with state -1, so the poll goes on
    // until the menu shows 1.
    EXPECT_TRUE(
        eventually([&] { return tray.item("Keep PC awake").value_or(Tray::Item{}).toggle_state == 1; }, 10s));

    // "Open Veltra" brings the hidden window back.
    ASSERT_TRUE(tray.click("Open Veltra"));
    EXPECT_TRUE(eventually([&] { return x.viewable("Veltra"); }, 10s));

    // Quit: the loop ends, the clean-up runs (it ends keep-awake) and the process exits with 0.
    ASSERT_TRUE(tray.click("Quit Veltra"));
    EXPECT_EQ(app->wait_exit(60s), 0) << app->output();
    EXPECT_NE(app->output().find("Veltra closed after its clean-up"), std::string::npos) << app->output();
}

// The first window is hidden before the second start. If it were still visible, the check at the
// end would hold even with nothing brought forward.
TEST_F(DesktopWindowTest, SecondLaunchBringsTheFirstForwardAndEndsWithZero) {
    TrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    auto first = launch("first");
    wait_until_shown(*first);
    auto main = x.find("Veltra");
    ASSERT_TRUE(main);
    x.close(*main);
    ASSERT_TRUE(eventually([&] { return !x.viewable("Veltra"); }, 10s));

    // Gets the same folders and the same bus as the first, with a log of its own, so that the
    // messages of the two can be told apart.
    auto second = launch("second");
    EXPECT_EQ(second->wait_exit(60s), 0) << second->output();
    EXPECT_NE(second->output().find("already running"), std::string::npos) << second->output();
    // The start message must be missing: the second process has to notice the first before it sets
    // anything up.
    EXPECT_EQ(second->output().find("started; data folder"), std::string::npos)
        << "the second ran its own setup";
    EXPECT_TRUE(eventually([&] { return x.viewable("Veltra"); }, 10s)) << first->output();
    EXPECT_TRUE(first->alive());

    // SIGTERM, which may land on a thread that WebKit or GLib started: the same orderly stop.
    first->terminate();
    EXPECT_EQ(first->wait_exit(60s), 0) << first->output();
    EXPECT_NE(first->output().find("Veltra closed after its clean-up"), std::string::npos) << first->output();
}

// Starts no `TrayWatcher`, so the program finds no tray host. The notification server records what
// the user is told.
TEST_F(DesktopWindowTest, WithoutATrayHostClosingMinimisesAndSaysWhyOnce) {
    Notifications notifications;
    ASSERT_TRUE(notifications.owned());
    // Before the launch, so that no minimise request goes unseen.
    x.watch_root();
    auto app = launch("no-tray-host");
    wait_until_shown(*app);
    auto main = x.find("Veltra");
    ASSERT_TRUE(main);

    // No StatusNotifier watcher on the bus and no X11 tray: minimised, never hidden, since
    // nothing would bring it back.
    for (int close = 1; close <= 2; ++close) {
        x.close(*main);
        // The count is a running total, so it equals the number of the close: 1 in the first round
        // and 2 in the second. No window manager acts on the request, so the window stays mapped
        // and can be closed again.
        ASSERT_TRUE(eventually([&] { return x.minimise_requests(*main) == close; }, 10s))
            << "close " << close << "\n"
            << app->output();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(x.viewable("Veltra")) << "close " << close << " hid the window";
    }
    ASSERT_TRUE(eventually([&] { return !notifications.shown().empty(); }, 10s)) << app->output();
    // Leaves time for a second notice, which would otherwise arrive after the count was read.
    std::this_thread::sleep_for(500ms);
    auto shown = notifications.shown();
    ASSERT_EQ(shown.size(), 1u) << "one notice for the whole run";
    EXPECT_EQ(shown[0].summary, "Veltra");
    EXPECT_EQ(shown[0].body,
              "No tray is available on this desktop, so Veltra was minimised instead of hidden.");

    // Once an X11 tray takes the fallback icon, closing hides the window again.
    x.take_tray_selection();
    x.close(*main);
    EXPECT_TRUE(eventually([&] { return !x.viewable("Veltra"); }, 10s)) << app->output();
    EXPECT_TRUE(app->alive());
    // Works without a watcher because the client calls the item directly under the program's bus
    // name.
    ASSERT_TRUE(tray.click("Open Veltra"));
    EXPECT_TRUE(eventually([&] { return x.viewable("Veltra"); }, 10s));
    EXPECT_EQ(notifications.shown().size(), 1u);

    ASSERT_TRUE(tray.click("Quit Veltra"));
    EXPECT_EQ(app->wait_exit(60s), 0) << app->output();
}

// Opens the small window three times, twice from the menu with the saved place changed in between,
// and ends the program while it is open.
TEST_F(DesktopWindowTest, MiniMonitorOpensInTheCornerAndReopensWhereItWasLeft) {
    auto app = launch("mini");
    wait_until_shown(*app);

    // First open on the 1920 x 1080 screen at scale 1: 248 in from the right, 16 down.
    ASSERT_TRUE(tray.click("Show or hide mini monitor"));
    ASSERT_TRUE(eventually([&] { return x.viewable("Veltra mini monitor"); }, 10s)) << app->output();
    ASSERT_TRUE(app->wait_for_output("page loaded in window `mini`", kPageTimeout)) << app->output();
    auto mini = x.find("Veltra mini monitor");
    ASSERT_TRUE(mini);
    auto g = x.geometry(*mini);
    // 1920 - 248 = 1672. With a width of 232 the right edge is at 1904, which leaves 16 free
    // there, the same as at the top.
    EXPECT_EQ(g.x, 1672);
    EXPECT_EQ(g.y, 16);
    EXPECT_EQ(g.width, 232);
    EXPECT_EQ(g.height, 148);

    // Closing it saves where it was.
    ASSERT_TRUE(tray.click("Show or hide mini monitor"));
    // Looks for the window itself and not for `viewable`: closing has to remove it, not just hide
    // it.
    ASSERT_TRUE(eventually([&] { return !x.find("Veltra mini monitor"); }, 10s));
    const fs::path place = data_folder() / "mini-monitor.json";
    // Compared as exact text, so the two-space indent and the missing newline at the end are part
    // of what is checked.
    EXPECT_EQ(test::read_text(place), "{\n  \"x\": 1672,\n  \"y\": 16\n}");

    // A saved place on the screen is where it reopens.
    test::write_text(place, R"({"x": 100, "y": 200})");
    ASSERT_TRUE(tray.click("Show or hide mini monitor"));
    ASSERT_TRUE(eventually([&] { return x.viewable("Veltra mini monitor"); }, 10s));
    g = x.geometry(*x.find("Veltra mini monitor"));
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 200);

    // The program's end saves the place of the open window.
    test::write_text(place, R"({"x": 5, "y": 5})");
    app->terminate();
    ASSERT_EQ(app->wait_exit(60s), 0) << app->output();
    EXPECT_EQ(test::read_text(place), "{\n  \"x\": 100,\n  \"y\": 200\n}");
}

TEST_F(DesktopWindowTest, ClosingMainWithoutMinimiseToTrayEndsTheProgram) {
    // The folder and the setting are made before the launch, so the first close already follows
    // them.
    fs::create_directories(data_folder());
    test::write_text(data_folder() / "settings.json", R"({"minimizeToTray": false})");
    auto app = launch("no-tray");
    wait_until_shown(*app);
    ASSERT_TRUE(tray.click("Show or hide mini monitor"));
    ASSERT_TRUE(eventually([&] { return x.viewable("Veltra mini monitor"); }, 10s));

    // The small window is still open here; closing the main one has to end the program all the
    // same.
    x.close(*x.find("Veltra"));
    EXPECT_EQ(app->wait_exit(60s), 0) << app->output();
    EXPECT_NE(app->output().find("Veltra closed after its clean-up"), std::string::npos) << app->output();
    // The small window was never moved, so the saved place is the corner where it first opens.
    EXPECT_EQ(test::read_text(data_folder() / "mini-monitor.json"), "{\n  \"x\": 1672,\n  \"y\": 16\n}");
}

TEST_F(DesktopWindowTest, WithoutASessionBusAnOwnerOnlyLockFileKeepsOneInstance) {
    // Nothing creates this socket, so connecting to the bus fails. Only the launched programs get
    // the address; the test process keeps its own. The checks here need just the log, the windows
    // and the files.
    const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp / "no-bus").string();
    auto first = launch("first", {no_bus});
    wait_until_shown(*first);
    const fs::path lock = tmp / "run" / "veltra" / "com.veltra.desktop.lock";
    ASSERT_TRUE(fs::exists(lock));
    // Masked to the permission bits, this is mode 0600: read and write for the owner and nothing
    // for others.
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Shares the runtime folder with the first and therefore meets its lock file.
    auto second = launch("second", {no_bus});
    EXPECT_EQ(second->wait_exit(60s), 0) << second->output();
    EXPECT_NE(second->output().find("Veltra is already running."), std::string::npos) << second->output();
    // The second start must leave the running one alone.
    EXPECT_TRUE(first->alive());

    first->terminate();
    EXPECT_EQ(first->wait_exit(60s), 0) << first->output();
}

}  // namespace
}  // namespace veltra

#endif  // VELTRA_DESKTOP
