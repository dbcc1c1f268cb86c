#pragma once

// The working-set bounds of a process as Windows keeps them: what a limit records so that it
// can be undone.

#include <cstdint>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace veltra::sys {

// The QUOTA_LIMITS_HARDWS_* bits of `WorkingSetState::flags`.
inline constexpr std::uint32_t kWorkingSetHardMinEnable = 0x1;
inline constexpr std::uint32_t kWorkingSetHardMinDisable = 0x2;
inline constexpr std::uint32_t kWorkingSetHardMaxEnable = 0x4;
inline constexpr std::uint32_t kWorkingSetHardMaxDisable = 0x8;

// The working-set bounds a process had before it was limited (QUOTA_LIMITS_HARDWS_* flags).
struct WorkingSetState {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint32_t flags = 0;
    bool operator==(const WorkingSetState&) const = default;
};

// Here, not in the source, so that the stored working-set records can hold its keys inline.
constexpr auto record_fields(json::Of<WorkingSetState>) {
    using W = WorkingSetState;
    const std::tuple fields{
        json::required("min", &W::min),
        json::required("max", &W::max),
        json::required("flags", &W::flags),
    };
    return json::record<W>("WorkingSetState", fields);
}

}  // namespace veltra::sys

namespace veltra::json {

// {"min":...,"max":...,"flags":...}; every key required, unknown keys skipped.
Json to_json(const sys::WorkingSetState& state);
Result<sys::WorkingSetState> read_working_set_state(const Json& value);

}  // namespace veltra::json
