/*
 * Replaces data files whole and moves unusable ones out of the way, so a later save cannot
 * overwrite them. Writing goes through a temporary file and a rename; its name pattern is shared
 * with the check that the folder sweep uses to find leftovers. Reading tells a missing file from
 * an unreadable one, and only the latter is set aside. The functions share no state in memory.
 */
#include "persistence/store.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/time.h"
#include "sys/file_io.h"

namespace veltra::persistence {

namespace fs = std::filesystem;

namespace {
auto logger() {
    return log::get("veltra_lib::persistence");
}
}  // namespace

Result<> write_atomic(const fs::path& path, std::string_view bytes) {
    return write_atomic(path, std::span<const std::string_view>(&bytes, 1));
}

Result<> write_atomic(const fs::path& path, std::span<const std::string_view> pieces) {
    const fs::path folder = path.parent_path();
    // A bare file name has an empty parent, which leaves no folder to create.
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail(AppError::io(ec, folder.string()));
    }
    // A unique name per write, so two writers can never share (and truncate) one temporary file.
    fs::path temp = path;
    // "settings.json" becomes, for example, "settings.json.1a2b3c4d.tmp". A change of this pattern
    // must also be made in is_atomic_write_temp_name, or leftovers would no longer be found.
    temp += fmt::format(".{}.tmp", new_uuid_v4().substr(0, 8));
    TRY(sys::write_new_file_synced(temp, pieces));
    if (auto renamed = sys::rename_replacing(temp, path); !renamed) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return renamed;
    }
    // An error here reaches the caller although the new content already stands under `path`.
    return sys::sync_directory(folder);
}

bool is_atomic_write_temp_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kUnique = 8;
    // The shortest match has 14 characters, as in "a.1a2b3c4d.tmp": one of the file's name, the
    // dot, 8 digits and the suffix.
    if (name.size() < 1 + 1 + kUnique + kSuffix.size() || !name.ends_with(kSuffix))
        return false;
    const std::string_view unique = name.substr(name.size() - kSuffix.size() - kUnique, kUnique);
    const bool hex =
        std::ranges::all_of(unique, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && name[name.size() - kSuffix.size() - kUnique - 1] == '.';
}

std::size_t remove_unfinished_writes(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    // A folder that cannot be opened gives no entries, and an error on the way ends the sweep with
    // the count so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code type_ec;
        // is_regular_file follows links, so links need their own test to be left alone.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec) ||
            !is_atomic_write_temp_name(path.filename().string()))
            continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec))
            ++removed;
        else if (remove_ec)
            logger()->warn("Could not remove the unfinished write {}: {}", path.string(),
                           remove_ec.message());
    }
    if (removed > 0)
        logger()->info("Removed {} unfinished data file writes from {}", removed, folder.string());
    return removed;
}

std::optional<fs::path> quarantine_store(const fs::path& path) {
    const std::string stamp = format_compact_stamp(utc_now());
    for (int attempt = 1; attempt < 1000; ++attempt) {
        fs::path target = path;
        target +=
            attempt == 1 ? fmt::format(".corrupt-{}", stamp) : fmt::format(".corrupt-{}-{}", stamp, attempt);
        auto moved = sys::rename_no_replace(path, target);
        if (moved)
            return target;
        // Only a taken name is worth another try; any other error would meet the next name too.
        if (moved.error().io_code() != std::errc::file_exists)
            return std::nullopt;
    }
    return std::nullopt;
}

StoreText read_store_text(const fs::path& path) {
    auto text = sys::read_whole_file(path);
    if (text)
        return {StoreTextKind::Text, std::move(*text)};
    std::error_code ec;
    // The link itself is examined, so a link whose target is gone counts as present and is moved
    // aside.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return {StoreTextKind::Missing, {}};
    // It is there but unreadable: keep it out of the way of the next save.
    auto moved = quarantine_store(path);
    logger()->warn("Unreadable data file {}: {}; {}", path.string(), app_error_message(text.error()),
                   moved ? fmt::format("moved aside to {}", moved->string())
                         : std::string("it could not be moved aside"));
    return {StoreTextKind::Moved, {}};
}

void report_corrupt_store(const fs::path& path, const AppError& error) {
    logger()->warn("Corrupt data file {}: {}", path.string(), error.detail());
    quarantine_store(path);
}

Result<> save_json_store(const fs::path& path, const json::Json& value) {
    return write_atomic(path, json::dump_pretty(value));
}

}  // namespace veltra::persistence
