#pragma once

// Putting a new program file in place of the running one.

#include <filesystem>

#include "base/error.h"

namespace veltra::sys {

// Moves `new_file` (in the same folder) onto `executable`. On Linux one rename replaces it. On
// Windows a running program cannot be replaced, but it can be renamed: it goes aside to
// "{name}.old" first, the new file moves in, and the old one is moved back when that fails. An
// aside file left by an earlier update is removed first (when it still runs, this one takes
// another name); the one made now is removed when it is not running.
Result<> replace_executable(const std::filesystem::path& new_file, const std::filesystem::path& executable);

// "{executable}.old": where the Windows replacement puts the program it replaces.
std::filesystem::path executable_aside(const std::filesystem::path& executable);

}  // namespace veltra::sys
