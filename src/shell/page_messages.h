#pragma once

// A desktop window's page sends `{cmd, args}` and gets `{ok}` or `{err}` back. This routes one
// such message: a shell operation ("plugin:...") to the host, when the calling window holds
// it, and every other name to the command dispatcher.

#include <string_view>

#include "base/json.h"
#include "shell/bridge.h"

namespace veltra::shell {

class ShellOperations {
  public:
    virtual ~ShellOperations() = default;
    // `operation` is the full name ("plugin:window|minimize"). True when the host carries it
    // out; it then owns `reply` and answers once. False leaves `reply` to the caller.
    virtual bool call_shell_operation(std::string_view window, std::string_view operation,
                                      const json::Json& args, ReplyFn& reply) = 0;
};

// The desktop window's page: "veltra://app" itself or a path below it. Only it may call
// Veltra, and a window navigates nowhere else.
inline constexpr std::string_view kPageOrigin = "veltra://app";
bool is_our_page(std::string_view uri);

// Routes one call whose name and arguments were read already, answering `reply` exactly once:
// a shell operation the window may not call with the ACL refusal, and a name nobody knows
// with "Command {} not found".
void route_call(std::string_view window, std::string command, json::Json args, CommandHandler& commands,
                ShellOperations& shell, ReplyFn reply, UnreadableArgs unreadable_args = {});

// Answers `reply` exactly once: an unreadable message with "invalid message: {}", a shell
// operation the window may not call with the ACL refusal, and a name nobody knows with
// "Command {} not found".
void route_page_message(std::string_view window, std::string_view message_text, CommandHandler& commands,
                        ShellOperations& shell, ReplyFn reply);

// `{"ok": body}` or `{"err": body}` as a document, for a caller that reads it; the window
// sends reply_message_text.
json::Json page_reply(const CommandReply& reply);

}  // namespace veltra::shell
