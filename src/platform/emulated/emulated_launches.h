#pragma once

// The Windows Settings pages opened on the emulated machine. Linux has no such pages, so an
// opened page is recorded in the "launches" section of `machine.json`, where another process
// (and a test) can see it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/emulated/emulated_machine.h"

namespace veltra::platform::emulated {

inline constexpr std::string_view kLaunchesSection = "launches";
// The newest ones are kept, so clicking a button again and again cannot grow the file.
inline constexpr std::size_t kMaxLaunches = 100;

struct LaunchRecord {
    std::string uri;
    UtcTime opened_at{};
    bool operator==(const LaunchRecord&) const = default;
};

// Oldest first; a missing section is an empty list.
Result<std::vector<LaunchRecord>> read_launches(const json::Json& state);
void write_launches(json::Json& state, const std::vector<LaunchRecord>& launches);

Result<std::vector<LaunchRecord>> list_launches(const EmulatedMachine& machine);
Result<> record_launch(const EmulatedMachine& machine, std::string_view uri, UtcTime now = utc_now());

}  // namespace veltra::platform::emulated
