/*
 * Normalises an executable name first and then checks its length, suffix, characters and
 * protection, so every check and the returned value see the same text.
 */
#include "gaming/exe_name.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "processes/protection.h"

namespace veltra::gaming {

namespace {

// Counts the suffix: "a.exe" has 5 bytes and passes, ".exe" alone has 4 and fails.
constexpr std::size_t kMinExeNameBytes = 5;
constexpr std::size_t kMaxExeNameBytes = 100;

bool allowed_in_exe_name(char c) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return letter_or_digit || std::string_view(" ._-()+[]").find(c) != std::string_view::npos;
}

}  // namespace

Result<std::string> validate_exe_name(std::string_view text) {
    const std::string name = ascii_lowered(trim_unicode_space(text));
    if (name.size() < kMinExeNameBytes || name.size() > kMaxExeNameBytes || !name.ends_with(".exe"))
        return fail(AppError::invalid_input("enter an executable file name such as game.exe"));
    // Tested byte by byte, so a letter outside ASCII is refused, as are path separators.
    if (!std::ranges::all_of(name, allowed_in_exe_name))
        return fail(AppError::invalid_input("the file name contains unsupported characters"));
    if (auto reason = processes::classify_process_name(name))
        return fail(AppError::forbidden(fmt::format("{} is protected: {}", name, *reason)));
    return name;
}

}  // namespace veltra::gaming
