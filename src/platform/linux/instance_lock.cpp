/*
 * Holds an exclusive flock on a file for as long as an InstanceLock lives: acquire opens and locks
 * it, moves hand the descriptor on, and the destructor's close drops the lock but leaves the file.
 */
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace veltra::platform {

namespace fs = std::filesystem;

namespace {

AppError errno_error(std::string_view context) {
    return AppError::io(std::error_code(errno, std::generic_category()), context);
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::acquire(const fs::path& file) {
    const fs::path folder = file.parent_path();
    // Makes the last folder only; a missing parent above it is returned as an error.
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno_error(folder.string()));
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(errno_error(file.string()));
    // Owns fd from here on, so the returns below close it.
    InstanceLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held elsewhere, even by an earlier acquire in this process: an empty optional, not an
        // error.
        if (errno == EWOULDBLOCK)
            return std::optional<InstanceLock>{};
        return fail(errno_error(file.string()));
    }
    // Owner-only, also when an older file had other bits; the pid tells a person who holds it.
    ::fchmod(fd, 0600);
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Without the cut, 99 written over 12345 would leave 45 on a second line.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return std::optional<InstanceLock>(std::move(lock));
}

// The source keeps -1, so its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace veltra::platform
