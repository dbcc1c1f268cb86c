#include "optimizer/storage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/folder_walk.h"

namespace veltra::optimizer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct KnownFolder {
    std::string_view label;
    std::string_view path;
    bool largest_files;
};

constexpr std::array<KnownFolder, 8> kKnownFolders{{
    {"Desktop", "Desktop", true},
    {"Documents", "Documents", true},
    {"Downloads", "Downloads", true},
    {"Pictures", "Pictures", true},
    {"Videos", "Videos", true},
    {"Music", "Music", true},
    {"App data (local)", "AppData\\Local", false},
    {"App data (roaming)", "AppData\\Roaming", false},
}};

bool ranks_above(const LargeFile& a, const LargeFile& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
}

struct MeasureWalk {
    FolderUsage& usage;
    LargestFiles* heap;
    const std::function<bool()>& cancelled;
    const StorageLimits& limits;
    Clock::time_point deadline;
    std::uint64_t counted = 0;
    // The Windows path of the folder being read, with its trailing "\".
    std::string prefix;

    void mark_partial(PartialReason reason) {
        usage.partial = true;
        if (!usage.partial_reason)
            usage.partial_reason = reason;
    }

    // Answers false once a limit stopped the walk; a cancel only stops descending.
    bool walk(const platform::Folder& folder, std::uint32_t depth) {
        if (cancelled()) {
            mark_partial(PartialReason::Cancelled);
            return true;
        }
        bool going = true;
        const bool listed =
            platform::each_entry(folder, [&](platform::NativeName name, const platform::EntryInfo* info) {
                if (++counted > limits.entry_budget || Clock::now() >= deadline) {
                    mark_partial(counted > limits.entry_budget ? PartialReason::EntryLimit
                                                               : PartialReason::TimeLimit);
                    going = false;
                    return false;
                }
                if (info == nullptr) {
                    ++usage.inaccessible;
                    return true;
                }
                // Links, junctions and mounted folders point elsewhere; other reparse folders
                // (cloud placeholders, for one) are not entered either.
                if (info->link || info->mount || (info->reparse && info->folder))
                    return true;
                if (info->folder) {
                    if (depth + 1 > limits.max_depth)
                        return true;
                    auto sub = platform::open_subfolder(folder, name, *info);
                    if (!sub) {
                        ++usage.inaccessible;
                        return true;
                    }
                    const std::size_t length = prefix.size();
                    prefix.append(platform::display_name(name)).push_back('\\');
                    going = walk(*sub, depth + 1);
                    prefix.resize(length);
                    return going;
                }
                if (info->cloud_only) {
                    ++usage.cloud_only_files;
                    return true;
                }
                ++usage.files;
                usage.bytes += info->size;
                if (heap != nullptr && heap->may_take(info->size))
                    heap->offer(info->size, prefix + platform::display_name(name));
                return true;
            });
        if (!listed)
            ++usage.inaccessible;
        return going;
    }
};

// The folder's own attributes, read without following a link: none when it is missing, no
// directory, a link or a mounted folder, so it is left out.
std::optional<fs::path> folder_to_measure(const sys::PathResolver& resolve, const std::string& windows_path) {
    auto native = resolve(windows_path);
    if (!native || !native->is_absolute())
        return std::nullopt;
    const auto info = platform::path_info(*native);
    if (!info || !info->folder || info->link || info->mount)
        return std::nullopt;
    return native;
}

}  // namespace

std::string_view partial_reason_name(PartialReason reason) {
    switch (reason) {
        case PartialReason::TimeLimit:
            return "timeLimit";
        case PartialReason::EntryLimit:
            return "entryLimit";
        case PartialReason::Cancelled:
            break;
    }
    return "cancelled";
}

void LargestFiles::offer(std::uint64_t bytes, std::string path) {
    if (m_capacity == 0)
        return;
    LargeFile file{.bytes = bytes, .path = std::move(path)};
    if (m_heap.size() < m_capacity) {
        m_heap.push_back(std::move(file));
        std::ranges::push_heap(m_heap, ranks_above);
        return;
    }
    if (!ranks_above(file, m_heap.front()))
        return;
    std::ranges::pop_heap(m_heap, ranks_above);
    m_heap.back() = std::move(file);
    std::ranges::push_heap(m_heap, ranks_above);
}

std::vector<LargeFile> LargestFiles::sorted() const {
    std::vector<LargeFile> out = m_heap;
    std::ranges::sort(out, ranks_above);
    return out;
}

void measure_folder(const fs::path& folder, FolderUsage& usage, LargestFiles* heap,
                    const std::function<bool()>& cancelled, const StorageLimits& limits) {
    const auto opened = platform::open_folder(folder);
    if (!opened) {
        ++usage.inaccessible;
        return;
    }
    MeasureWalk walk{.usage = usage,
                     .heap = heap,
                     .cancelled = cancelled,
                     .limits = limits,
                     .deadline = Clock::now() + limits.deadline,
                     .prefix = usage.path + "\\"};
    walk.walk(*opened, 0);
}

StorageReport analyze_storage(sys::CancelToken& cancel, const sys::EnvironmentLookup& environment,
                              const sys::PathResolver& resolve, const monitoring::DiskReader& disks,
                              const StorageLimits& limits) {
    const sys::CancelCheck check = cancel.start(sys::OperationKind::Storage);
    const std::function<bool()> cancelled = [&check] { return check.cancelled(); };
    const auto start = Clock::now();
    StorageReport report;
    LargestFiles heap(limits.largest_files);

    // Each folder has its own budget, deadline and heap, so folders can be walked at the same
    // time; they are taken in table order, and one not started when a cancel comes is left out.
    struct Job {
        FolderUsage usage;
        fs::path native;
        std::optional<LargestFiles> heap;
        bool measured = false;
    };
    std::vector<Job> jobs;
    if (const auto profile = environment("USERPROFILE")) {
        for (const auto& known : kKnownFolders) {
            std::string path = sys::join_windows_path(*profile, known.path);
            auto native = folder_to_measure(resolve, path);
            if (!native)
                continue;
            jobs.push_back(
                Job{.usage = FolderUsage{.name = std::string(known.label), .path = std::move(path)},
                    .native = std::move(*native),
                    .heap = known.largest_files ? std::optional<LargestFiles>(limits.largest_files)
                                                : std::nullopt});
        }
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (check.cancelled())
                continue;
            Job& job = jobs[i];
            measure_folder(job.native, job.usage, job.heap ? &*job.heap : nullptr, cancelled, limits);
            job.measured = true;
        }
    };
    {
        std::vector<std::jthread> pool;
        const std::size_t threads = std::min(jobs.size(), std::max<std::size_t>(limits.threads, 1));
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads then; this one walks what is left
            }
        }
        work();
    }
    for (auto& job : jobs) {
        if (!job.measured)
            continue;
        if (job.heap)
            for (auto& file : job.heap->sorted())
                heap.offer(file.bytes, std::move(file.path));
        report.folders.push_back(std::move(job.usage));
    }
    std::ranges::stable_sort(report.folders, std::ranges::greater{}, &FolderUsage::bytes);
    report.largest_files = heap.sorted();

    for (auto& disk : disks.refresh_disks()) {
        const double used = disk.total == 0
                                ? 0.0
                                : static_cast<double>(disk.total - std::min(disk.available, disk.total)) *
                                      100.0 / static_cast<double>(disk.total);
        report.drives.push_back(DriveUsage{.mount = std::move(disk.mount),
                                           .name = std::move(disk.name),
                                           .file_system = std::move(disk.file_system),
                                           .kind = disk.kind,
                                           .total = disk.total,
                                           .available = disk.available,
                                           .used_percent = used,
                                           .removable = disk.removable});
    }
    report.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return report;
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::DriveUsage& d) {
    Json out = Json::object();
    out["mount"] = d.mount;
    out["name"] = d.name;
    out["fileSystem"] = d.file_system;
    out["kind"] = enum_json(d.kind);
    out["total"] = d.total;
    out["available"] = d.available;
    out["usedPercent"] = f64(d.used_percent);
    out["removable"] = d.removable;
    return out;
}

Json to_json(const optimizer::FolderUsage& f) {
    Json out = Json::object();
    out["name"] = f.name;
    out["path"] = f.path;
    out["bytes"] = f.bytes;
    out["files"] = f.files;
    out["partial"] = f.partial;
    out["partialReason"] = json::optional_json(
        f.partial_reason, [](optimizer::PartialReason r) { return Json(optimizer::partial_reason_name(r)); });
    out["inaccessible"] = f.inaccessible;
    out["cloudOnlyFiles"] = f.cloud_only_files;
    return out;
}

Json to_json(const optimizer::LargeFile& file) {
    Json out = Json::object();
    out["bytes"] = file.bytes;
    out["path"] = file.path;
    return out;
}

Json to_json(const optimizer::StorageReport& report) {
    Json out = Json::object();
    Json drives = Json::array();
    for (const auto& d : report.drives)
        drives.push_back(to_json(d));
    Json folders = Json::array();
    for (const auto& f : report.folders)
        folders.push_back(to_json(f));
    Json largest = Json::array();
    for (const auto& file : report.largest_files)
        largest.push_back(to_json(file));
    out["drives"] = std::move(drives);
    out["folders"] = std::move(folders);
    out["largestFiles"] = std::move(largest);
    out["durationMs"] = report.duration_ms;
    return out;
}

}  // namespace veltra::json
