#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace veltra::gaming {

// The executable file name as profiles and priority rules keep it: trimmed, ASCII letters in
// lower case, 5 to 100 bytes ending in ".exe", only ASCII letters, digits and " ._-()+[]",
// and not a protected process.
Result<std::string> validate_exe_name(std::string_view text);

}  // namespace veltra::gaming
