/*
 * Turns the shell's two Recycle Bin calls into counts or a status that holds the HRESULT's bits,
 * with message text filled in for failures alone.
 */
#include "platform/windows/windows_recycle_bin.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

optimizer::ShellStatus shell_status(HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    return {code, FAILED(hr) ? hresult_message(code) : std::string()};
}

}  // namespace

std::expected<optimizer::ShellBinCounts, optimizer::ShellStatus> WindowsRecycleBin::query() const {
    SHQUERYRBINFO info{};
    // The shell reads cbSize to learn which structure it was given, so it must be set before the
    // call.
    info.cbSize = sizeof(info);
    const HRESULT hr = ::SHQueryRecycleBinW(nullptr, &info);
    if (FAILED(hr))
        return std::unexpected(shell_status(hr));
    return optimizer::ShellBinCounts{.items = info.i64NumItems, .bytes = info.i64Size};
}

optimizer::ShellStatus WindowsRecycleBin::empty() const {
    return shell_status(
        ::SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND));
}

}  // namespace veltra::platform::windows
