#pragma once

// UTF-8 text as people see it: well-formed sequences, characters (code points) rather than
// bytes, and Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra {

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD; texts from the system (process names, labels) are not always UTF-8.
std::string replace_invalid_utf8(std::string_view text);
// The same, in place; a valid text (nearly always) is left untouched without a copy.
void repair_utf8(std::string& text);

// In the three below a broken sequence counts as one character per byte.
// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count);
// The number of characters of `text`.
std::size_t character_count(std::string_view text);
// `text` without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace veltra
