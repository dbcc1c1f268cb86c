#pragma once

// System Restore on the emulated machine: the restore points kept in the state file's
// "restorePoints" section, and whether System Protection is on for the system drive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"

namespace veltra::platform::emulated {

struct RestorePoint {
    std::uint64_t sequence = 0;
    std::string description;
    UtcTime created_at{};
    bool operator==(const RestorePoint&) const = default;
};

struct RestorePointState {
    bool protection = true;
    std::vector<RestorePoint> points;  // oldest first
    bool operator==(const RestorePointState&) const = default;
};

// The status numbers that the restore-point call reports.
inline constexpr std::uint32_t kRestoreStatusOk = 0;
inline constexpr std::uint32_t kRestoreStatusAccessDenied = 5;
inline constexpr std::uint32_t kRestoreStatusServiceDisabled = 1058;

// As Windows does by default: a request within this time of the newest point succeeds
// without making a new one.
inline constexpr std::chrono::hours kRestorePointInterval{24};

struct RestorePointRequest {
    std::uint32_t status = kRestoreStatusOk;
    // The point made; none when the request failed or was skipped for a recent point.
    std::optional<RestorePoint> created;
};

Result<RestorePointState> read_restore_points(const json::Json& state);
void write_restore_points(json::Json& state, const RestorePointState& points);

Result<RestorePointState> restore_points(const EmulatedMachine& machine);
// The call itself: an error only when the machine's state cannot be read or written; what
// System Restore answers is the request's status.
Result<RestorePointRequest> request_restore_point(const EmulatedMachine& machine, Elevation elevation,
                                                  std::string_view description, UtcTime now = utc_now());
Result<> set_system_protection(const EmulatedMachine& machine, bool on);

}  // namespace veltra::platform::emulated
