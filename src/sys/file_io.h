#pragma once

// The few file operations whose durability or atomicity the portable library cannot express.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace veltra::sys {

// Creates `path` (which must not exist), writes `pieces` one after another and flushes them
// to the disk. On failure the partly written file is removed. A store made of many record
// texts is written from them as they are, without joining them into one copy first.
Result<> write_new_file_synced(const std::filesystem::path& path, std::span<const std::string_view> pieces);
inline Result<> write_new_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    return write_new_file_synced(path, std::span<const std::string_view>(&bytes, 1));
}

// Renames `from` onto `to`, replacing a file there.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing is at `to`; an existing `to` gives EEXIST.
Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries, so that a rename inside it survives a power cut.
Result<> sync_directory(const std::filesystem::path& folder);

// Reads a whole regular file. A link in the last part of `path` is not followed, and a FIFO,
// device or socket there is refused without waiting on it.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A lock file every running instance holds shared for its whole life, so that a process can
// tell whether it is the only one using a folder. Released when destroyed.
class SharedUseLock {
  public:
    // Creates the file when missing. `when_alone` runs first, under an exclusive hold, when no
    // other process holds the file; otherwise this waits while another has it exclusively.
    static Result<SharedUseLock> acquire(const std::filesystem::path& file,
                                         const std::function<void()>& when_alone);

    SharedUseLock(SharedUseLock&& other) noexcept;
    SharedUseLock& operator=(SharedUseLock&& other) noexcept;
    SharedUseLock(const SharedUseLock&) = delete;
    SharedUseLock& operator=(const SharedUseLock&) = delete;
    ~SharedUseLock();

  private:
    explicit SharedUseLock(std::intptr_t native) : m_native(native) {}
    std::intptr_t m_native;  // a descriptor or a handle
};

}  // namespace veltra::sys
