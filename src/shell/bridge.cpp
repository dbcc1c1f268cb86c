#include "shell/bridge.h"

#include <algorithm>

#include <fmt/format.h>

namespace veltra::shell {

Result<json::Json> take_call_args(json::Json& message) {
    auto found = message.find("args");
    if (found == message.end())
        return json::Json::object();
    if (!found->is_object())
        return fail(json::invalid_type(*found, "an object"));
    return std::move(*found);
}

json::Json command_not_found(std::string_view name) { return json::Json(fmt::format("Command {} not found", name)); }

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
    for (const auto& sink : snapshot()) sink->deliver({}, event, payload);
}

void EventHub::emit_to(std::string_view window, std::string_view event, const json::Json& payload) {
    for (const auto& sink : snapshot()) sink->deliver(window, event, payload);
}

}  // namespace veltra::shell
