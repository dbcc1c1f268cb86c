#pragma once

// The transport-neutral layer between the page and the back end. Every transport (the
// headless WebSocket server, the desktop window's script message handler) turns a call into
// an `Invocation`, hands it to the one `CommandHandler`, and delivers events from the one
// `EventHub`.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::shell {

// `ok` true: `body` (or `written`) is the command's result. `ok` false: `body` is the error
// reply object {code, message} or the plain refusal string of the dispatcher.
struct CommandReply {
    bool ok = true;
    json::Json body;
    // The result written already as compact JSON text (a long list), which the transports send
    // as it stands in place of `body` (then null).
    std::optional<std::string> written;
};

// The reply message as the transports send it: `{"id":id,"ok":body}` or `{"id":id,"err":body}`,
// and without an id `{"ok":body}` or `{"err":body}`. A written result becomes the message in its
// own room, not copied.
std::string reply_message_text(CommandReply reply, const json::Json* id = nullptr);

// The body as a document, for a caller that reads it: written text is read back.
json::Json reply_body(const CommandReply& reply);

// Called exactly once, from whichever thread finished the command. Transports marshal it
// back to their own loop.
using ReplyFn = std::function<void(CommandReply)>;

// Passes the first answer on to `deliver` and drops any later one.
ReplyFn reply_once(std::function<void(CommandReply)> deliver);

// Argument key -> why its value cannot be read ("duplicate field `name`").
using UnreadableArgs = std::map<std::string, std::string, std::less<>>;

struct Invocation {
    std::string window;  // the calling window's label ("main", "mini"), fixed by the transport
    std::string command;
    json::Json args = json::Json::object();
    bool raw_body = false;  // the call carried bytes instead of a JSON object
    // Refused when the command reads them; other members are ignored as ever.
    UnreadableArgs unreadable_args;
    ReplyFn reply;
};

class CommandHandler {
  public:
    virtual ~CommandHandler() = default;
    // True when the name is a command: the handler now owns `reply` and answers once. False
    // otherwise; the transport then answers "Command {} not found" itself.
    virtual bool dispatch_command(Invocation& invocation) = 0;
};

// One call message as a transport reads it. A key given twice among the message's own members
// refuses it whole (data format, "duplicate field `{}`"); one given twice inside an argument
// only makes that argument unreadable, so the command refuses it if it reads it.
struct CallMessage {
    json::Json message;
    UnreadableArgs unreadable_args;
};
Result<CallMessage> parse_call_message(std::string_view text);

// The member "args" of a call message, moved out of it rather than copied: missing is an
// empty object, anything but an object is refused.
Result<json::Json> take_call_args(json::Json& message);

// "Command {} not found", as the transports answer an unknown name.
json::Json command_not_found(std::string_view name);

class EventSink {
  public:
    virtual ~EventSink() = default;
    // `window` empty: every window this sink serves.
    virtual void deliver(std::string_view window, std::string_view event, const json::Json& payload) = 0;
};

// Fans events out to every registered transport. Safe from any thread.
class EventHub {
  public:
    void add_sink(std::shared_ptr<EventSink> sink);
    void remove_sink(const std::shared_ptr<EventSink>& sink);
    // To every window.
    void emit(std::string_view event, const json::Json& payload);
    // To one window by its label.
    void emit_to(std::string_view window, std::string_view event, const json::Json& payload);

  private:
    std::vector<std::shared_ptr<EventSink>> snapshot() const;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<EventSink>> m_sinks;
};

}  // namespace veltra::shell
