#pragma once

// Starting a program without a shell: an argument vector, default signal handling, an empty
// signal mask, /dev/null as input and none of our other descriptors.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace veltra::platform {

struct SpawnRequest {
    std::string program;  // looked up on PATH when it holds no '/'
    std::vector<std::string> arguments;
    bool new_session = false;              // a Ctrl+C meant for us does not reach it
    bool discard_output = false;           // standard output and error to /dev/null
    int output_fd = -1;                    // else, when set: standard output and error to this descriptor
    std::filesystem::path working_folder;  // ours when empty
};

Result<pid_t> spawn_program(const SpawnRequest& request);

// Runs the program to its end and answers its exit code. One that is still running after
// `limit` is killed and answers Os "... did not finish".
Result<int> run_program(const SpawnRequest& request, std::chrono::milliseconds limit);

}  // namespace veltra::platform
