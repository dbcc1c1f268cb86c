#include "platform/elevation.h"
#include "sys/helper_launch.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <srrestoreptapi.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_dns.h"
#include "platform/windows/windows_system.h"
#include "sys/elevated_runner.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using windows::Handle;

namespace {

auto logger() {
    return log::get("veltra_lib::app::elevated");
}

}  // namespace

}  // namespace veltra::platform

namespace veltra::sys {

using namespace platform;

Result<fs::path> own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return fail(AppError::io({static_cast<int>(::GetLastError()), std::system_category()},
                                     "the program's own executable"));
        // A full buffer may have been cut short.
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

Result<HelperEnd> run_helper_elevated(const HelperLaunch& launch) {
    const std::wstring file = launch.executable.wstring();
    const std::wstring parameters = windows::helper_parameters(launch.encoded_action, launch.reply);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_CANCELLED)
            return fail(AppError::cancelled(std::string(sys::kDeclinedText)));
        const std::uint32_t hresult = sys::hresult_from_win32(code);
        return fail(sys::windows_hresult_error(hresult, windows::hresult_message(hresult)));
    }
    if (!info.hProcess)
        return fail(AppError::os(std::string(sys::kNotStartedText)));
    const Handle process(info.hProcess);
    const auto timeout = std::clamp<std::int64_t>(launch.timeout.count(), 0, INFINITE - 1);
    const DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout));
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.get(), &exit_code);
    if (waited != WAIT_OBJECT_0) {
        logger()->warn("elevated helper {} timed out", ::GetProcessId(process.get()));
        return HelperEnd::TimedOut;
    }
    // The answer is the reply alone; the code only helps whoever reads the log.
    logger()->info("elevated helper ended with exit code {}", exit_code);
    return HelperEnd::Exited;
}

std::optional<std::string> take_reply_file(const fs::path& folder, const std::string& name,
                                           std::size_t max_bytes) {
    const fs::path path = folder / fs::path(windows::to_wide(name));
    // The link itself, not what it points to, is opened; a link is then refused below.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        ::DeleteFileW(path.c_str());
        return std::nullopt;
    }
    std::optional<std::string> text;
    BY_HANDLE_FILE_INFORMATION about{};
    if (::GetFileInformationByHandle(file.get(), &about) &&
        !(about.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        about.nFileSizeHigh == 0 && about.nFileSizeLow <= max_bytes) {
        std::string bytes(max_bytes + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            DWORD n = 0;
            if (!::ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n,
                            nullptr) ||
                n == 0)
                break;
            got += n;
        }
        if (got <= max_bytes) {
            bytes.resize(got);
            text = std::move(bytes);
        }
    }
    // Removes the very file that was read, whatever its name points to by now.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    return text;
}

// --- helper side --------------------------------------------------------------------------

}  // namespace veltra::sys

namespace veltra::platform {

std::optional<ReplyFolder> ReplyFolder::open(const fs::path& folder) {
    // Held open without FILE_SHARE_DELETE, the folder can be neither renamed nor replaced
    // until the reply is written.
    HANDLE dir =
        ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(dir, &about) || !(about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(dir);
        return std::nullopt;
    }
    return ReplyFolder(folder, reinterpret_cast<std::intptr_t>(dir));
}

ReplyFolder::ReplyFolder(ReplyFolder&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_native(std::exchange(other.m_native, 0)),
      m_reply(std::exchange(other.m_reply, -1)) {}

ReplyFolder::~ReplyFolder() {
    if (m_reply != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_reply));
    if (m_native)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
}

bool ReplyFolder::create_reply(const std::string& name) {
    if (m_reply != -1)
        return false;
    const fs::path path = m_path / fs::path(windows::to_wide(name));
    // CREATE_NEW refuses any existing name, a link included.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    m_reply = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void ReplyFolder::write_reply(std::string_view text) {
    if (m_reply == -1)
        return;
    Handle file(reinterpret_cast<HANDLE>(std::exchange(m_reply, -1)));
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!::WriteFile(file.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                         nullptr) ||
            n == 0)
            return;
        done += n;
    }
    ::FlushFileBuffers(file.get());
}

bool helper_has_admin_rights() {
    return ::IsUserAnAdmin() != FALSE;
}

namespace {

// srclient.dll exists only where System Restore does.
Result<std::uint32_t> request_restore_point(std::string_view description) {
    using Function = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);
    static const Function set_restore_point = [] {
        HMODULE dll = ::LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dll ? reinterpret_cast<Function>(
                         reinterpret_cast<void*>(::GetProcAddress(dll, "SRSetRestorePointW")))
                   : nullptr;
    }();
    if (!set_restore_point)
        return fail(AppError::unsupported("System Restore is not available on this PC."));

    (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RESTOREPOINTINFOW begin{};
    begin.dwEventType = BEGIN_SYSTEM_CHANGE;
    begin.dwRestorePtType = MODIFY_SETTINGS;
    begin.llSequenceNumber = 0;
    // The checks allow at most 64 ASCII characters; the rest of the field stays zero.
    const std::wstring text = windows::to_wide(description);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), MAX_DESC_W - 1), begin.szDescription);
    STATEMGRSTATUS status{};
    if (!set_restore_point(&begin, &status))
        // A failure is never taken for success, even without a status.
        return static_cast<std::uint32_t>(status.nStatus != 0 ? status.nStatus : ERROR_INTERNAL_ERROR);

    RESTOREPOINTINFOW end{};
    end.dwEventType = END_SYSTEM_CHANGE;
    end.dwRestorePtType = MODIFY_SETTINGS;
    end.llSequenceNumber = status.llSequenceNumber;
    STATEMGRSTATUS end_status{};
    (void)set_restore_point(&end, &end_status);
    return std::uint32_t{0};
}

}  // namespace

Result<ElevatedMachine> open_elevated_machine() {
    ElevatedMachine out;
    out.system = windows::WindowsSystem::create();
    out.request_restore_point = request_restore_point;
    out.set_dns_servers = [](std::string_view adapter, const std::vector<std::string>& ipv4,
                             const std::vector<std::string>& ipv6) {
        return windows::set_dns_servers(adapter, ipv4, ipv6);
    };
    return out;
}

}  // namespace veltra::platform
