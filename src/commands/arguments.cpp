/*
 * Turns one member of a call's arguments into a typed value or a worded refusal. find_argument
 * yields a refusal, a null pointer for an absent key, or a pointer to the member, which a reader
 * from arg then converts. The read templates in the header join both steps and wrap a reader's
 * error with invalid_args.
 */
#include "commands/arguments.h"

#include <fmt/format.h>

namespace veltra::commands {

Refusal invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    // A keep_awake_start call without display reads: invalid args `display` for command
    // `keep_awake_start`: command keep_awake_start missing required key display.
    return Refusal{fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       command, key);
}

Refusable<const json::Json*> find_argument(const shell::Invocation& invocation, std::string_view command,
                                           std::string_view key) {
    if (invocation.raw_body)
        return std::unexpected(invalid_args(key, command, bytes_payload_text(command, key)));
    // Looked up before the object itself, so a member the transport failed on is refused with its
    // own reason instead of counting as missing.
    if (auto unreadable = invocation.unreadable_args.find(key);
        unreadable != invocation.unreadable_args.end())
        return std::unexpected(invalid_args(key, command, unreadable->second));
    auto object = json::ObjectReader::open(invocation.args, "arguments");
    if (!object)
        return nullptr;
    return object->find(key);
}

namespace arg {

Result<std::string> text(const json::Json& value) {
    return json::read_string(value);
}
Result<bool> boolean(const json::Json& value) {
    return json::read_bool(value);
}
Result<std::uint16_t> uint16(const json::Json& value) {
    return json::read_u16(value);
}
Result<std::uint32_t> uint32(const json::Json& value) {
    return json::read_u32(value);
}
Result<std::uint64_t> uint64(const json::Json& value) {
    return json::read_u64(value);
}
Result<std::vector<std::string>> list_of_text(const json::Json& value) {
    return json::read_array(value, json::read_string);
}

}  // namespace arg

}  // namespace veltra::commands
