/*
 * Writes a list of tweak identifiers as JSON text and reads such a text back. Loading runs from
 * load_backup_file, which checks the file and bounds the read, to read_backup_file, which parses
 * the text and checks its kind and format. known_backup_tweaks then cuts the identifiers down to
 * those the engine's catalogue holds and counts the rest. Bad content of whatever sort ends in one
 * fixed message, while a file that cannot be read reports its own cause.
 */
#include "optimizer/tweak_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace veltra::optimizer {

namespace {

using json::Json;

AppError not_a_backup() {
    return AppError::invalid_input(std::string(kNotABackup));
}

AppError unreadable(std::string_view detail) {
    return AppError::other(fmt::format("could not read the file: {}", detail));
}

Result<std::vector<std::string>> read_ids(const Json& value) {
    return json::read_array(value, json::read_string);
}

// The five values, from either form.
Result<BackupFile> read_fields(const Json& value) {
    BackupFile out;
    if (value.is_array()) {
        // The size is checked before the first index, so each of the five positions below exists.
        if (value.size() != 5)
            return fail(AppError::data_format("a backup array holds five values"));
        out.kind = TRY(json::read_string(value[0]));
        out.format = TRY(json::read_u32(value[1]));
        out.app_version = TRY(json::read_string(value[2]));
        out.created = TRY(json::read_time(value[3]));
        out.tweaks = TRY(read_ids(value[4]));
        return out;
    }
    const auto reader = TRY(json::ObjectReader::open(value, "struct BackupFile"));
    out.kind = TRY(reader.required("kind", json::read_string));
    out.format = TRY(reader.required("format", json::read_u32));
    out.app_version = TRY(reader.required("app_version", json::read_string));
    out.created = TRY(reader.required("created", json::read_time));
    out.tweaks = TRY(reader.required("tweaks", read_ids));
    return out;
}

}  // namespace

std::vector<std::string> applied_tweak_ids(const std::vector<TweakInfo>& tweaks) {
    std::vector<std::string> ids;
    for (const auto& tweak : tweaks)
        if (tweak.state == TweakState::Applied)
            ids.emplace_back(tweak.id);
    return ids;
}

std::string write_backup_file(const BackupFile& backup) {
    Json out = Json::object();
    out["kind"] = backup.kind;
    out["format"] = backup.format;
    out["app_version"] = backup.app_version;
    out["created"] = json::time_json(backup.created);
    out["tweaks"] = backup.tweaks;
    return json::dump_pretty(out);
}

Result<BackupFile> read_backup_file(std::string_view bytes) {
    // The JSON reader skips a byte-order mark; a backup must not start with one.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return fail(not_a_backup());
    auto parsed = json::parse_strict(bytes);
    if (!parsed)
        return fail(not_a_backup());
    auto backup = read_fields(*parsed);
    // The precise error from read_fields is dropped here: a missing key, a wrong type and a
    // foreign kind or format look the same to the caller.
    if (!backup || backup->kind != kBackupKind || backup->format != kBackupFormat)
        return fail(not_a_backup());
    return std::move(*backup);
}

Result<BackupFile> load_backup_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec)
        return fail(unreadable(ec.message()));
    // A pipe or device would be read without end or block the thread.
    if (!std::filesystem::is_regular_file(status))
        return fail(unreadable("not a regular file"));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return fail(unreadable(ec.message()));
    // A file of exactly 262144 bytes still passes; one byte more is refused before it is opened.
    if (size > kMaxBackupBytes)
        return fail(not_a_backup());

    // The size can change after it was asked for: the read itself is bounded.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(unreadable(std::strerror(errno)));
    // The buffer has room for one byte beyond the limit, so a file that grew after the size check
    // fills 262145 bytes and is caught below instead of being cut off unnoticed.
    std::string bytes(kMaxBackupBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching the end before the buffer is full sets the eof and fail bits but not the bad bit,
    // so a normal short file goes on from here.
    if (in.bad())
        return fail(unreadable(std::strerror(errno)));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxBackupBytes)
        return fail(not_a_backup());
    return read_backup_file(bytes);
}

void dedup_tweak_ids(std::vector<std::string>& ids) {
    // Only neighbours are compared: a, a, b becomes a, b, but a, b, a stays as it is unless the
    // list was sorted first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

void retain_known_tweak_ids(std::vector<std::string>& ids, const TweakEngine& engine) {
    std::erase_if(ids, [&](const std::string& id) { return !engine.find_tweak(id); });
}

BackupLoadResult known_backup_tweaks(const std::filesystem::path& path, std::vector<std::string> ids,
                                     const TweakEngine& engine) {
    // Sorting brings equal identifiers together, which dedup_tweak_ids needs to remove every
    // repeat.
    std::ranges::sort(ids);
    dedup_tweak_ids(ids);
    // Counted after the repeats are gone and before unknown identifiers go. With x, a, a and only
    // a known, this is 2, one identifier remains and unknown becomes 1.
    const std::size_t distinct = ids.size();
    retain_known_tweak_ids(ids, engine);
    const std::uint64_t unknown = distinct - ids.size();
    return BackupLoadResult{.file = path.filename().string(), .tweaks = std::move(ids), .unknown = unknown};
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::BackupLoadResult& result) {
    Json out = Json::object();
    out["file"] = result.file;
    out["tweaks"] = result.tweaks;
    out["unknown"] = result.unknown;
    return out;
}

}  // namespace veltra::json
