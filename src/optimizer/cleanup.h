#pragma once

// The temporary-file clean-up: five fixed groups of temporary folders, a size scan of each
// and a run that deletes old files in the chosen groups.
//
// Roots are Windows paths from the Windows environment; a resolver turns them into this
// machine's paths. Every walk goes down one folder at a time from the one already open and
// never follows a link, so nothing outside a root is read or deleted, and a root that is a
// drive root, a home folder or a mount point is refused whatever the environment says.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "persistence/activity.h"
#include "startup/startup.h"
#include "sys/cancellation.h"
#include "sys/folder_walk.h"

namespace veltra::optimizer {

using FileTime = std::chrono::system_clock::time_point;

inline constexpr std::chrono::seconds kCleanupMinAge{86'400};

struct CleanupCategory {
    // Windows paths, absolute.
    std::vector<std::string> roots;
    std::chrono::seconds min_age = kCleanupMinAge;
    std::string id;
    std::string name;
    std::string description;
    std::string drawbacks;
    bool operator==(const CleanupCategory&) const = default;
};

struct CleanupScanStats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t eligible_files = 0;
    std::uint64_t eligible_bytes = 0;
    std::uint64_t inaccessible = 0;
    bool operator==(const CleanupScanStats&) const = default;
};

struct CleanupCategoryScan {
    std::string id;
    std::string name;
    std::string description;
    std::string drawbacks;
    std::vector<std::string> locations;
    CleanupScanStats stats;
    bool operator==(const CleanupCategoryScan&) const = default;
};

struct CleanupRunStats {
    std::uint64_t deleted_files = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t removed_dirs = 0;
    std::uint64_t skipped_in_use_or_denied = 0;
    std::uint64_t skipped_recent = 0;
    bool operator==(const CleanupRunStats&) const = default;
};

struct CleanupRunResult {
    std::string id;
    std::string name;
    CleanupRunStats stats;
    // Set on the last result when a root failed after files had been deleted: the run stopped
    // there and answers what it did.
    std::optional<std::string> error;
    bool operator==(const CleanupRunResult&) const = default;
};

// Limits of one root's walk.
struct CleanupLimits {
    // Below the root, which is depth 0.
    std::uint32_t max_depth = 48;
    // Entries per root for the scan; the run has no entry limit.
    std::uint64_t max_scan_entries = 1'000'000;
};

// The catalogue for this environment, in its fixed order; a category whose variables are not
// set is left out.
std::vector<CleanupCategory> cleanup_categories(const sys::EnvironmentLookup& environment);

// Whether a root is a directory that may be walked: false when it cannot be read or is no
// directory; InvalidInput when the path is not absolute, Forbidden when it is a link.
Result<bool> check_cleanup_root(std::string_view root, const sys::PathResolver& resolve);

// The folders no walk may start from: every drive root, the user's profile and the home
// folders the system knows.
class ProtectedFolders {
  public:
    ProtectedFolders(const sys::EnvironmentLookup& environment, const sys::PathResolver& resolve);
    ProtectedFolders() = default;

    // Forbidden when the open folder is one of them or a mount point.
    Result<> check(const sys::Folder& folder, std::string_view display) const;

  private:
    struct Identity {
        sys::FileIdentity identity;
        bool drive;
    };
    void add(const std::filesystem::path& path, bool drive);
    std::vector<Identity> m_folders;
};

// One entry per category, in the same order; never fails (a root that is refused or cannot
// be read counts nothing).
std::vector<CleanupCategoryScan> scan_cleanup_categories(std::span<const CleanupCategory> categories,
                                                         const sys::EnvironmentLookup& environment,
                                                         const sys::PathResolver& resolve,
                                                         const CleanupLimits& limits = {});

// The size walk of one root: adds to `stats`.
void scan_cleanup_dir(const std::filesystem::path& root, std::chrono::seconds min_age, FileTime now,
                      CleanupScanStats& stats, const CleanupLimits& limits = {},
                      const ProtectedFolders& protect = {});

// The delete walk of one canonical root (a link in any part of it fails the open), stopping when `cancelled`
// answers true: adds to `stats`. Every name below is reached from the open root, never by its path again.
// Fails only when the root itself cannot be opened or is refused.
Result<> delete_old_files(const std::filesystem::path& root, std::string_view display,
                          std::chrono::seconds min_age, FileTime now, const std::function<bool()>& cancelled,
                          CleanupRunStats& stats, const CleanupLimits& limits = {},
                          const ProtectedFolders& protect = {});

// Deletes old files in the categories `ids` names (each once, in catalogue order) and records
// the activity entry; a cancel stops it and it answers what it did. An unknown id fails before
// anything is deleted.
Result<std::vector<CleanupRunResult>> run_cleanup(
    persistence::ActivityLog& activity, sys::CancelToken& cancel, const sys::EnvironmentLookup& environment,
    const sys::PathResolver& resolve, std::span<const std::string> ids, const CleanupLimits& limits = {});

// "{:.1} MB": bytes / 1,048,576 with one decimal.
std::string megabytes_text(std::uint64_t bytes);

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::CleanupScanStats& stats);
Json to_json(const optimizer::CleanupCategoryScan& scan);
Json to_json(const optimizer::CleanupRunStats& stats);
// `error` is written only when set.
Json to_json(const optimizer::CleanupRunResult& result);

}  // namespace veltra::json
