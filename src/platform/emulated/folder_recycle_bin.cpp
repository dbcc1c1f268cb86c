/*
 * Counts and empties recycle bins that are plain folders on disk, each holding user folders that
 * hold the entries. Both query() and empty() go through for_each_entry, which opens the folders
 * and hands over a descriptor and a name; the prefix of the name decides what happens to the
 * entry. Work below a bin is done relative to open descriptors and does not follow links. The list
 * of bins is fixed when the object is made.
 */
#include "platform/emulated/folder_recycle_bin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/unique_fd.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

namespace fs = std::filesystem;
using optimizer::kEFail;
using optimizer::ShellBinCounts;
using optimizer::ShellStatus;

using platform::UniqueFd;

namespace {

// If a folder is swapped for a link or a file after it was examined, opening it with these flags
// fails instead of leading elsewhere.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

ShellStatus errno_status(int error) {
    if (error == EACCES || error == EPERM)
        return {sys::kEAccessDenied, "Access is denied."};
    return {kEFail, std::generic_category().message(error)};
}

std::optional<std::vector<std::string>> list_names(int fd) {
    // closedir also closes the descriptor it was given, so a copy keeps the caller's open. The two
    // share one read position, so a descriptor should be listed only once.
    const int copy = ::dup(fd);
    if (copy < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Names are gathered in full first, so callers can delete entries without disturbing a running
    // readdir.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool has_prefix(std::string_view name, char letter) {
    // Something must follow the two-character prefix: "$R" alone fails, "$R1" and "$r1" pass for
    // 'R'. `letter` must be upper case, as the lower-case form is worked out from it.
    return name.size() > 2 && name[0] == '$' && (name[1] == letter || name[1] == letter + ('a' - 'A'));
}

// Bytes of the files below an item folder; links are not followed.
std::uint64_t tree_bytes(int fd) {
    std::uint64_t sum = 0;
    auto names = list_names(fd);
    if (!names)
        return 0;
    for (const auto& name : *names) {
        struct stat st {};
        // What cannot be examined or opened adds nothing, so the sum is a best effort and never an
        // error.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(::openat(fd, name.c_str(), kDirFlags));
            if (sub.get() >= 0)
                sum += tree_bytes(sub.get());
        } else if (S_ISREG(st.st_mode)) {
            sum += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return sum;
}

// Removes `name` in `parent` and, for a folder, everything in it, through descriptors only:
// a link is removed itself, never followed. Answers the first errno, or 0.
int remove_tree_at(int parent, const std::string& name) {
    struct stat st {};
    // An entry that is already gone counts as removed.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    int first = 0;
    {
        // The inner block closes this descriptor before the folder itself is removed.
        UniqueFd sub(::openat(parent, name.c_str(), kDirFlags));
        if (sub.get() < 0)
            return errno;
        auto names = list_names(sub.get());
        // A failed listing must not return 0, which would read as success, so EIO stands in when
        // errno is not set.
        if (!names)
            return errno != 0 ? errno : EIO;
        for (const auto& child : *names) {
            // Goes on after a failure to remove as much as possible, keeping the first error.
            if (int error = remove_tree_at(sub.get(), child); error != 0 && first == 0)
                first = error;
        }
    }
    // If a child is left, this fails too, but the child's error is kept because it names the
    // cause.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && first == 0)
        first = errno;
    return first;
}

// Calls `each(user_folder_fd, entry_name)` for every entry of every user folder of every bin.
template <class F>
std::optional<ShellStatus> for_each_entry(const std::vector<fs::path>& bins, F&& each) {
    for (const auto& bin : bins) {
        UniqueFd root(::open(bin.c_str(), kDirFlags));
        if (root.get() < 0) {
            // A drive without a bin folder counts as an empty bin; other errors end the walk.
            if (errno == ENOENT)
                continue;
            return errno_status(errno);
        }
        auto users = list_names(root.get());
        if (!users)
            return errno_status(errno);
        for (const auto& user : *users) {
            struct stat st {};
            // Files and links lying directly in the bin are passed over.
            if (::fstatat(root.get(), user.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            UniqueFd folder(::openat(root.get(), user.c_str(), kDirFlags));
            if (folder.get() < 0)
                return errno_status(errno);
            auto names = list_names(folder.get());
            if (!names)
                return errno_status(errno);
            for (const auto& name : *names) {
                if (auto failed = each(folder.get(), name))
                    return failed;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<ShellBinCounts, ShellStatus> FolderRecycleBin::query() const {
    ShellBinCounts counts;
    auto failed =
        for_each_entry(m_bins, [&](int folder, const std::string& name) -> std::optional<ShellStatus> {
            // An item's "$I" companion is not counted, so a pair of "$R" and "$I" entries makes
            // one item.
            if (!has_prefix(name, 'R'))
                return std::nullopt;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::nullopt;
            // Counted before its size is known, so a link or an unreadable folder is an item of 0
            // bytes.
            ++counts.items;
            if (S_ISDIR(st.st_mode)) {
                UniqueFd sub(::openat(folder, name.c_str(), kDirFlags));
                if (sub.get() >= 0)
                    counts.bytes += static_cast<std::int64_t>(tree_bytes(sub.get()));
            } else if (S_ISREG(st.st_mode)) {
                counts.bytes += st.st_size;
            }
            return std::nullopt;
        });
    if (failed)
        return std::unexpected(std::move(*failed));
    return counts;
}

ShellStatus FolderRecycleBin::empty() const {
    std::optional<ShellStatus> first;
    auto failed =
        for_each_entry(m_bins, [&](int folder, const std::string& name) -> std::optional<ShellStatus> {
            if (!has_prefix(name, 'R') && !has_prefix(name, 'I'))
                return std::nullopt;
            // The callback never stops the walk, so one stubborn entry does not keep the others
            // from being removed.
            if (int error = remove_tree_at(folder, name); error != 0 && !first)
                first = errno_status(error);
            return std::nullopt;
        });
    // An error of the walk itself takes precedence over the first removal error.
    if (failed)
        return *failed;
    return first.value_or(ShellStatus{});
}

std::shared_ptr<const optimizer::RecycleBinShell> make_folder_recycle_bin(const sys::PathResolver& resolve) {
    std::vector<fs::path> bins;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Letters that resolve to nothing or to a relative path are left out. Whether the folder
        // exists is not asked here, since the walk skips missing ones.
        if (auto path = resolve(fmt::format("{}:\\$Recycle.Bin", letter)); path && path->is_absolute())
            bins.push_back(std::move(*path));
    }
    return std::make_shared<FolderRecycleBin>(std::move(bins));
}

}  // namespace veltra::platform::emulated
