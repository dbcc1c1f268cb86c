#pragma once

#include <string>
#include <string_view>

namespace veltra {

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD; texts from the system (process names, labels) are not always UTF-8.
std::string replace_invalid_utf8(std::string_view text);
// The same, in place; a valid text (nearly always) is left untouched without a copy.
void repair_utf8(std::string& text);

}  // namespace veltra
