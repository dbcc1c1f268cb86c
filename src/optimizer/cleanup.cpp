#include "optimizer/cleanup.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace veltra::optimizer {

namespace fs = std::filesystem;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

bool is_windows_absolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return path.starts_with("\\\\") || path.starts_with("//");
}

// The root's path on this machine when it is a directory to walk; none when there is
// nothing to walk.
Result<std::optional<fs::path>> resolve_root(std::string_view root, const sys::PathResolver& resolve) {
    if (!is_windows_absolute(root) && !fs::path(root).is_absolute())
        return fail(AppError::invalid_input("cleanup roots must be absolute"));
    auto native = resolve(root);
    if (!native)
        return std::optional<fs::path>{};
    if (!native->is_absolute())
        return fail(AppError::invalid_input("cleanup roots must be absolute"));
    std::error_code ec;
    const auto status = fs::symlink_status(*native, ec);
    if (ec)
        return std::optional<fs::path>{};
    if (fs::is_symlink(status))
        return fail(AppError::forbidden(fmt::format("{} is a link; it will not be cleaned", root)));
    if (!fs::is_directory(status))
        return std::optional<fs::path>{};
    return std::optional<fs::path>(std::move(*native));
}

std::uint64_t total_freed(const std::vector<CleanupRunResult>& results) {
    std::uint64_t sum = 0;
    for (const auto& r : results)
        sum += r.stats.freed_bytes;
    return sum;
}

void record_run(persistence::ActivityLog& activity, const std::vector<CleanupRunResult>& results,
                const std::optional<AppError>& failure) {
    std::uint64_t deleted = 0;
    std::vector<std::string> parts;
    for (const auto& r : results) {
        deleted += r.stats.deleted_files;
        parts.push_back(fmt::format("{}: {}", r.name, megabytes_text(r.stats.freed_bytes)));
    }
    std::string detail = fmt::format("{} files deleted. {}", deleted, fmt::join(parts, ", "));
    if (failure)
        detail += fmt::format(". Stopped early: {}", app_error_message(*failure));
    persistence::record_activity(
        activity, ActivityCategory::Cleanup, failure ? ActivityOutcome::Partial : ActivityOutcome::Success,
        fmt::format("Cleaned {} of temporary files", megabytes_text(total_freed(results))),
        std::move(detail));
}

#ifndef _WIN32

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

// The names in a directory, read whole before anything in it is deleted (removing entries
// while reading may make the reader skip others). Fails only when it cannot be listed.
std::optional<std::vector<std::string>> list_names(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

FileTime write_time(const struct stat& st) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileTime(std::chrono::duration_cast<FileTime::duration>(since));
}

// Old: written at least `min_age` before `now`; a time in the future is never old.
bool is_old(const struct stat& st, std::chrono::seconds min_age, FileTime now) {
    const FileTime written = write_time(st);
    return written <= now && now - written >= min_age;
}

// Opens a canonical root, refusing a link in any of its parts (one may have been put there
// since the path was resolved). Kernels or sandboxes without openat2 get the plain open.
int open_canonical_root(const fs::path& root) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kDirFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    return ::open(root.c_str(), kDirFlags);
}

// Whether an open directory is the root of a mount (its own or a bind mount).
bool is_mount_root(int fd, const struct stat& own) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat parent {};
    if (::fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return parent.st_dev != own.st_dev || parent.st_ino == own.st_ino;
}

struct ScanWalk {
    std::chrono::seconds min_age;
    FileTime now;
    CleanupScanStats& stats;
    const CleanupLimits& limits;
    dev_t device;
    std::uint64_t counter = 0;

    void walk(int fd, std::uint32_t depth) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            ++stats.inaccessible;
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (++counter > limits.max_scan_entries)
                break;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++stats.inaccessible;
                continue;
            }
            if (S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode)) {
                // A folder of another file system is mounted here: like a junction, not followed.
                if (st.st_dev != device || depth + 1 > limits.max_depth)
                    continue;
                const int sub = ::openat(::dirfd(dir), entry->d_name, kDirFlags);
                if (sub < 0) {
                    ++stats.inaccessible;
                    continue;
                }
                walk(sub, depth + 1);
                continue;
            }
            const auto size = static_cast<std::uint64_t>(st.st_size);
            ++stats.files;
            stats.bytes += size;
            if (is_old(st, min_age, now)) {
                ++stats.eligible_files;
                stats.eligible_bytes += size;
            }
        }
        ::closedir(dir);
    }
};

struct DeleteWalk {
    std::chrono::seconds min_age;
    FileTime now;
    const std::function<bool()>& cancelled;
    CleanupRunStats& stats;
    const CleanupLimits& limits;
    dev_t device;

    // Every name is looked up in the directory `fd` itself, so nothing outside the root is
    // reached, and a name swapped for a link meanwhile is never followed: unlinkat removes
    // the link, and openat with O_NOFOLLOW refuses it.
    void walk(const Fd& fd, std::uint32_t depth) {
        if (cancelled())
            return;
        auto names = list_names(fd.get());
        if (!names) {
            ++stats.skipped_in_use_or_denied;
            return;
        }
        for (const auto& name : *names) {
            if (cancelled())
                return;
            struct stat st {};
            if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++stats.skipped_in_use_or_denied;
                continue;
            }
            if (S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device)
                    continue;
                const bool old = is_old(st, min_age, now);
                if (depth + 1 <= limits.max_depth && !descend(fd, name, st, depth + 1))
                    continue;
                if (old && !cancelled() && ::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) == 0)
                    ++stats.removed_dirs;
                continue;
            }
            if (!is_old(st, min_age, now)) {
                ++stats.skipped_recent;
            } else if (::unlinkat(fd.get(), name.c_str(), 0) == 0) {
                ++stats.deleted_files;
                stats.freed_bytes += static_cast<std::uint64_t>(st.st_size);
            } else {
                ++stats.skipped_in_use_or_denied;
            }
        }
    }

    // Walks a sub-folder; false when it turned out not to be the folder that was looked at
    // (replaced meanwhile) or a mount, which is then left alone entirely.
    bool descend(const Fd& parent, const std::string& name, const struct stat& seen, std::uint32_t depth) {
        Fd sub(::openat(parent.get(), name.c_str(), kDirFlags));
        if (sub.get() < 0) {
            // Not listable: counted as the walk's listing failure; an empty one may still go.
            ++stats.skipped_in_use_or_denied;
            return errno != ELOOP && errno != ENOTDIR;
        }
        struct stat st {};
        if (::fstat(sub.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
            is_mount_root(sub.get(), st))
            return false;
        walk(sub, depth);
        return true;
    }
};

std::optional<std::string> home_folder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

#endif

}  // namespace

std::string megabytes_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
}

std::vector<CleanupCategory> cleanup_categories(const sys::EnvironmentLookup& environment) {
    const auto local = environment("LOCALAPPDATA");
    const auto temp = environment("TEMP");
    const auto system_root = environment("SystemRoot");
    std::vector<CleanupCategory> out;
    auto add = [&](std::string id, std::string name, std::string description, std::string drawbacks,
                   std::vector<std::string> roots) {
        out.push_back(CleanupCategory{.roots = std::move(roots),
                                      .min_age = kCleanupMinAge,
                                      .id = std::move(id),
                                      .name = std::move(name),
                                      .description = std::move(description),
                                      .drawbacks = std::move(drawbacks)});
    };
    if (temp || local)
        add("user_temp", "Your temporary files",
            "Files programs left in your Temp folder more than 24 hours ago.",
            "None in normal use. Files that are still open are skipped.",
            {temp ? *temp : sys::join_windows_path(*local, "Temp")});
    if (system_root)
        add("windows_temp", "Windows temporary files",
            "Old files in the Windows Temp folder. Without administrator rights only files you own can be "
            "removed; the rest are skipped.",
            "None in normal use.", {sys::join_windows_path(*system_root, "Temp")});
    if (local) {
        add("crash_dumps", "Application crash dumps", "Memory dumps written when applications crashed.",
            "Developers or support staff cannot analyse those past crashes anymore.",
            {sys::join_windows_path(*local, "CrashDumps")});
        add("error_reports", "Windows Error Reporting files",
            "Archived and queued problem reports for your user account.",
            "Queued reports that were not yet sent will not be sent.",
            {sys::join_windows_path(*local, "Microsoft\\Windows\\WER\\ReportArchive"),
             sys::join_windows_path(*local, "Microsoft\\Windows\\WER\\ReportQueue")});
        std::vector<std::string> caches;
        for (std::string_view sub : {"D3DSCache", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "AMD\\DxCache",
                                     "AMD\\DxcCache", "AMD\\VkCache"})
            caches.push_back(sys::join_windows_path(*local, sub));
        add("shader_cache", "Graphics shader caches",
            "DirectX, NVIDIA and AMD shader caches. They are rebuilt automatically.",
            "The first launch of games afterwards can stutter briefly while shaders are compiled again.",
            std::move(caches));
    }
    return out;
}

Result<bool> check_cleanup_root(std::string_view root, const sys::PathResolver& resolve) {
    auto native = TRY(resolve_root(root, resolve));
    return native.has_value();
}

#ifndef _WIN32

ProtectedFolders::ProtectedFolders(const sys::EnvironmentLookup& environment,
                                   const sys::PathResolver& resolve) {
    add("/", true);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (auto path = resolve(fmt::format("{}:\\", letter)))
            add(*path, true);
    }
    if (auto profile = environment("USERPROFILE")) {
        if (auto path = resolve(*profile))
            add(*path, false);
    }
    if (auto home = home_folder())
        add(*home, false);
    if (const char* home = std::getenv("HOME"))
        add(home, false);
}

void ProtectedFolders::add(const fs::path& path, bool drive) {
    struct stat st {};
    if (!path.is_absolute() || ::stat(path.c_str(), &st) != 0)
        return;
    m_folders.push_back(
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), drive});
}

Result<> ProtectedFolders::check(int fd, std::string_view display) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(AppError::io({errno, std::generic_category()}, display));
    for (const auto& folder : m_folders) {
        if (folder.device == static_cast<std::uint64_t>(st.st_dev) &&
            folder.inode == static_cast<std::uint64_t>(st.st_ino))
            return fail(AppError::forbidden(
                folder.drive ? fmt::format("{} is the root of a drive; it will not be cleaned", display)
                             : fmt::format("{} is a home folder; it will not be cleaned", display)));
    }
    if (is_mount_root(fd, st))
        return fail(AppError::forbidden(fmt::format("{} is a mount point; it will not be cleaned", display)));
    return {};
}

void scan_cleanup_dir(const fs::path& root, std::chrono::seconds min_age, FileTime now,
                      CleanupScanStats& stats, const CleanupLimits& limits, const ProtectedFolders& protect) {
    Fd fd(::open(root.c_str(), kDirFlags));
    if (fd.get() < 0) {
        ++stats.inaccessible;
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !protect.check(fd.get(), root.string()))
        return;
    ScanWalk walk{.min_age = min_age, .now = now, .stats = stats, .limits = limits, .device = st.st_dev};
    walk.walk(fd.release(), 0);
}

Result<> delete_old_files(const fs::path& root, std::string_view display, std::chrono::seconds min_age,
                          FileTime now, const std::function<bool()>& cancelled, CleanupRunStats& stats,
                          const CleanupLimits& limits, const ProtectedFolders& protect) {
    Fd fd(open_canonical_root(root));
    if (fd.get() < 0)
        return fail(AppError::io({errno, std::generic_category()}, display));
    TRY(protect.check(fd.get(), display));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(AppError::io({errno, std::generic_category()}, display));
    DeleteWalk walk{.min_age = min_age,
                    .now = now,
                    .cancelled = cancelled,
                    .stats = stats,
                    .limits = limits,
                    .device = st.st_dev};
    walk.walk(fd, 0);
    return {};
}

#else

// The walks go through directory descriptors; the Windows build needs their handle-based
// counterpart (opened relative to the parent, never through a reparse point) first.

ProtectedFolders::ProtectedFolders(const sys::EnvironmentLookup&, const sys::PathResolver&) {}

void ProtectedFolders::add(const fs::path&, bool) {}

Result<> ProtectedFolders::check(int, std::string_view) const {
    return fail(AppError::unsupported("cleaning folders is not available in this build yet"));
}

void scan_cleanup_dir(const fs::path&, std::chrono::seconds, FileTime, CleanupScanStats& stats,
                      const CleanupLimits&, const ProtectedFolders&) {
    ++stats.inaccessible;
}

Result<> delete_old_files(const fs::path&, std::string_view, std::chrono::seconds, FileTime,
                          const std::function<bool()>&, CleanupRunStats&, const CleanupLimits&,
                          const ProtectedFolders&) {
    return fail(AppError::unsupported("cleaning folders is not available in this build yet"));
}

#endif

std::vector<CleanupCategoryScan> scan_cleanup_categories(std::span<const CleanupCategory> categories,
                                                         const sys::EnvironmentLookup& environment,
                                                         const sys::PathResolver& resolve,
                                                         const CleanupLimits& limits) {
    const ProtectedFolders protect(environment, resolve);
    std::vector<CleanupCategoryScan> out;
    out.reserve(categories.size());
    for (const auto& category : categories) {
        CleanupCategoryScan scan{.id = category.id,
                                 .name = category.name,
                                 .description = category.description,
                                 .drawbacks = category.drawbacks,
                                 .locations = category.roots,
                                 .stats = {}};
        for (const auto& root : category.roots) {
            auto native = resolve_root(root, resolve);
            if (!native || !*native)
                continue;
            scan_cleanup_dir(**native, category.min_age, std::chrono::system_clock::now(), scan.stats, limits,
                             protect);
        }
        out.push_back(std::move(scan));
    }
    return out;
}

Result<std::vector<CleanupRunResult>> run_cleanup(
    persistence::ActivityLog& activity, sys::CancelToken& cancel, const sys::EnvironmentLookup& environment,
    const sys::PathResolver& resolve, std::span<const std::string> ids, const CleanupLimits& limits) {
    const sys::CancelCheck check = cancel.start();
    const std::function<bool()> cancelled = [&check] { return check.cancelled(); };
    const auto catalogue = cleanup_categories(environment);
    for (const auto& id : ids) {
        if (std::ranges::none_of(catalogue, [&](const CleanupCategory& c) { return c.id == id; }))
            return fail(AppError::invalid_input(fmt::format("unknown cleanup category '{}'", id)));
    }
    const ProtectedFolders protect(environment, resolve);

    // One root; an error ends the run.
    auto clean_root = [&](const CleanupCategory& category, const std::string& root,
                          CleanupRunStats& stats) -> Result<> {
        auto native = TRY(resolve_root(root, resolve));
        if (!native)
            return {};
        std::error_code ec;
        const fs::path canonical = fs::canonical(*native, ec);
        if (ec)
            return fail(AppError::io(ec, root));
        return delete_old_files(canonical, root, category.min_age, std::chrono::system_clock::now(),
                                cancelled, stats, limits, protect);
    };

    std::vector<CleanupRunResult> results;
    std::optional<AppError> failure;
    for (const auto& category : catalogue) {
        if (std::ranges::find(ids, category.id) == ids.end())
            continue;
        CleanupRunResult result{.id = category.id, .name = category.name, .stats = {}, .error = {}};
        for (const auto& root : category.roots) {
            if (auto done = clean_root(category, root, result.stats); !done) {
                failure = std::move(done).error();
                break;
            }
        }
        results.push_back(std::move(result));
        if (failure)
            break;
    }

    if (failure) {
        // What was deleted before the failure is gone either way; only a run that changed
        // nothing may answer the error alone.
        const bool changed = std::ranges::any_of(results, [](const CleanupRunResult& r) {
            return r.stats.deleted_files > 0 || r.stats.removed_dirs > 0;
        });
        if (!changed)
            return fail(std::move(*failure));
        results.back().error = app_error_message(*failure);
    }
    record_run(activity, results, failure);
    return results;
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::CleanupScanStats& s) {
    Json out = Json::object();
    out["files"] = s.files;
    out["bytes"] = s.bytes;
    out["eligibleFiles"] = s.eligible_files;
    out["eligibleBytes"] = s.eligible_bytes;
    out["inaccessible"] = s.inaccessible;
    return out;
}

Json to_json(const optimizer::CleanupCategoryScan& scan) {
    Json out = Json::object();
    out["id"] = scan.id;
    out["name"] = scan.name;
    out["description"] = scan.description;
    out["drawbacks"] = scan.drawbacks;
    out["locations"] = scan.locations;
    out["stats"] = to_json(scan.stats);
    return out;
}

Json to_json(const optimizer::CleanupRunStats& s) {
    Json out = Json::object();
    out["deletedFiles"] = s.deleted_files;
    out["freedBytes"] = s.freed_bytes;
    out["removedDirs"] = s.removed_dirs;
    out["skippedInUseOrDenied"] = s.skipped_in_use_or_denied;
    out["skippedRecent"] = s.skipped_recent;
    return out;
}

Json to_json(const optimizer::CleanupRunResult& result) {
    Json out = Json::object();
    out["id"] = result.id;
    out["name"] = result.name;
    out["stats"] = to_json(result.stats);
    if (result.error)
        out["error"] = *result.error;
    return out;
}

}  // namespace veltra::json
