#pragma once

// The single-instance guard where no session bus exists: an owner-only lock file, held with
// flock for as long as the process runs (or until it replaces itself with exec).

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace veltra::platform {

class InstanceLock {
  public:
    // Creates the folder (0700) and the file (0600) as needed. None: another process holds
    // the lock.
    static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace veltra::platform
