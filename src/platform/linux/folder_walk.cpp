#include "sys/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace veltra::sys {

namespace fs = std::filesystem;

// Every name is looked up in its folder's descriptor, so nothing outside a walk is reached,
// and a name swapped for a link meanwhile is never followed: unlinkat removes the link, and
// openat with O_NOFOLLOW refuses it.
struct Folder::Native {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    ~Native() {
        if (fd >= 0)
            ::close(fd);
    }
};

Folder::Folder(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// What one getdents64 call may fill: about a thousand short names.
constexpr std::size_t kListingBuffer = 32 * 1024;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Takes `fd`.
std::expected<Folder, std::error_code> adopt(int fd) {
    if (fd < 0)
        return std::unexpected(last_error());
    auto native = std::make_unique<Folder::Native>();
    native->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(last_error());
    native->device = st.st_dev;
    native->inode = st.st_ino;
    return Folder(std::move(native));
}

// `device`: that of the folder the entry is in; a folder on another device is a mount.
EntryInfo info_of(const struct stat& st, std::optional<dev_t> device) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    const bool link = S_ISLNK(st.st_mode);
    return EntryInfo{
        .folder = S_ISDIR(st.st_mode),
        .reparse = link,
        .link = link,
        .mount = S_ISDIR(st.st_mode) && device && st.st_dev != *device,
        .cloud_only = false,
        .size = static_cast<std::uint64_t>(st.st_size),
        .written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since)),
        .volume = static_cast<std::uint64_t>(st.st_dev),
        .id = static_cast<std::uint64_t>(st.st_ino),
    };
}

// Calls `take` with each name of the folder but "." and "..", from its start, until it answers
// false. Read straight from the folder's descriptor: a DIR stream would cost a dup, its checks
// and a buffer per folder, which shows on folders of few entries. False when the folder cannot
// be listed at all; a read that fails part-way ends the listing, as readdir(3) would.
template <typename Take>
bool each_name(int fd, Take&& take) {
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return false;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kListingBuffer);
    for (;;) {
        const ssize_t length = ::getdents64(fd, buffer.get(), kListingBuffer);
        if (length <= 0)
            return true;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (!take(name))
                return true;
        }
    }
}

}  // namespace

std::optional<EntryInfo> path_info(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    struct stat parent {};
    std::optional<dev_t> device;
    if (::stat(path.parent_path().c_str(), &parent) == 0)
        device = parent.st_dev;
    return info_of(st, device);
}

std::expected<fs::path, std::error_code> canonical_folder(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::unexpected(ec);
    return canonical;
}

std::expected<Folder, std::error_code> open_folder(const fs::path& path) {
    return adopt(::open(path.c_str(), kDirFlags));
}

// Kernels or sandboxes without openat2 get the plain open.
std::expected<Folder, std::error_code> open_canonical_folder(const fs::path& path) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kDirFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return adopt(static_cast<int>(fd));
    return open_folder(path);
}

std::expected<Folder, SubfolderFailure> open_subfolder(const Folder& parent, NativeName name,
                                                       const EntryInfo& seen) {
    const NativeString terminated(name);
    const int fd = ::openat(parent.native().fd, terminated.c_str(), kDirFlags);
    if (fd < 0)
        return std::unexpected(errno == ELOOP || errno == ENOTDIR ? SubfolderFailure::NotAFolder
                                                                  : SubfolderFailure::Unreadable);
    auto sub = adopt(fd);
    if (!sub || static_cast<std::uint64_t>(sub->native().device) != seen.volume ||
        static_cast<std::uint64_t>(sub->native().inode) != seen.id)
        return std::unexpected(SubfolderFailure::Elsewhere);
    return std::move(*sub);
}

bool each_entry(const Folder& folder, const std::function<bool(NativeName, const EntryInfo*)>& visit) {
    const int fd = folder.native().fd;
    return each_name(fd, [&](const char* name) {
        struct stat st {};
        const bool read = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        const EntryInfo info = read ? info_of(st, folder.native().device) : EntryInfo{};
        return visit(name, read ? &info : nullptr);
    });
}

// Names only: each entry's attributes are read just before it is acted on.
std::optional<std::vector<ListedEntry>> list_entries(const Folder& folder) {
    std::vector<ListedEntry> entries;
    if (!each_name(folder.native().fd, [&](const char* name) {
            entries.push_back({.name = NativeString(name), .info = std::nullopt});
            return true;
        }))
        return std::nullopt;
    return entries;
}

std::optional<EntryInfo> entry_info(const Folder& folder, const ListedEntry& entry) {
    if (entry.info)
        return entry.info;
    struct stat st {};
    if (::fstatat(folder.native().fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info_of(st, folder.native().device);
}

bool remove_file(const Folder& folder, NativeName name, const EntryInfo&) {
    return ::unlinkat(folder.native().fd, NativeString(name).c_str(), 0) == 0;
}

bool remove_empty_folder(const Folder& folder, NativeName name, const EntryInfo&) {
    return ::unlinkat(folder.native().fd, NativeString(name).c_str(), AT_REMOVEDIR) == 0;
}

std::expected<FileIdentity, std::error_code> folder_identity(const Folder& folder) {
    struct stat st {};
    if (::fstat(folder.native().fd, &st) != 0)
        return std::unexpected(last_error());
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> path_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The root of a mount (its own or a bind mount).
bool is_mount_root(const Folder& folder) {
    const int fd = folder.native().fd;
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat own {};
    struct stat parent {};
    if (::fstat(fd, &own) != 0 || ::fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return parent.st_dev != own.st_dev || parent.st_ino == own.st_ino;
}

std::vector<fs::path> drive_roots(
    const std::function<std::optional<fs::path>(std::string_view windows_path)>& resolve) {
    std::vector<fs::path> roots{"/"};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (auto path = resolve(fmt::format("{}:\\", letter)))
            roots.push_back(std::move(*path));
    }
    return roots;
}

std::vector<fs::path> home_folders() {
    std::vector<fs::path> homes;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        homes.emplace_back(found->pw_dir);
    if (const char* home = std::getenv("HOME"))
        homes.emplace_back(home);
    return homes;
}

std::string display_name(NativeName name) {
    return std::string(name);
}

}  // namespace veltra::sys
