#pragma once

// UTF-8 text as people see it: well-formed sequences, characters (code points) rather than
// bytes, and Unicode white space; and its conversion to UTF-16, the Windows encoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// The code points of well-formed UTF-8; none when any sequence is broken.
std::optional<std::u32string> decode_utf8(std::string_view text);

// The bytes of the well-formed sequence that `text` (not empty) starts with; 0 when it is broken.
std::size_t well_formed_utf8_length(std::string_view text);
// The UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD; texts from the system (process names, labels) are not always UTF-8.
std::string replace_invalid_utf8(std::string_view text);
// The same, in place; a valid text (nearly always) is left untouched without a copy.
void repair_utf8(std::string& text);

// In the three below a broken sequence counts as one character per byte, none of them
// white space.
// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count);
// The number of characters of `text`.
std::size_t character_count(std::string_view text);
// `text` without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

// UTF-8 to UTF-16 units and back. A broken sequence (once per longest well-formed start) and
// an unpaired surrogate become U+FFFD; neither direction fails. (The standard library has no
// lossy conversion of its own.)
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace veltra
