#include "sys/executable_swap.h"

#include <windows.h>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/windows/win_util.h"

namespace veltra::sys {

using namespace platform;

namespace fs = std::filesystem;

std::filesystem::path executable_aside(const std::filesystem::path& executable) {
    fs::path aside = executable;
    aside += ".old";
    return aside;
}

Result<> replace_executable(const fs::path& new_file, const fs::path& executable) {
    fs::path aside = executable_aside(executable);
    // Left by the update before. When that program still runs (a second update without a
    // restart), this one goes aside under a name of its own.
    if (!::DeleteFileW(aside.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        aside += fmt::format("-{}", ::GetTickCount64());
    if (!::MoveFileExW(executable.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return fail(windows::windows_error(::GetLastError(),
                                           fmt::format("could not move {} aside", executable.string())));
    if (!::MoveFileExW(new_file.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (!::MoveFileExW(aside.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH))
            log::get("veltra_lib::shell::updater")
                ->error("could not move the program back from {}: {}", aside.string(),
                        windows::system_message(::GetLastError()));
        return fail(windows::windows_error(
            error, fmt::format("could not move the update to {}", executable.string())));
    }
    // The running program's file stays until the next update removes it.
    ::DeleteFileW(aside.c_str());
    return {};
}

}  // namespace veltra::sys
