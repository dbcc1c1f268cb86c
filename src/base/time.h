#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace veltra {

// A UTC instant at nanosecond precision (stored times come from a 100 ns clock).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// Whole milliseconds since the Unix epoch (the monitor's times).
inline std::int64_t unix_millis(UtcTime t) {
    return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

// RFC 3339 in UTC with "Z": a fraction only when there is one, of 3, 6 or 9 digits.
std::string format_rfc3339(UtcTime t);
// The same into `out`, which holds kRfc3339Capacity characters; returns the end.
inline constexpr std::size_t kRfc3339Capacity = 32;
char* write_rfc3339(char* out, UtcTime t);
// Any RFC 3339 offset is accepted and converted to UTC. Errors are DataFormat.
Result<UtcTime> parse_rfc3339(std::string_view text);

// "%Y%m%d%H%M%S" in UTC (the quarantine suffix).
std::string format_compact_stamp(UtcTime t);

namespace json {
inline Json time_json(UtcTime t) {
    return Json(format_rfc3339(t));
}
Result<UtcTime> read_time(const Json& value);
}  // namespace json

}  // namespace veltra
