#pragma once

// ProcessAccess on real Linux processes, read through procfs.
//
// Priority classes are nice values: idle 19, belowNormal 10, normal 0, aboveNormal -5,
// high -10, set on every thread of the process (nice is per thread on Linux). A read takes
// the class whose nice range holds the main thread's nice: idle 15..19, belowNormal 5..14,
// normal -2..4, aboveNormal -7..-3, high -20..-8; a process under SCHED_FIFO or SCHED_RR
// reads as realtime and one under SCHED_IDLE as idle, whatever its nice.
//
// Kernel threads (PF_KTHREAD in /proc/{pid}/stat) are system processes, like pid 0: every
// operation on one answers `system_process()`.
//
// A commit limit is the soft RLIMIT_AS set through prlimit; the hard limit is left alone, so
// the earlier soft limit can always be put back. Linux has no per-process resident-set limit
// without cgroup delegation, so a working-set limit is only recorded, in `WorkingSetRecords`.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "persistence/store_saver.h"
#include "recovery/journal_records.h"
#include "sys/process_access.h"

namespace veltra::platform {

// One run of one process.
struct ProcessKey {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    auto operator<=>(const ProcessKey&) const = default;
};

struct ProcessKeyHash {
    std::size_t operator()(const ProcessKey& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.start_time * 0x9E3779B97F4A7C15ull ^ key.pid);
    }
};

// Where working-set limits are kept, by process run. Callers may share one object.
class WorkingSetRecords {
  public:
    // What a record becomes, given what it is; none forgets it.
    using Change =
        std::function<std::optional<sys::WorkingSetState>(const std::optional<sys::WorkingSetState>&)>;

    virtual ~WorkingSetRecords() = default;
    virtual Result<std::optional<sys::WorkingSetState>> find(const ProcessKey& key) const = 0;
    // Reads, changes and writes the record of `key` as one step; answers the record before.
    virtual Result<std::optional<sys::WorkingSetState>> update(const ProcessKey& key,
                                                               const Change& change) = 0;

    Result<> store(const ProcessKey& key, const sys::WorkingSetState& state);
    // Forgetting a key that is not held succeeds.
    Result<> erase(const ProcessKey& key);
};

class MemoryWorkingSetRecords final : public WorkingSetRecords {
  public:
    Result<std::optional<sys::WorkingSetState>> find(const ProcessKey& key) const override;
    Result<std::optional<sys::WorkingSetState>> update(const ProcessKey& key, const Change& change) override;

  private:
    mutable std::mutex m_mutex;
    std::map<ProcessKey, sys::WorkingSetState> m_records;
};

// Kept in "working-set-limits.json" in `folder`, so the records outlive the program: read
// once, then answered from memory; a change writes the file whole. A damaged file is set
// aside and counts as empty.
class FileWorkingSetRecords final : public WorkingSetRecords {
  public:
    explicit FileWorkingSetRecords(std::filesystem::path folder,
                                   persistence::StoreSaver::Write write = persistence::save_json_store);

    Result<std::optional<sys::WorkingSetState>> find(const ProcessKey& key) const override;
    // Writes the file only when the record changed; readers never wait for the write.
    Result<std::optional<sys::WorkingSetState>> update(const ProcessKey& key, const Change& change) override;

    const std::filesystem::path& file() const { return m_store.path(); }

  private:
    persistence::CachedStore<std::map<ProcessKey, sys::WorkingSetState>> m_store;
};

struct LinuxProcessesOptions {
    // Tests point this at a fake tree; the acting calls still reach the real pids.
    std::filesystem::path proc_root = "/proc";
    // None: kept in memory for the life of the object.
    std::shared_ptr<WorkingSetRecords> working_sets;
    // None: the real uid of this process.
    std::optional<uid_t> current_uid;
};

// The nice value a class is set as; none for realtime, which is never set.
std::optional<int> priority_class_nice(sys::PriorityClass value);
// The class whose nice range holds `nice` (ranges at the top of this file).
sys::PriorityClass priority_class_for_nice(int nice);

class LinuxProcesses final : public sys::ProcessAccess {
  public:
    explicit LinuxProcesses(LinuxProcessesOptions options = {});
    // Commit limits stay on their processes; the shutdown clean-up removes them explicitly.
    ~LinuxProcesses() override = default;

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

  private:
    class Pinned;

    // Opens `pid` and checks that it is still the run that started at `start_time`.
    Result<Pinned> pin(std::uint32_t pid, std::uint64_t start_time) const;
    Result<std::uint64_t> boot_time() const;
    // Puts the soft RLIMIT_AS back to `previous_soft` (within the current hard limit).
    Result<> restore_address_limit(const Pinned& process, std::uint64_t previous_soft) const;

    std::filesystem::path m_proc_root;
    std::shared_ptr<WorkingSetRecords> m_working_sets;
    uid_t m_current_uid;
    // Seconds since 1970 at boot, read once so that every start time of this object uses the same base.
    Result<std::uint64_t> m_boot_time;

    // (pid, start time) -> the soft RLIMIT_AS before our limit. The mutex guards the map only:
    // it is never held across a prlimit.
    mutable std::mutex m_commit_mutex;
    mutable std::unordered_map<ProcessKey, std::uint64_t, ProcessKeyHash> m_commit_limits;
};

}  // namespace veltra::platform
