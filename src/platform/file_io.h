#pragma once

// The few file operations whose durability or atomicity the portable library cannot express.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace veltra::platform {

// Creates `path` (which must not exist), writes `bytes` and flushes them to the disk.
// On failure the partly written file is removed.
Result<> write_new_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` onto `to`, replacing a file there.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing is at `to`; an existing `to` gives EEXIST.
Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries, so that a rename inside it survives a power cut.
Result<> sync_directory(const std::filesystem::path& folder);

// Reads a whole regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace veltra::platform
