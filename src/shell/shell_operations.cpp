/*
 * Carries out the shell operations that hosts have in common and leaves window work to hooks.
 * call_shell_operation splits the name and picks a branch: simple facts are answered at once, the
 * file dialog answers from a callback, and updater work runs on worker threads that answer when
 * done. A branch that returns true has answered or has passed the reply on; false means the reply
 * is untouched and still the caller's. stop cancels the updater and joins the workers, and the
 * destructor calls it.
 */
#include "shell/shell_operations.h"

#include <fmt/format.h>

#include "shell/app_config.h"
#include "shell/permissions.h"
#include "shell/update_server.h"

namespace veltra::shell {

namespace {

using json::Json;

CommandReply ok(Json body = nullptr) {
    return {true, std::move(body)};
}

Result<std::uint32_t> read_handle(const Json& args) {
    auto reader = TRY(json::ObjectReader::open(args, "arguments"));
    return reader.required("handle", json::read_u32);
}

CommandReply refused(std::string text) {
    return {false, Json(std::move(text))};
}

// An extension goes into the dialog's name pattern: nothing in it may act as a wildcard or
// reach into another folder.
Result<std::string> read_extension(const Json& value) {
    auto text = TRY(json::read_string(value));
    if (text.empty())
        return fail(AppError::invalid_input("an extension is empty"));
    // The bytes are read as unsigned so that the non-ASCII bytes of UTF-8 text, which can be
    // negative as plain char, do not fall below 0x20 and get refused. "p?g" is refused, "png"
    // passes.
    for (const unsigned char c : text)
        if (c < 0x20 || std::string_view("*?[]/\\").find(static_cast<char>(c)) != std::string_view::npos)
            return fail(AppError::invalid_input(
                fmt::format("the extension \"{}\" is not a plain file ending", text)));
    return text;
}

Result<FileFilter> read_filter(const Json& value) {
    auto reader = TRY(json::ObjectReader::open(value, "filter"));
    return FileFilter{
        .name = TRY(reader.required("name", json::read_string)),
        .extensions = TRY(
            reader.required("extensions", [](const Json& v) { return json::read_array(v, read_extension); })),
    };
}

}  // namespace

std::optional<OperationName> split_operation(std::string_view operation) {
    if (!operation.starts_with(kShellOperationPrefix))
        return std::nullopt;
    operation.remove_prefix(kShellOperationPrefix.size());
    const auto bar = operation.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    // Only the first bar splits: "plugin:a|b|c" gives "a" and "b|c". Both parts are views into the
    // caller's text and must not outlive it.
    return OperationName{.group = operation.substr(0, bar), .op = operation.substr(bar + 1)};
}

Result<OpenDialog> read_open_dialog(const Json& args) {
    auto reader = TRY(json::ObjectReader::open(args, "arguments"));
    if (TRY(reader.with_default("multiple", json::read_bool, false)))
        return fail(AppError::invalid_input("choosing several files at once is not supported"));
    OpenDialog dialog;
    dialog.directory = TRY(reader.with_default("directory", json::read_bool, false));
    dialog.filters = TRY(reader.with_default(
        "filters", [](const Json& v) { return json::read_array(v, read_filter); },
        std::vector<FileFilter>{}));
    dialog.test_path = TRY(reader.optional("testPath", json::read_string));
    return dialog;
}

HostOperations::HostOperations(std::shared_ptr<UpdaterClient> updater, std::shared_ptr<EventHub> events,
                               HostOperationHooks hooks)
    : m_updater(std::move(updater)), m_events(std::move(events)), m_hooks(std::move(hooks)) {}

void HostOperations::add_hooks(HostOperationHooks hooks) {
    if (hooks.window)
        m_hooks.window = std::move(hooks.window);
    if (hooks.restart)
        m_hooks.restart = std::move(hooks.restart);
    if (hooks.open_dialog)
        m_hooks.open_dialog = std::move(hooks.open_dialog);
    if (hooks.shown_path)
        m_hooks.shown_path = std::move(hooks.shown_path);
}

HostOperations::~HostOperations() {
    // Workers must be cancelled before they are joined; destroying the members alone would wait
    // for a transfer to run its full course.
    stop();
}

bool HostOperations::call_shell_operation(std::string_view window, std::string_view operation,
                                          const Json& args, ReplyFn& reply) {
    const auto name = split_operation(operation);
    if (!name)
        return false;
    const auto [group, op] = *name;
    if (group == "window")
        return m_hooks.window && m_hooks.window(window, op, reply);
    if (group == "event" && (op == "listen" || op == "unlisten")) {
        // Every event reaches every page already; listening is the page's own bookkeeping.
        reply(ok());
        return true;
    }
    if (group == "app") {
        // The comma expression sends the reply and then returns true from one statement.
        if (op == "version")
            return reply(ok(std::string(kVersion))), true;
        if (op == "name")
            return reply(ok(std::string(kProductName))), true;
        if (op == "identifier")
            return reply(ok(std::string(kIdentifier))), true;
        return false;
    }
    if (group == "updater")
        return updater_operation(window, op, args, reply);
    if (group == "dialog" && op == "open") {
        open_dialog(window, args, reply);
        return true;
    }
    if (group == "process" && op == "restart") {
        if (!m_hooks.restart) {
            reply(refused("Veltra cannot restart itself here: close it and start it again."));
            return true;
        }
        // The page is answered first, since the restart may end the process before a later reply
        // could go out.
        reply(ok());
        m_hooks.restart();
        return true;
    }
    return false;
}

void HostOperations::open_dialog(std::string_view window, const Json& args, ReplyFn& reply) {
    auto dialog = read_open_dialog(args);
    if (!dialog)
        return reply(refused(fmt::format("invalid args for open: {}", dialog.error().detail())));
    if (!m_hooks.open_dialog)
        return reply(refused("no file dialog can be shown here"));
    // The answer may come after this call has returned, so the callback owns the reply and a copy
    // of the path hook and does not refer to this object.
    m_hooks.open_dialog(
        window, *dialog, [reply = std::move(reply), shown = m_hooks.shown_path](DialogAnswer answer) {
            if (!answer)
                return reply(refused(app_error_message(answer.error())));
            // Success without a path means nothing was chosen; the page gets null, not an error.
            if (!*answer)
                return reply(ok());
            const auto& path = **answer;
            std::optional<std::string> text;
            if (shown) {
                text = shown(path);
            } else {
                // u8string yields char8_t, so its bytes are copied one by one into an ordinary
                // string for JSON.
                const auto utf8 = path.u8string();
                text.emplace(utf8.begin(), utf8.end());
            }
            if (!text)
                return reply(refused(
                    fmt::format("unusable file: {} has no path that Veltra can show", path.string())));
            reply(ok(std::move(*text)));
        });
}

bool HostOperations::updater_operation(std::string_view window, std::string_view op, const Json& args,
                                       ReplyFn& reply) {
    if (!m_updater)
        return false;
    // "download_and_install" sets both flags, so one worker runs the two steps in order.
    const bool download = op == "download" || op == "download_and_install";
    const bool install = op == "install" || op == "download_and_install";
    if (op == "check") {
        auto timeout = kUpdateCheckTimeout;
        // A timeout that is missing, negative or not a whole number is ignored and the default
        // stays.
        if (auto it = args.find("timeout"); it != args.end() && it->is_number_unsigned())
            timeout = std::chrono::milliseconds(it->get<std::uint64_t>());
        spawn([updater = m_updater, reply = std::move(reply), timeout] {
            auto offer = updater->check(timeout);
            if (!offer)
                return reply(refused(offer.error().detail()));
            reply(ok(*offer ? update_offer_json(**offer) : Json(nullptr)));
        });
        return true;
    }
    if (!download && !install)
        return false;
    // The handle is read before a thread is started, so bad arguments are answered at once.
    auto handle = read_handle(args);
    if (!handle) {
        reply(refused(fmt::format("invalid args for {}: {}", op, handle.error().detail())));
        return true;
    }
    // The window label is copied into a string because the view may be gone by the time the worker
    // runs. The updater and event hub are held by shared pointer for the same reason.
    spawn([updater = m_updater, events = m_events, reply = std::move(reply), window = std::string(window),
           handle = *handle, download, install] {
        if (download) {
            auto got = updater->download(handle, [&](const DownloadEvent& event) {
                Json payload = Json::object();
                payload["handle"] = handle;
                payload.update(download_event_json(event));
                events->emit_to(window, kDownloadEvent, payload);
            });
            // A failed download ends the work here, so the install step is not tried.
            if (!got)
                return reply(refused(got.error().detail()));
        }
        if (install)
            if (auto done = updater->install(handle); !done)
                return reply(refused(done.error().detail()));
        reply(ok());
    });
    return true;
}

void HostOperations::spawn(std::function<void()> work) {
    std::lock_guard lock(m_workers_mutex);
    // Finished workers are dropped whenever a new one starts, so the list does not grow with each
    // call. Erasing joins the thread, which is brief because the flag is set as its last step.
    std::erase_if(m_workers, [](const Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(Worker{done, std::jthread([work = std::move(work), done] {
                                   work();
                                   *done = true;
                               })});
}

void HostOperations::stop() {
    if (m_updater)
        m_updater->cancel();
    std::vector<Worker> running;
    {
        // The list is swapped out so that the lock is not held while the threads are joined.
        std::lock_guard lock(m_workers_mutex);
        running.swap(m_workers);
    }
    running.clear();  // joins
}

std::shared_ptr<UpdaterClient> make_builtin_updater(std::filesystem::path executable) {
    UpdateServer server = update_server();
    return std::make_shared<UpdaterClient>(UpdaterOptions{
        .endpoints = std::move(server.endpoints),
        .pubkey = std::move(server.pubkey),
        .current_version = std::string(kVersion),
        .target = update_target(),
        .executable = std::move(executable),
        .protocols = std::move(server.protocols),
    });
}

}  // namespace veltra::shell
