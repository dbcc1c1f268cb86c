#pragma once

// The primitives of the clean-up and storage walks. A folder is opened one level at a time
// below one already open, each entry's own attributes are read (a link is reported as a
// link, never as what it points at), and a delete reaches only the entry that was listed, so
// a name swapped for a link during a walk leads nowhere outside it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace veltra::sys {

// Entry names in the system's own form (bytes on Linux, UTF-16 on Windows).
using NativeString = std::filesystem::path::string_type;
using NativeName = std::basic_string_view<std::filesystem::path::value_type>;

// An entry's own attributes, not those of what it may point at.
struct EntryInfo {
    bool folder = false;
    // Any reparse point; a Linux symbolic link is one.
    bool reparse = false;
    // A reparse point that names another place: symbolic link, junction, volume mount point.
    bool link = false;
    // Linux: a folder where another file system is mounted (Windows shows those as links).
    bool mount = false;
    // Its content is not on this disk (a cloud placeholder).
    bool cloud_only = false;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point written{};
    // Where it is: the volume (device) and its number there (inode, file index).
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
};

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An open folder. Move-only; closed when destroyed.
class Folder {
  public:
    struct Native;
    explicit Folder(std::unique_ptr<Native> native);
    ~Folder();
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;

    Native& native() const { return *m_native; }

  private:
    std::unique_ptr<Native> m_native;
};

// The attributes of `path` itself (a link in its last part is not followed); none when it
// cannot be read.
std::optional<EntryInfo> path_info(const std::filesystem::path& path);

// The absolute form of `path` with every link in it resolved.
std::expected<std::filesystem::path, std::error_code> canonical_folder(const std::filesystem::path& path);

// Opens a folder to walk; a link in its last part is refused.
std::expected<Folder, std::error_code> open_folder(const std::filesystem::path& path);

// Opens a canonical folder, refusing a link in any part of its path (one may have been put
// there since the path was resolved).
std::expected<Folder, std::error_code> open_canonical_folder(const std::filesystem::path& path);

enum class SubfolderFailure {
    // It could not be opened (denied, in use, gone).
    Unreadable,
    // It is no folder any more, or a link now.
    NotAFolder,
    // What opened is another folder than the one listed.
    Elsewhere,
};

// Opens the sub-folder `name` of `parent` that was listed with `seen`.
std::expected<Folder, SubfolderFailure> open_subfolder(const Folder& parent, NativeName name,
                                                       const EntryInfo& seen);

// Calls `visit` for each entry but "." and "..", in the folder's order, until it answers
// false; `info` is null when the entry's attributes could not be read. False when the folder
// cannot be listed at all.
bool each_entry(const Folder& folder,
                const std::function<bool(NativeName name, const EntryInfo* info)>& visit);

// An entry of a folder listed whole; `info` is set where the listing itself carries it.
struct ListedEntry {
    NativeString name;
    std::optional<EntryInfo> info;
};

// The entries of a folder, read whole before anything in it is deleted (removing entries
// while reading may make the reader skip others); none when it cannot be listed.
std::optional<std::vector<ListedEntry>> list_entries(const Folder& folder);

// A listed entry's attributes: those the listing gave, otherwise read now; none when
// unreadable.
std::optional<EntryInfo> entry_info(const Folder& folder, const ListedEntry& entry);

// Deletes the file `name` of `folder` when it is still the one listed with `seen`; false when
// it was not deleted (in use, denied, changed since).
bool remove_file(const Folder& folder, NativeName name, const EntryInfo& seen);

// Removes the sub-folder `name` when it is empty and still the one listed with `seen`.
bool remove_empty_folder(const Folder& folder, NativeName name, const EntryInfo& seen);

std::expected<FileIdentity, std::error_code> folder_identity(const Folder& folder);
// Following links.
std::optional<FileIdentity> path_identity(const std::filesystem::path& path);

// Whether an open folder is the root of a volume or mount, or a mount point itself.
bool is_mount_root(const Folder& folder);

// The roots of this machine's drives: the file-system root and the drives `resolve` maps on
// Linux, the local drives on Windows.
std::vector<std::filesystem::path> drive_roots(
    const std::function<std::optional<std::filesystem::path>(std::string_view windows_path)>& resolve);

// The user's home folders the system knows of itself (the environment aside).
std::vector<std::filesystem::path> home_folders();

// A name as display text (UTF-8; on Windows unpaired surrogates become U+FFFD).
std::string display_name(NativeName name);

}  // namespace veltra::sys
