#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_writer.h"

namespace veltra::shell {

namespace {

// The reference tokens of a JSON pointer ("/args/a~1b/name" -> args, a/b, name).
std::vector<std::string> pointer_tokens(std::string_view pointer) {
    std::vector<std::string> tokens;
    for (char c : pointer) {
        if (c == '/') {
            tokens.emplace_back();
            continue;
        }
        if (tokens.empty())
            tokens.emplace_back();
        tokens.back() += c;
    }
    for (auto& token : tokens) {
        std::string plain;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] == '~' && i + 1 < token.size()) {
                plain += token[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                plain += token[i];
            }
        }
        token = std::move(plain);
    }
    return tokens;
}

}  // namespace

Result<CallMessage> parse_call_message(std::string_view text) {
    auto strict = json::parse_strict(text);
    if (strict)
        return CallMessage{.message = std::move(*strict), .unreadable_args = {}};
    // Only a message with a repeated key is read again, noting where: anything else wrong with
    // it is answered as the first fault the strict reader met.
    std::vector<std::string> duplicates;
    auto noted = json::parse_noting_duplicates(text, duplicates);
    if (!noted || duplicates.empty())
        return fail(std::move(strict).error());
    CallMessage call{.message = std::move(*noted), .unreadable_args = {}};
    for (const auto& pointer : duplicates) {
        const auto tokens = pointer_tokens(pointer);
        std::string detail = fmt::format("duplicate field `{}`", tokens.empty() ? "" : tokens.back());
        if (tokens.size() < 2 || tokens.front() != "args")
            return fail(AppError::data_format(std::move(detail)));
        call.unreadable_args.try_emplace(tokens[1], std::move(detail));
    }
    return call;
}

Result<json::Json> take_call_args(json::Json& message) {
    auto found = message.find("args");
    if (found == message.end())
        return json::Json::object();
    if (!found->is_object())
        return fail(json::invalid_type(*found, "an object"));
    return std::move(*found);
}

json::Json command_not_found(std::string_view name) {
    return json::Json(fmt::format("Command {} not found", name));
}

void EventHub::add_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sinks.push_back(std::move(sink));
}

void EventHub::remove_sink(const std::shared_ptr<EventSink>& sink) {
    std::lock_guard lock(m_mutex);
    std::erase(m_sinks, sink);
}

std::vector<std::shared_ptr<EventSink>> EventHub::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_sinks;
}

// Delivered outside the lock, so a sink may add or remove sinks while it delivers.
void EventHub::emit(std::string_view event, const json::Json& payload) {
    for (const auto& sink : snapshot())
        sink->deliver({}, event, payload);
}

void EventHub::emit_to(std::string_view window, std::string_view event, const json::Json& payload) {
    for (const auto& sink : snapshot())
        sink->deliver(window, event, payload);
}

std::string reply_message_text(CommandReply reply, const json::Json* id) {
    std::string out;
    json::TextWriter writer(out, json::Layout::Compact);
    writer.begin_object();
    if (id) {
        writer.key("id");
        writer.value(*id);
    }
    writer.key(reply.ok ? "ok" : "err");
    if (reply.written) {
        // Moving a long text along by the envelope's few bytes is cheaper than a copy of it.
        std::string& message = *reply.written;
        message.insert(0, out);
        message += '}';
        return std::move(message);
    }
    writer.value(reply.body);
    writer.end_object();
    return out;
}

json::Json reply_body(const CommandReply& reply) {
    if (!reply.written)
        return reply.body;
    // Our own writer's text; should it ever not read back, the caller sees why.
    auto read = json::parse_strict(*reply.written);
    return read ? std::move(*read) : json::Json(app_error_message(read.error()));
}

ReplyFn reply_once(std::function<void(CommandReply)> deliver) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [deliver = std::move(deliver), answered](CommandReply answer) {
        if (!answered->exchange(true))
            deliver(std::move(answer));
    };
}

}  // namespace veltra::shell
