#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace veltra::sys {

// realtime is read from processes but never set.
enum class PriorityClass : std::uint8_t { Idle, BelowNormal, Normal, AboveNormal, High, Realtime };

inline constexpr std::array<std::string_view, 6> kPriorityClassLabels{
    "Low", "Below normal", "Normal", "Above normal", "High", "Realtime"};

// The text shown to the user ("Below normal").
inline std::string_view priority_class_label(PriorityClass value) {
    return kPriorityClassLabels[static_cast<std::size_t>(value)];
}

}  // namespace veltra::sys

namespace veltra::json {

template <>
struct EnumNames<sys::PriorityClass> {
    static constexpr std::array<std::string_view, 6> names{"idle",        "belowNormal", "normal",
                                                           "aboveNormal", "high",        "realtime"};
};

}  // namespace veltra::json
