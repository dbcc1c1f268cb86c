/*
 * Turns the text a page sends into one call and sees that it is answered. route_page_message
 * parses the text and takes out the name and arguments; route_call then sends "plugin:" names
 * through the permission table to the host and other names to the command dispatcher. The reply
 * function travels along the whole path, and whichever step ends the call uses it.
 */
#include "shell/page_messages.h"

#include <exception>

#include <fmt/format.h>

#include "base/log.h"
#include "shell/permissions.h"

namespace veltra::shell {

namespace {

using json::Json;

void refuse(ReplyFn& reply, std::string text) {
    reply(CommandReply{false, Json(std::move(text))});
}

}  // namespace

void route_page_message(std::string_view window, std::string_view message_text, CommandHandler& commands,
                        ShellOperations& shell, ReplyFn reply) {
    auto parsed = parse_call_message(message_text);
    if (!parsed)
        return refuse(reply, fmt::format("invalid message: {}", parsed.error().detail()));
    auto reader = json::ObjectReader::open(parsed->message, "message");
    if (!reader)
        return refuse(reply, fmt::format("invalid message: {}", reader.error().detail()));
    auto command = reader->required("cmd", json::read_string);
    auto args = take_call_args(parsed->message);
    // When both the name and the arguments are bad, the error about the name is the one reported.
    if (!command || !args)
        return refuse(
            reply, fmt::format("invalid message: {}", (!command ? command.error() : args.error()).detail()));

    route_call(window, std::move(*command), std::move(*args), commands, shell, std::move(reply),
               std::move(parsed->unreadable_args));
}

void route_call(std::string_view window, std::string command, Json args, CommandHandler& commands,
                ShellOperations& shell, ReplyFn reply, UnreadableArgs unreadable_args) {
    if (is_shell_operation(command)) {
        // Permission is checked before the arguments, so a window without the allowance gets the
        // ACL refusal even when its arguments are unreadable.
        if (!operation_allowed(window, command))
            return refuse(reply, acl_refusal(command));
        // The shell's operations read their arguments whole, so any unreadable one refuses the call.
        if (!unreadable_args.empty())
            return refuse(reply, fmt::format("invalid message: {}", unreadable_args.begin()->second));
        if (!shell.call_shell_operation(window, command, args, reply))
            refuse(reply, command_not_found(command).get<std::string>());
        return;
    }

    // The name is copied, not moved, because the log line and the refusals below still need it.
    // Unreadable arguments do not refuse the call here; they go along for the handler to deal
    // with.
    Invocation invocation{.window = std::string(window),
                          .command = command,
                          .args = std::move(args),
                          .unreadable_args = std::move(unreadable_args),
                          .reply = reply};
    bool found = false;
    try {
        found = commands.dispatch_command(invocation);
    } catch (const std::exception& e) {
        // The main loop must outlive a faulty handler.
        log::get("veltra_lib::shell")->error("Command {} threw: {}", command, e.what());
        return refuse(reply, fmt::format("Command {} failed", command));
    }
    if (!found)
        reply(CommandReply{false, command_not_found(command)});
}

bool is_our_page(std::string_view uri) {
    return uri == kPageOrigin ||
           (uri.starts_with(kPageOrigin) && uri.substr(kPageOrigin.size()).starts_with('/'));
}

Json page_reply(const CommandReply& reply) {
    Json out = Json::object();
    out[reply.ok ? "ok" : "err"] = reply_body(reply);
    return out;
}

}  // namespace veltra::shell
