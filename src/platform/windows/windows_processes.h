#pragma once

// `ProcessAccess` on the Windows process functions. Every operation opens the process with
// the least rights it needs and closes it before it returns; an operation that changes a
// process first checks that the pid still names the run it was given (its creation time),
// so a reused pid is never changed.
//
// A commit limit is a job object holding the process, with a per-process memory limit. The
// job handles are kept by (pid, creation time) until the limit is removed.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/windows/win_util.h"
#include "sys/process_access.h"

namespace veltra::platform::windows {

struct WindowsProcessesOptions {
    // None: the SID of this process's own token.
    std::optional<std::vector<std::uint8_t>> current_user_sid;
};

// The owner SID of a process's token, as bytes; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> process_owner_sid(HANDLE process);
// The same of a token opened with TOKEN_QUERY.
std::optional<std::vector<std::uint8_t>> token_user_sid(HANDLE token);

// The class a GetPriorityClass value stands for: exactly one known bit, else normal.
sys::PriorityClass priority_class_from_windows(DWORD value);
// The Windows value of a class.
DWORD windows_priority_class(sys::PriorityClass value);

class WindowsProcesses final : public sys::ProcessAccess {
  public:
    explicit WindowsProcesses(WindowsProcessesOptions options = {});

    Result<sys::ProcessIdentity> process_identity(std::uint32_t pid) const override;
    Result<sys::PriorityClass> priority_class(std::uint32_t pid) const override;
    Result<> set_priority_class(std::uint32_t pid, std::uint64_t start_time,
                                sys::PriorityClass value) const override;
    Result<> terminate_process(std::uint32_t pid, std::uint64_t start_time) const override;
    Result<sys::ProcessMemory> process_memory(std::uint32_t pid) const override;
    Result<sys::WorkingSetState> limit_working_set(std::uint32_t pid, std::uint64_t start_time,
                                                   std::uint64_t max_bytes) const override;
    Result<> restore_working_set(std::uint32_t pid, std::uint64_t start_time,
                                 const sys::WorkingSetState& state) const override;
    Result<> set_commit_limit(std::uint32_t pid, std::uint64_t start_time,
                              std::uint64_t max_bytes) const override;
    Result<bool> remove_commit_limit(std::uint32_t pid, std::uint64_t start_time) const override;
    std::size_t remove_all_commit_limits() const override;
    std::uint32_t current_process_id() const override;

    // How many job objects are held, for tests.
    std::size_t held_job_count() const;

  private:
    struct Key {
        std::uint32_t pid = 0;
        std::uint64_t start_time = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<std::uint64_t>{}(key.start_time * 0x9E3779B97F4A7C15ull ^ key.pid);
        }
    };

    std::optional<std::vector<std::uint8_t>> m_current_sid;
    mutable std::mutex m_jobs_mutex;
    mutable std::unordered_map<Key, Handle, KeyHash> m_jobs;
};

}  // namespace veltra::platform::windows
