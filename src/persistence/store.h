#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

namespace veltra::persistence {

// Writes `bytes` so that `path` holds either its old or its new content, never a mix: a
// unique temporary file in the same folder, synced, renamed over the target, folder synced.
// Missing folders are created. Callers serialise their own writes of one store.
Result<> write_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same for a file made of `pieces`, written one after another.
Result<> write_atomic(const std::filesystem::path& path, std::span<const std::string_view> pieces);

// Whether `name` is one of write_atomic's temporary names: "{file}.{8 hex digits}.tmp".
bool is_atomic_write_temp_name(std::string_view name);

// Deletes what writes cut short left in `folder` (its own level only): files with
// write_atomic's temporary names. Only safe while no other process writes there. Returns how
// many went.
std::size_t remove_unfinished_writes(const std::filesystem::path& folder);

// Moves a store aside as "{name}.corrupt-{%Y%m%d%H%M%S}", with "-2", "-3"... when that name
// is taken, so an earlier copy is never replaced. Returns the new path, or nullopt when the
// rename failed (the file then stays where it was).
std::optional<std::filesystem::path> quarantine_store(const std::filesystem::path& path);

enum class StoreTextKind { Missing, Moved, Text };
struct StoreText {
    StoreTextKind kind;
    std::string text;
};
// Step one of loading: the file's text, or Missing when there is no file, or Moved when the
// file exists but could not be read and was set aside (so the next save cannot destroy it).
StoreText read_store_text(const std::filesystem::path& path);

// Sets a store that did not parse aside and logs "Corrupt data file {}: {}".
void report_corrupt_store(const std::filesystem::path& path, const AppError& error);

// Reads a store: its record, or `fallback` when it is missing, unreadable or damaged.
// Never fails. `read` turns the parsed JSON into the record (Result<T>).
template <class T, class F>
T load_json_store(const std::filesystem::path& path, F&& read, T fallback) {
    auto file = read_store_text(path);
    if (file.kind != StoreTextKind::Text)
        return fallback;
    auto parsed = json::parse_strict(file.text);
    if (!parsed) {
        report_corrupt_store(path, parsed.error());
        return fallback;
    }
    Result<T> record = read(*parsed);
    if (!record) {
        report_corrupt_store(path, record.error());
        return fallback;
    }
    return std::move(*record);
}

// Serialises `value` in the store layout and writes it with write_atomic.
Result<> save_json_store(const std::filesystem::path& path, const json::Json& value);

}  // namespace veltra::persistence
