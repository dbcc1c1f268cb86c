#include "base/error.h"

#include <array>

#include <fmt/format.h>

namespace veltra {

namespace {

struct KindInfo {
    std::string_view name;
    std::string_view code;
    std::string_view prefix;
};

constexpr std::array<KindInfo, 11> kKinds{{
    {"InvalidInput", "invalid_input", "Invalid input: "},
    {"NotFound", "not_found", "Not found: "},
    {"Forbidden", "forbidden", "Not allowed: "},
    {"Unsupported", "unsupported", "Not supported on this system: "},
    {"RequiresAdmin", "requires_admin", "Administrator permission is required: "},
    {"Cancelled", "cancelled", "Cancelled: "},
    {"Conflict", "conflict", "Conflict: "},
    {"Os", "os_error", "Windows reported an error: "},
    {"Io", "io_error", "File error: "},
    {"DataFormat", "data_error", "Data format error: "},
    {"Other", "error", ""},
}};

const KindInfo& info(ErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

AppError AppError::io(std::error_code code, std::string_view context) {
    std::string text = code.message();
    if (!context.empty())
        text = fmt::format("{}: {}", context, text);
    AppError e(ErrorKind::Io, std::move(text));
    e.m_code = code;
    return e;
}

std::string_view error_kind_name(ErrorKind kind) {
    return info(kind).name;
}
std::string_view error_kind_code(ErrorKind kind) {
    return info(kind).code;
}

std::string app_error_message(const AppError& error) {
    std::string text(info(error.kind()).prefix);
    text += error.detail();
    return text;
}

nlohmann::ordered_json app_error_to_json(const AppError& error) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["code"] = std::string(error_kind_code(error.kind()));
    reply["message"] = app_error_message(error);
    return reply;
}

std::string app_error_debug(const AppError& error) {
    return fmt::format("{}({:?})", error_kind_name(error.kind()), error.detail());
}

}  // namespace veltra
