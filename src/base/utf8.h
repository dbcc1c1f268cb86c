#pragma once

// UTF-8 text as people see it: characters (code points) rather than bytes, and Unicode white
// space. A broken sequence counts as one character per byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra {

// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count);
// The number of characters of `text`.
std::size_t character_count(std::string_view text);
// `text` without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace veltra
