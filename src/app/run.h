#pragma once

#include <string>
#include <vector>

namespace veltra::app {

// Builds and runs the desktop application; returns the process exit code.
int run(const std::vector<std::string>& args);

}  // namespace veltra::app
