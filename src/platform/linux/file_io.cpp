/*
 * Durable writes, atomic renames, whole-file reads and a lock shared between processes, built on
 * Linux system calls. To replace a file so that it survives a power cut, a caller writes a new one
 * with write_new_file_synced, renames it into place and then calls sync_directory on the folder,
 * in that order. Both flushes go through sync_entry, whose function set_sync_function can swap.
 * Failures are returned as errors built from errno.
 */
#include "sys/file_io.h"
#include "platform/linux/file_sync.h"
#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace veltra::platform {

namespace {

// Must be called before any other call that may change errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::atomic<SyncFunction> g_sync{nullptr};

int sync_entry(int fd, SyncedEntry entry, const std::filesystem::path& path) {
    // Loaded once, so the function tested is the one called, even if another thread swaps it in
    // between.
    const SyncFunction sync = g_sync.load(std::memory_order_acquire);
    return sync ? sync(fd, entry, path) : ::fsync(fd);
}

}  // namespace

void set_sync_function(SyncFunction sync) {
    g_sync.store(sync, std::memory_order_release);
}

}  // namespace veltra::platform

namespace veltra::sys {

using namespace platform;

namespace {

// Writes every piece in gather writes of at most IOV_MAX pieces; a short write goes on from
// where it stopped. False with errno set on failure.
bool write_pieces(int fd, std::span<const std::string_view> pieces) {
    std::vector<iovec> batch;
    batch.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    std::size_t next = 0;
    for (;;) {
        // Tops the batch up after each write. Empty pieces are skipped, so an empty batch can only
        // mean that every piece is written.
        for (; next < pieces.size() && batch.size() < IOV_MAX; ++next) {
            if (!pieces[next].empty())
                batch.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
        }
        if (batch.empty())
            return true;
        const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // For example, with pieces of 5 and 10 bytes and 8 written, the first is dropped, 3 bytes
        // are left over, and the second goes on from its byte 3 with 7 to go.
        auto left = static_cast<std::size_t>(n);
        std::size_t done = 0;
        while (done < batch.size() && left >= batch[done].iov_len)
            left -= batch[done++].iov_len;
        if (done < batch.size()) {
            batch[done].iov_base = static_cast<char*>(batch[done].iov_base) + left;
            batch[done].iov_len -= left;
        }
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

}  // namespace

// O_EXCL makes an existing path fail at the open, before `abandon` can unlink anything, so a file
// already there is never removed. Only the file is flushed; its name in the folder needs
// sync_directory.
Result<> write_new_file_synced(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return fail(AppError::io(last_error(), path.string()));
    auto abandon = [&](std::error_code ec) {
        ::close(fd.release());
        ::unlink(path.c_str());
        return fail(AppError::io(ec, path.string()));
    };
    if (!write_pieces(fd.get(), pieces))
        return abandon(last_error());
    if (sync_entry(fd.get(), SyncedEntry::File, path) != 0)
        return abandon(last_error());
    // close can still report a write error that was held back. The descriptor is released first
    // because Linux frees it even when close fails, and a second close could hit an unrelated
    // file.
    if (::close(fd.release()) != 0) {
        auto ec = last_error();
        ::unlink(path.c_str());
        return fail(AppError::io(ec, path.string()));
    }
    return {};
}

// The switch is atomic: at every moment `to` names either the old file or the new one. Both paths
// must be on one mounted file system, else it fails with EXDEV.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(AppError::io(last_error(), to.string()));
    return {};
}

Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only these two codes lead to the fallback. Others, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(AppError::io(last_error(), to.string()));
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        auto ec = last_error();
        if (ec.value() == EEXIST)
            return fail(AppError::io(ec, to.string()));
        // Not even links (a folder, or a FAT-like file system): check, then rename.
        struct stat st {};
        // lstat does not follow links, so a dangling link at `to` also counts as taken.
        if (::lstat(to.c_str(), &st) == 0)
            return fail(AppError::io({EEXIST, std::generic_category()}, to.string()));
        return rename_replacing(from, to);
    }
    ::unlink(from.c_str());
    return {};
}

Result<> sync_directory(const std::filesystem::path& folder) {
    // The parent_path of a bare file name is empty, which here means the current folder.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(AppError::io(last_error(), folder.string()));
    // Some file systems cannot flush a folder and answer EINVAL; that counts as success.
    if (sync_entry(fd.get(), SyncedEntry::Folder, folder) != 0 && errno != EINVAL)
        return fail(AppError::io(last_error(), folder.string()));
    return {};
}

// O_NONBLOCK: opening a FIFO put in a file's place would otherwise wait for a writer forever.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(AppError::io(last_error(), path.string()));
    // Asked of the open descriptor, so the answer is about the file that is then read, even if the
    // path changes meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(AppError::io(last_error(), path.string()));
    if (S_ISDIR(st.st_mode))
        return fail(AppError::io({EISDIR, std::generic_category()}, path.string()));
    if (!S_ISREG(st.st_mode))
        return fail(AppError::io_message(fmt::format("{}: not a regular file", path.string())));
    std::string out;
    // The size is only a hint. Reading goes on to the end of the file, so one that grows, or a
    // /proc file that states size 0, is still read in full.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(AppError::io(last_error(), path.string()));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs `when_alone` under the exclusive lock, thus only while no other holder exists, and returns
// with a shared lock in either case. Later callers then find the lock taken and skip `when_alone`.
Result<SharedUseLock> SharedUseLock::acquire(const std::filesystem::path& file,
                                             const std::function<void()>& when_alone) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return fail(AppError::io(last_error(), file.string()));
    auto lock = [&](int operation) {
        while (::flock(fd.get(), operation) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    };
    // LOCK_NB turns "someone else holds it" into EWOULDBLOCK at once; the shared request further
    // down may wait.
    if (lock(LOCK_EX | LOCK_NB))
        when_alone();
    else if (errno != EWOULDBLOCK)
        return fail(AppError::io(last_error(), file.string()));
    // Turns the exclusive hold into a shared one, or waits for one.
    if (!lock(LOCK_SH))
        return fail(AppError::io(last_error(), file.string()));
    // The lock belongs to the open descriptor and lasts until that is closed. The lock file itself
    // stays on disk.
    return SharedUseLock(fd.release());
}

SharedUseLock::SharedUseLock(SharedUseLock&& other) noexcept : m_native(std::exchange(other.m_native, -1)) {}

SharedUseLock& SharedUseLock::operator=(SharedUseLock&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_native >= 0)
            ::close(static_cast<int>(m_native));
        m_native = std::exchange(other.m_native, -1);
    }
    return *this;
}

// Closing the descriptor gives up the lock; a moved-from object holds -1 and releases nothing.
SharedUseLock::~SharedUseLock() {
    if (m_native >= 0)
        ::close(static_cast<int>(m_native));
}

}  // namespace veltra::sys
