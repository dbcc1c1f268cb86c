#include "sys/elevated_runner.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/record_fields.h"
#include "base/utf8.h"
#include "sys/helper_launch.h"

namespace veltra::sys {

namespace fs = std::filesystem;

namespace {

// Replies are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxReplyBytes = 65536;

Result<> check_startup_name(std::string_view name) {
    auto chars = decode_utf8(name);
    if (chars && (chars->empty() || chars->size() > 255))
        return fail(AppError::invalid_input("startup entry name must be 1-255 characters"));
    if (!chars)
        return fail(AppError::invalid_input("startup entry name contains invalid characters"));
    for (char32_t c : *chars) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\')
            return fail(AppError::invalid_input("startup entry name contains invalid characters"));
    }
    return {};
}

Result<> check_description(std::string_view description) {
    auto chars = decode_utf8(description);
    if (chars && (chars->empty() || chars->size() > 64))
        return fail(AppError::invalid_input("restore point description must be 1-64 characters"));
    auto allowed = [](char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               std::u32string_view(U" -_.:()").find(c) != std::u32string_view::npos;
    };
    if (!chars || !std::ranges::all_of(*chars, allowed))
        return fail(AppError::invalid_input("restore point description contains invalid characters"));
    return {};
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UUID forms: 32 plain digits, the hyphenated groups, those in braces or after "urn:uuid:".
bool parses_as_uuid(std::string_view text) {
    if (text.size() == 32)
        return std::ranges::all_of(text, is_hex);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.starts_with("urn:uuid:"))
        text.remove_prefix(9);
    return text.size() == 36 && is_guid_text(text);
}

// The reply, read only as a regular file that is no link, and then removed.
std::optional<ElevatedResult> take_reply(const fs::path& folder, const std::string& name) {
    const auto text = take_reply_file(folder, name, kMaxReplyBytes);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse_strict(*text);
    if (!parsed)
        return std::nullopt;
    auto result = json::read_elevated_result(*parsed);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

}  // namespace

// --- checks -------------------------------------------------------------------------------

Result<> check_dns_server_list(const std::vector<std::string>& list, AddressFamily family) {
    if (list.size() > 3)
        return fail(AppError::invalid_input("at most 3 DNS servers per address family"));
    for (const auto& text : list)
        if (!canonical_dns_server(text, family))
            return fail(AppError::invalid_input("invalid DNS server address"));
    return {};
}

Result<> validate_elevated_action(const ElevatedAction& action) {
    return std::visit(
        [](const auto& a) -> Result<> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, CreateRestorePointAction>) {
                return check_description(a.description);
            } else if constexpr (std::is_same_v<T, SetDnsAction>) {
                if (!is_guid_text(a.adapter))
                    return fail(AppError::invalid_input("invalid network adapter id"));
                TRY(check_dns_server_list(a.ipv4, AddressFamily::IPv4));
                return check_dns_server_list(a.ipv6, AddressFamily::IPv6);
            } else {
                return check_startup_name(a.name);
            }
        },
        action);
}

Result<> check_result_path(const fs::path& path) {
    const auto refuse = [] { return fail(AppError::invalid_input("invalid result path")); };
    if (!path.is_absolute() || !path.has_filename())
        return refuse();
    const std::string name = path.filename().string();
    if (!name.ends_with(".json") || !decode_utf8(name))
        return refuse();
    if (!parses_as_uuid(std::string_view(name).substr(0, name.size() - 5)))
        return refuse();
    if (path.parent_path().filename() != kExchangeFolderName)
        return refuse();
    return {};
}

bool helper_outcome_unknown(const AppError& error) {
    return error.kind() == ErrorKind::Os &&
           (error.detail() == kTimedOutText || error.detail() == kNoResultText);
}

// --- client -------------------------------------------------------------------------------

ElevatedRunner::ElevatedRunner(fs::path exchange_folder, ElevatedRunnerOptions options)
    : m_folder(std::move(exchange_folder)), m_options(std::move(options)) {}

Result<std::string> ElevatedRunner::run_elevated_action(const ElevatedAction& action) const {
    TRY(validate_elevated_action(action));
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
        return fail(AppError::io(ec, m_folder.string()));
    const std::string name = new_uuid_v4() + ".json";
    const fs::path reply = m_folder / name;
    TRY(check_result_path(reply));

    fs::path exe = m_options.executable;
    if (exe.empty())
        exe = TRY(own_executable());
    const std::string encoded = base64url_encode(json::dump_compact(json::to_json(action)));

    if (m_options.decline)
        return fail(AppError::cancelled(std::string(kDeclinedText)));

    // Whatever is at the reply path after the helper ended must be the helper's.
    if (fs::symlink_status(reply, ec).type() != fs::file_type::not_found && !ec)
        return fail(AppError::io(std::make_error_code(std::errc::file_exists), reply.string()));

    const auto end = TRY(run_helper_elevated(HelperLaunch{
        .executable = exe,
        .encoded_action = encoded,
        .reply = reply,
        .timeout = m_options.timeout,
        .environment = m_options.environment,
    }));
    if (end == HelperEnd::TimedOut)
        return fail(AppError::os(std::string(kTimedOutText)));

    auto result = take_reply(m_folder, name);
    if (!result)
        return fail(AppError::os(std::string(kNoResultText)));
    if (!result->ok)
        return fail(AppError::os(std::move(result->message)));
    return std::move(result->message);
}

constexpr auto record_fields(json::Of<ElevatedResult>) {
    const std::tuple fields{
        json::required("ok", &ElevatedResult::ok),
        json::required("message", &ElevatedResult::message),
    };
    return json::record<ElevatedResult>("ElevatedResult", fields);
}

constexpr auto record_fields(json::Of<CreateRestorePointAction>) {
    return json::record<CreateRestorePointAction>(
        "CreateRestorePointAction",
        std::tuple{json::required("description", &CreateRestorePointAction::description)});
}

// Both machine-run actions name the entry the same way.
template <class A>
constexpr auto machine_run_fields(std::string_view name) {
    return json::record<A>(name,
                           std::tuple{json::required("view", &A::view), json::required("name", &A::name)});
}

constexpr auto record_fields(json::Of<DisableMachineRunAction>) {
    return machine_run_fields<DisableMachineRunAction>("DisableMachineRunAction");
}

constexpr auto record_fields(json::Of<RestoreMachineRunAction>) {
    return machine_run_fields<RestoreMachineRunAction>("RestoreMachineRunAction");
}

constexpr auto record_fields(json::Of<SetDnsAction>) {
    using A = SetDnsAction;
    const std::tuple fields{
        json::required("adapter", &A::adapter),
        json::required("ipv4", &A::ipv4),
        json::required("ipv6", &A::ipv6),
    };
    return json::record<A>("SetDnsAction", fields);
}

constexpr auto record_fields(json::Of<ElevatedAction>) {
    return json::tagged<ElevatedActionType, ElevatedAction>("ElevatedAction", "action");
}

}  // namespace veltra::sys

namespace veltra::json {

Json to_json(const sys::ElevatedAction& action) {
    return write_tagged(action);
}

Result<sys::ElevatedAction> read_elevated_action(const Json& value) {
    return read_tagged<sys::ElevatedAction>(value);
}

Json to_json(const sys::ElevatedResult& result) {
    return write_record(result);
}

Result<sys::ElevatedResult> read_elevated_result(const Json& value) {
    return read_record<sys::ElevatedResult>(value);
}

}  // namespace veltra::json
