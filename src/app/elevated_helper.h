#pragma once

#include <string>
#include <vector>

namespace veltra::app {

// The helper mode: one administrator action, its reply written to the reply file.
// Exit code 0 on success, 1 for a failed action, 2 for bad arguments.
int run_elevated_helper(const std::vector<std::string>& args);

}  // namespace veltra::app
