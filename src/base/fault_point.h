#pragma once

// Named places where a test can make the process die abruptly. They exist for the
// kill-and-restart recovery test, which needs the process to end between two steps that a
// real crash could separate; nothing else sets them.

#include <string_view>

namespace veltra {

// Kills the process with SIGKILL when the environment variable VELTRA_FAULT_POINT (read once
// per process) equals `name`; does nothing otherwise.
void hit_fault_point(std::string_view name);

}  // namespace veltra
