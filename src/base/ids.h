#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace veltra {

// A new random UUID version 4 in lower-case hyphenated form (36 characters).
std::string new_uuid_v4();

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case) joined by "-".
bool is_guid_text(std::string_view text);

// Base64url without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Refuses padding, characters outside the alphabet and a dangling 6-bit group.
Result<std::string> base64url_decode(std::string_view text);
// Standard base64 (RFC 4648 section 4) with its padding.
Result<std::string> base64_decode(std::string_view text);

}  // namespace veltra
