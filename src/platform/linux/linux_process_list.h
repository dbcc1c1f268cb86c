#pragma once

// The process list of the linux build, read from procfs: /proc/{pid}/stat for the parent,
// state, processor ticks, sizes and start, /proc/{pid}/status for the owner, /proc/{pid}/io
// for the disk counters (readable only for our own processes unless we are root) and the
// `exe` link for the image path. What cannot be read is left unknown, never 0.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "monitoring/process_list.h"

namespace veltra::platform {

struct LinuxProcessListOptions {
    std::filesystem::path proc_root = "/proc";
    // None: the real uid of this process.
    std::optional<uid_t> current_uid;
    // None: the processors online.
    std::optional<unsigned> logical_processors;
};

class LinuxProcessList final : public monitoring::ProcessListReader {
  public:
    explicit LinuxProcessList(LinuxProcessListOptions options = {});

    std::vector<monitoring::ProcessInfo> read_processes() override;

  private:
    // What the next call measures its rates against, by pid.
    struct Counters {
        std::uint64_t start_ticks = 0;
        std::uint64_t cpu_ticks = 0;
        std::optional<std::uint64_t> read_bytes;
        std::optional<std::uint64_t> write_bytes;
    };

    std::filesystem::path m_proc_root;
    uid_t m_current_uid;
    unsigned m_logical_processors;
    std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Counters> m_previous;
    std::optional<std::chrono::steady_clock::time_point> m_previous_at;
};

}  // namespace veltra::platform
