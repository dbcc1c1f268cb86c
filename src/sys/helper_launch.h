#pragma once

// How the client starts the elevated helper with administrator rights, waits for it and takes
// its reply file.
//   linux:   our own launcher (a child process holding one end of a socket pair);
//   windows: ShellExecuteExW with the verb "runas" (the consent prompt).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"

namespace veltra::sys {

// This program's own executable.
Result<std::filesystem::path> own_executable();

struct HelperLaunch {
    std::filesystem::path executable;
    // The action's JSON in base64url, and the reply file the helper is to write.
    std::string encoded_action;
    std::filesystem::path reply;
    std::chrono::milliseconds timeout{0};
    // Set for the helper on top of this process's environment (linux only; Windows starts the
    // elevated process with its own environment).
    std::map<std::string, std::string> environment;
};

enum class HelperEnd : std::uint8_t { Exited, TimedOut };

// Starts the helper as "{exe} --vel-elevated {action} --result {reply}", each argument quoted
// so that it splits back whole, with administrator rights and waits for it. A declined prompt
// is Cancelled with kDeclinedText; a helper that could not be started is Os. A helper
// still running at the time-out is left running.
Result<HelperEnd> run_helper_elevated(const HelperLaunch& launch);

// The reply file `name` in `folder`, read only when it is a regular file of at most
// `max_bytes` that is no link; the file is removed in any case. None when it cannot be read.
std::optional<std::string> take_reply_file(const std::filesystem::path& folder, const std::string& name,
                                           std::size_t max_bytes);

}  // namespace veltra::sys
