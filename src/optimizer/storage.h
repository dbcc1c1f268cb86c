#pragma once

// The storage analysis: the drives with their use, the sizes of eight known folders of the
// user's profile and the largest files of the document folders, within limits of depth,
// entries and time per folder so that it finishes on any disk.
//
// Folders are Windows paths below %USERPROFILE%; a resolver turns them into this machine's
// paths. The walk reads each entry's own attributes once, opening each folder below the one
// already open, and never follows a link or enters a mounted folder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "monitoring/disks.h"
#include "startup/startup.h"
#include "sys/cancellation.h"

namespace veltra::optimizer {

struct DriveUsage {
    std::string mount;
    std::string name;
    std::string file_system;
    monitoring::DiskKind kind = monitoring::DiskKind::Unknown;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    double used_percent = 0;
    bool removable = false;
    bool operator==(const DriveUsage&) const = default;
};

// What made a folder's counts partial; the first cause is kept.
enum class PartialReason : std::uint8_t { TimeLimit, EntryLimit, Cancelled };
std::string_view partial_reason_name(PartialReason reason);  // "timeLimit", "entryLimit", "cancelled"

struct FolderUsage {
    std::string name;
    // Windows path.
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // A limit (entries, time) or a cancel stopped the walk, so the counts are a lower bound.
    bool partial = false;
    std::optional<PartialReason> partial_reason;
    std::uint64_t inaccessible = 0;
    std::uint64_t cloud_only_files = 0;
    bool operator==(const FolderUsage&) const = default;
};

struct LargeFile {
    std::uint64_t bytes = 0;
    // Windows path.
    std::string path;
    bool operator==(const LargeFile&) const = default;
};

struct StorageReport {
    std::vector<DriveUsage> drives;
    std::vector<FolderUsage> folders;
    std::vector<LargeFile> largest_files;
    std::uint64_t duration_ms = 0;
};

struct StorageLimits {
    // Per folder.
    std::uint64_t entry_budget = 1'500'000;
    std::chrono::milliseconds deadline{20'000};
    // Below the folder, which is depth 0.
    std::uint32_t max_depth = 40;
    std::size_t largest_files = 25;
    // Workers of one folder's walk, each taking sub-folders as they are found; at most one
    // per hardware thread.
    std::size_t threads = 8;
};

// The largest files seen, at most `capacity` of them, in a min-heap so that memory does not
// grow with the number of files. Larger size first; equal sizes by path, so the result does
// not depend on the order the files were seen in.
class LargestFiles {
  public:
    explicit LargestFiles(std::size_t capacity = 25) : m_capacity(capacity) {}

    // Whether a file of this size could enter (its path need not be built otherwise).
    bool may_take(std::uint64_t bytes) const {
        return m_heap.size() < m_capacity || (m_capacity > 0 && bytes >= m_heap.front().bytes);
    }
    void offer(std::uint64_t bytes, std::string path);
    // Largest first.
    std::vector<LargeFile> sorted() const;

  private:
    std::size_t m_capacity;
    std::vector<LargeFile> m_heap;
};

// The walk of one folder: adds to `usage` and, with a heap, offers it every counted file.
// `cancelled` is asked before each directory is read, by one worker at a time. What a worker
// throws is thrown here once all have stopped.
void measure_folder(const std::filesystem::path& folder, FolderUsage& usage, LargestFiles* heap,
                    const std::function<bool()>& cancelled, const StorageLimits& limits = {});

// Never fails. Without USERPROFILE no folder is analysed; the drives are listed either way.
StorageReport analyze_storage(sys::CancelToken& cancel, const sys::EnvironmentLookup& environment,
                              const sys::PathResolver& resolve, const monitoring::DiskReader& disks,
                              const StorageLimits& limits = {});

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::DriveUsage& drive);
Json to_json(const optimizer::FolderUsage& folder);
Json to_json(const optimizer::LargeFile& file);
Json to_json(const optimizer::StorageReport& report);

}  // namespace veltra::json
