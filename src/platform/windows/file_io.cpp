#include "sys/file_io.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/windows/win_util.h"

namespace veltra::sys {

using namespace platform;

using windows::file_error;
using windows::Handle;

namespace {

AppError last_file_error(const std::filesystem::path& path) {
    return AppError::io(file_error(::GetLastError()), path.string());
}

bool write_all(HANDLE file, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Small pieces are gathered into one buffer per call: a call per record text would be
// thousands of calls for a long store. False with the last error set on failure.
bool write_pieces(HANDLE file, std::span<const std::string_view> pieces) {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::string buffer;
    for (const std::string_view piece : pieces) {
        if (buffer.size() + piece.size() > kBuffer) {
            if (!write_all(file, buffer))
                return false;
            buffer.clear();
        }
        if (piece.size() >= kBuffer) {
            if (!write_all(file, piece))
                return false;
            continue;
        }
        if (buffer.capacity() == 0)
            buffer.reserve(kBuffer);
        buffer += piece;
    }
    return write_all(file, buffer);
}

}  // namespace

Result<> write_new_file_synced(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    Handle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return fail(last_file_error(path));
    auto abandon = [&] {
        const DWORD code = ::GetLastError();
        file.reset();
        ::DeleteFileW(path.c_str());
        return fail(AppError::io(file_error(code), path.string()));
    };
    if (!write_pieces(file.get(), pieces))
        return abandon();
    if (!::FlushFileBuffers(file.get()))
        return abandon();
    if (!::CloseHandle(file.release())) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(path.c_str());
        return fail(AppError::io(file_error(code), path.string()));
    }
    return {};
}

Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the rename is on the disk when the call returns.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_file_error(to));
    return {};
}

Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return fail(last_file_error(to));
    return {};
}

Result<> sync_directory(const std::filesystem::path& folder) {
    // Windows has no flush of a folder's entries for ordinary users; the write-through
    // renames above already put the entry on the disk. The folder must still exist.
    const DWORD attributes = ::GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(last_file_error(folder));
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // The reparse point itself is opened, so a link in a file's place is refused below.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        // A folder cannot be opened this way; say so as the POSIX build does.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return fail(AppError::io(std::make_error_code(std::errc::is_a_directory), path.string()));
        return fail(last_file_error(path));
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail(AppError::io(std::make_error_code(std::errc::is_a_directory), path.string()));
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(file.get(), &about))
        return fail(last_file_error(path));
    if (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(AppError::io_message(path.string() + ": not a regular file"));
    LARGE_INTEGER size{};
    std::string out;
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return fail(last_file_error(path));
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

Result<SharedUseLock> SharedUseLock::acquire(const std::filesystem::path& file,
                                             const std::function<void()>& when_alone) {
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return fail(last_file_error(file));
    OVERLAPPED at{};
    if (::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        when_alone();
        ::UnlockFileEx(handle.get(), 0, 1, 0, &at);
    } else if (::GetLastError() != ERROR_LOCK_VIOLATION) {
        return fail(last_file_error(file));
    }
    at = OVERLAPPED{};
    if (!::LockFileEx(handle.get(), 0, 0, 1, 0, &at))
        return fail(last_file_error(file));
    return SharedUseLock(reinterpret_cast<std::intptr_t>(handle.release()));
}

SharedUseLock::SharedUseLock(SharedUseLock&& other) noexcept : m_native(std::exchange(other.m_native, 0)) {}

SharedUseLock& SharedUseLock::operator=(SharedUseLock&& other) noexcept {
    if (this != &other) {
        if (m_native)
            ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
        m_native = std::exchange(other.m_native, 0);
    }
    return *this;
}

SharedUseLock::~SharedUseLock() {
    if (m_native)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
}

}  // namespace veltra::sys
