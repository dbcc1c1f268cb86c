#pragma once

// ASCII-only text helpers: Windows names (registry paths, executables, GUIDs) compare without
// regard to ASCII case, whatever the locale.

#include <algorithm>
#include <string>
#include <string_view>

namespace veltra {

inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

inline std::string ascii_uppered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return ascii_upper(c); });
    return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Without leading and trailing ASCII white space.
inline std::string_view trim_ascii_space(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace veltra
