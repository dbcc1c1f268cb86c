#pragma once

// Reading a command's arguments by key. A call whose argument cannot be read is refused with
// a plain text (answered as a JSON string), not with an `AppError`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/bridge.h"

namespace veltra::commands {

// A refusal of the dispatcher: answered as the plain JSON string `text`.
struct Refusal {
    std::string text;
    bool operator==(const Refusal&) const = default;
};

template <class T>
using Refusable = std::expected<T, Refusal>;

// "invalid args `{key}` for command `{command}`: {detail}"
Refusal invalid_args(std::string_view key, std::string_view command, std::string_view detail);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The member `key` of the arguments, or nullptr when there is none. A raw byte body and a
// member the transport could not read are refused; arguments that are not an object have no
// members.
Refusable<const json::Json*> find_argument(const shell::Invocation& invocation, std::string_view command,
                                           std::string_view key);

// Readers for the type words of the command table; a record or an enumeration of another
// module plugs in with its own `Result<T>(const Json&)` reader.
namespace arg {
Result<std::string> text(const json::Json& value);
Result<bool> boolean(const json::Json& value);
Result<std::uint16_t> uint16(const json::Json& value);
Result<std::uint32_t> uint32(const json::Json& value);
Result<std::uint64_t> uint64(const json::Json& value);
Result<std::vector<std::string>> list_of_text(const json::Json& value);
// An enumeration named by its text (see `json::EnumNames`).
template <class E>
Result<E> enumeration(const json::Json& value) {
    return json::read_enum<E>(value);
}
}  // namespace arg

template <class Reader>
using ArgumentType = typename std::invoke_result_t<Reader&, const json::Json&>::value_type;

// A required argument. Missing is refused; null is read, so it is refused as a wrong type.
template <class Reader>
Refusable<ArgumentType<Reader>> read_argument(const shell::Invocation& invocation, std::string_view command,
                                              std::string_view key, Reader&& read) {
    auto found = find_argument(invocation, command, key);
    if (!found)
        return std::unexpected(std::move(found).error());
    if (!*found)
        return std::unexpected(invalid_args(key, command, missing_key_text(command, key)));
    auto value = read(**found);
    if (!value)
        return std::unexpected(invalid_args(key, command, value.error().detail()));
    return std::move(*value);
}

// An optional argument: a missing key and null are both absent.
template <class Reader>
Refusable<std::optional<ArgumentType<Reader>>> read_optional_argument(const shell::Invocation& invocation,
                                                                      std::string_view command,
                                                                      std::string_view key, Reader&& read) {
    auto found = find_argument(invocation, command, key);
    if (!found)
        return std::unexpected(std::move(found).error());
    if (!*found || (*found)->is_null())
        return std::optional<ArgumentType<Reader>>{};
    auto value = read(**found);
    if (!value)
        return std::unexpected(invalid_args(key, command, value.error().detail()));
    return std::optional<ArgumentType<Reader>>(std::move(*value));
}

}  // namespace veltra::commands

namespace veltra {

// Lets `TRY` pass a refusal on, as it does an `AppError`.
inline std::unexpected<commands::Refusal> fail(commands::Refusal refusal) {
    return std::unexpected<commands::Refusal>(std::move(refusal));
}

}  // namespace veltra
