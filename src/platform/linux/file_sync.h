#pragma once

// The flush behind write_new_file_synced and sync_directory. It is fsync unless a test puts
// its own in place, to see the syncs in their order or to make one fail.

#include <filesystem>

namespace veltra::platform {

enum class SyncedEntry { File, Folder };

// Returns 0, or -1 with errno set, as fsync does.
using SyncFunction = int (*)(int fd, SyncedEntry entry, const std::filesystem::path& path);

// nullptr puts fsync back.
void set_sync_function(SyncFunction sync);

}  // namespace veltra::platform
