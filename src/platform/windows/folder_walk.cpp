#include "sys/folder_walk.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>

#include "platform/windows/win_util.h"

namespace veltra::sys {

using namespace platform;

namespace fs = std::filesystem;
using windows::Handle;

// Windows cannot open a name relative to a folder handle through Win32, so each entry is
// opened by its full path without following a reparse point in its last part, and then
// compared with what the folder's own listing said (volume serial and file index): a link
// swapped into the path meanwhile leads to another file, which is then left alone.
struct Folder::Native {
    Handle handle;
    // Extended-length form ("\\?\"), so that deep trees stay reachable.
    std::wstring path;
    DWORD attributes = 0;
    // Opened below a folder of the walk as a folder that is no reparse point: on that
    // folder's volume, so no volume root.
    bool below_walk = false;
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
};

Folder::Folder(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

namespace {

// Not in every SDK's headers.
constexpr DWORD kRecallOnOpen = 0x0004'0000;
constexpr DWORD kRecallOnDataAccess = 0x0040'0000;
constexpr DWORD kCloudOnly = FILE_ATTRIBUTE_OFFLINE | kRecallOnOpen | kRecallOnDataAccess;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

std::error_code last_error() {
    return windows::file_error(::GetLastError());
}

std::chrono::system_clock::time_point to_time(std::int64_t filetime) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    using Clock = std::chrono::system_clock;
    constexpr std::int64_t kUnixEpoch = 116'444'736'000'000'000;
    // Beyond the clock's range (a zero time is 1601) the time is pinned to its end.
    constexpr Ticks lowest = std::chrono::duration_cast<Ticks>(Clock::duration::min()) + Ticks{1};
    constexpr Ticks highest = std::chrono::duration_cast<Ticks>(Clock::duration::max()) - Ticks{1};
    const std::int64_t since =
        std::clamp(filetime, kUnixEpoch + lowest.count(), kUnixEpoch + highest.count()) - kUnixEpoch;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Ticks{since}));
}

std::int64_t ticks(FILETIME time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

std::uint64_t join64(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool is_reparse(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

EntryInfo info_of(DWORD attributes, DWORD tag, std::uint64_t size, std::int64_t written, std::uint64_t volume,
                  std::uint64_t id) {
    return EntryInfo{.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     .reparse = is_reparse(attributes),
                     .link = is_reparse(attributes) && IsReparseTagNameSurrogate(tag),
                     .mount = false,
                     .cloud_only = (attributes & kCloudOnly) != 0,
                     .size = size,
                     .written = to_time(written),
                     .volume = volume,
                     .id = id};
}

// What an open handle is, read on the handle itself.
std::optional<EntryInfo> describe(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (is_reparse(info.dwFileAttributes) &&
        !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return std::nullopt;
    return info_of(info.dwFileAttributes, tag.ReparseTag, join64(info.nFileSizeHigh, info.nFileSizeLow),
                   ticks(info.ftLastWriteTime), info.dwVolumeSerialNumber,
                   join64(info.nFileIndexHigh, info.nFileIndexLow));
}

// The full extended-length form of a path: "\\?\C:\..." or "\\?\UNC\server\share\...".
std::optional<std::wstring> extended(const fs::path& path) {
    const std::wstring& given = path.native();
    if (given.starts_with(LR"(\\?\)"))
        return given;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return std::nullopt;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::wstring join(const std::wstring& folder, NativeName name) {
    std::wstring path = folder;
    if (!path.ends_with(L'\\'))
        path.push_back(L'\\');
    path.append(name);
    return path;
}

Handle open_path(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    return Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

std::optional<std::wstring> final_path(HANDLE handle, DWORD flags) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), flags);
        if (length == 0)
            return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

std::optional<EntryInfo> describe_path(const fs::path& path, DWORD flags) {
    const auto full = extended(path);
    if (!full)
        return std::nullopt;
    const Handle handle = open_path(*full, FILE_READ_ATTRIBUTES, kShareAll, flags);
    if (!handle)
        return std::nullopt;
    return describe(handle.get());
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_entry(const EntryInfo& now, const EntryInfo& seen) {
    return now.volume == seen.volume && now.id == seen.id;
}

// Marks the open file or folder for deletion; it goes when the handle closes.
bool delete_on_close(const Handle& handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// No dialog for a drive without its medium.
class QuietErrors {
  public:
    QuietErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &m_old); }
    ~QuietErrors() { ::SetThreadErrorMode(m_old, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

  private:
    DWORD m_old = 0;
};

}  // namespace

std::optional<EntryInfo> path_info(const fs::path& path) {
    return describe_path(path, kNoFollow);
}

std::expected<fs::path, std::error_code> canonical_folder(const fs::path& path) {
    const auto full = extended(path);
    if (!full)
        return std::unexpected(last_error());
    const Handle handle = open_path(*full, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle)
        return std::unexpected(last_error());
    auto final = final_path(handle.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!final)
        return std::unexpected(last_error());
    return fs::path(std::move(*final));
}

std::expected<Folder, std::error_code> open_folder(const fs::path& path) {
    auto full = extended(path);
    if (!full)
        return std::unexpected(last_error());
    Handle handle =
        open_path(*full, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, kNoFollow);
    if (!handle)
        return std::unexpected(last_error());
    const auto info = describe(handle.get());
    if (!info)
        return std::unexpected(last_error());
    if (!info->folder)
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    if (info->link)
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    auto native = std::make_unique<Folder::Native>();
    native->handle = std::move(handle);
    native->path = std::move(*full);
    native->attributes = FILE_ATTRIBUTE_DIRECTORY | (info->reparse ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    native->volume = info->volume;
    native->id = info->id;
    return Folder(std::move(native));
}

// The folder that opened must have the path asked for: a junction or link in one of its
// parents since it was resolved makes the two differ.
std::expected<Folder, std::error_code> open_canonical_folder(const fs::path& path) {
    auto folder = open_folder(path);
    if (!folder)
        return folder;
    const auto opened = final_path(folder->native().handle.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!opened)
        return std::unexpected(last_error());
    if (!same_path(*opened, folder->native().path))
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    return folder;
}

std::expected<Folder, SubfolderFailure> open_subfolder(const Folder& parent, NativeName name,
                                                       const EntryInfo& seen) {
    std::wstring path = join(parent.native().path, name);
    Handle handle =
        open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, kNoFollow);
    if (!handle)
        return std::unexpected(SubfolderFailure::Unreadable);
    const auto info = describe(handle.get());
    if (!info)
        return std::unexpected(SubfolderFailure::Unreadable);
    if (!info->folder || info->reparse)
        return std::unexpected(SubfolderFailure::NotAFolder);
    if (!is_entry(*info, seen))
        return std::unexpected(SubfolderFailure::Elsewhere);
    auto native = std::make_unique<Folder::Native>();
    native->handle = std::move(handle);
    native->path = std::move(path);
    native->attributes = FILE_ATTRIBUTE_DIRECTORY;
    native->below_walk = true;
    native->volume = info->volume;
    native->id = info->id;
    return Folder(std::move(native));
}

// The listing carries every entry's attributes, reparse tag (in EaSize for reparse points)
// and file index, so entries are not opened to be classified.
bool each_entry(const Folder& folder, const std::function<bool(NativeName, const EntryInfo*)>& visit) {
    // 64 KiB, aligned for the records.
    std::vector<std::uint64_t> buffer(8192);
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    const HANDLE handle = folder.native().handle.get();
    bool first = true;
    for (;;) {
        if (!::GetFileInformationByHandleEx(handle,
                                            first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                            buffer.data(), bytes))
            return !first || ::GetLastError() == ERROR_NO_MORE_FILES;
        first = false;
        const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const NativeName name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                const EntryInfo info = info_of(
                    record->FileAttributes, is_reparse(record->FileAttributes) ? record->EaSize : 0,
                    static_cast<std::uint64_t>(record->EndOfFile.QuadPart), record->LastWriteTime.QuadPart,
                    folder.native().volume, static_cast<std::uint64_t>(record->FileId.QuadPart));
                if (!visit(name, &info))
                    return true;
            }
            if (record->NextEntryOffset == 0)
                break;
            at += record->NextEntryOffset;
        }
    }
}

std::optional<std::vector<ListedEntry>> list_entries(const Folder& folder) {
    std::vector<ListedEntry> entries;
    const bool listed = each_entry(folder, [&](NativeName name, const EntryInfo* info) {
        entries.push_back({.name = NativeString(name), .info = *info});
        return true;
    });
    if (!listed)
        return std::nullopt;
    return entries;
}

std::optional<EntryInfo> entry_info(const Folder& folder, const ListedEntry& entry) {
    if (entry.info)
        return entry.info;
    const Handle handle =
        open_path(join(folder.native().path, entry.name), FILE_READ_ATTRIBUTES, kShareAll, kNoFollow);
    if (!handle)
        return std::nullopt;
    return describe(handle.get());
}

// Opened without sharing, so a file that any program holds open is left alone; deleted
// through the handle that was checked, so the file checked is the file deleted.
bool remove_file(const Folder& folder, NativeName name, const EntryInfo& seen) {
    const Handle handle =
        open_path(join(folder.native().path, name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0,
                  FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle)
        return false;
    const auto now = describe(handle.get());
    if (!now || now->folder || now->reparse || !is_entry(*now, seen) || now->written != seen.written)
        return false;
    return delete_on_close(handle);
}

bool remove_empty_folder(const Folder& folder, NativeName name, const EntryInfo& seen) {
    const Handle handle = open_path(join(folder.native().path, name),
                                    DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, kNoFollow);
    if (!handle)
        return false;
    const auto now = describe(handle.get());
    if (!now || !now->folder || now->reparse || !is_entry(*now, seen))
        return false;
    // Refused for a folder that is not empty.
    return delete_on_close(handle);
}

std::expected<FileIdentity, std::error_code> folder_identity(const Folder& folder) {
    return FileIdentity{folder.native().volume, folder.native().id};
}

std::optional<FileIdentity> path_identity(const fs::path& path) {
    const QuietErrors quiet;
    const auto info = describe_path(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (!info)
        return std::nullopt;
    return FileIdentity{info->volume, info->id};
}

// A reparse point (a volume mount point among them) or the root of a volume, also one
// reached through a path without a drive letter.
bool is_mount_root(const Folder& folder) {
    if (is_reparse(folder.native().attributes))
        return true;
    if (folder.native().below_walk)
        return false;
    const auto inside = final_path(folder.native().handle.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    return !inside || *inside == L"\\" || inside->empty();
}

// Network drives are left out (asking them can take long); their roots are still volume
// roots, which is_mount_root refuses.
std::vector<fs::path> drive_roots(const std::function<std::optional<fs::path>(std::string_view)>&) {
    std::array<wchar_t, 512> buffer{};
    const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    std::vector<fs::path> roots;
    if (length == 0 || length >= buffer.size())
        return roots;
    for (const wchar_t* drive = buffer.data(); *drive != L'\0'; drive += std::wcslen(drive) + 1) {
        switch (::GetDriveTypeW(drive)) {
            case DRIVE_FIXED:
            case DRIVE_REMOVABLE:
            case DRIVE_CDROM:
            case DRIVE_RAMDISK:
                roots.emplace_back(drive);
                break;
            default:
                break;
        }
    }
    return roots;
}

std::vector<fs::path> home_folders() {
    std::vector<fs::path> homes;
    std::wstring profile(MAX_PATH, L'\0');
    DWORD length =
        ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), static_cast<DWORD>(profile.size()));
    if (length >= profile.size()) {
        profile.resize(length);
        length =
            ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), static_cast<DWORD>(profile.size()));
    }
    if (length > 0 && length < profile.size()) {
        profile.resize(length);
        homes.emplace_back(std::move(profile));
    }
    return homes;
}

std::string display_name(NativeName name) {
    return windows::from_wide(name);
}

}  // namespace veltra::sys
