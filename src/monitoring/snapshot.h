#pragma once

// The monitor's per-tick snapshot, as far as the rest of the program reads it so far: memory
// use and the disks' free space.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/monitor_state.h"

namespace veltra::monitoring {

struct MemoryStatus {
    // used × 100 / total; 0 when the total is 0.
    float usage_percent = 0;
    bool operator==(const MemoryStatus&) const = default;
};

struct DiskStatus {
    // The mount point as displayed, for example "C:\".
    std::string mount;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool operator==(const DiskStatus&) const = default;
};

struct Snapshot {
    MemoryStatus memory;
    std::vector<DiskStatus> disks;
    bool operator==(const Snapshot&) const = default;
};

// A copy of the latest snapshot, or none before the monitor's first tick. The monitor does
// not publish snapshots yet, so there is none.
inline std::optional<Snapshot> latest_snapshot(const MonitorState& /*state*/) {
    return std::nullopt;
}

}  // namespace veltra::monitoring
