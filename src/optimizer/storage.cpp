#include "optimizer/storage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/record_fields.h"
#include "sys/folder_walk.h"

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

// A sub-folder waiting for a worker: opened only when taken, below its parent, so that
// waiting work holds no descriptor of its own.
struct PendingFolder {
    std::shared_ptr<const sys::Folder> parent;
    // Empty for the walk's own folder, which `parent` then is.
    sys::NativeString name;
    sys::EntryInfo seen;
    // The folder's Windows path with its trailing "\".
    std::string prefix;
    std::uint32_t depth = 0;
};

// One folder's walk shared by its workers. The budget, deadline and cancel are common; the
// counts and the largest files are each worker's own and are added up when all are done.
struct MeasureWalk {
    const std::function<bool()>& cancelled;
    const StorageLimits& limits;
    Clock::time_point deadline;
    std::atomic<std::uint64_t> counted{0};
    // A limit was reached or a worker failed: every worker stops.
    std::atomic<bool> halted{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<PendingFolder> pending;
    std::size_t busy = 0;
    bool partial = false;
    std::optional<PartialReason> partial_reason;
    std::exception_ptr failure;
    // The callback need not be thread-safe.
    std::mutex cancel_mutex;

    struct Listed {
        sys::NativeString name;
        std::optional<sys::EntryInfo> info;
    };
    struct Tally {
        FolderUsage usage;
        std::optional<LargestFiles> heap;
        std::vector<Listed> batch;
    };
    // Entries are counted against the budget a batch at a time: one shared count per entry
    // keeps the workers waiting on each other.
    static constexpr std::size_t kBatch = 256;

    void mark_partial(PartialReason reason) {
        const std::scoped_lock lock(mutex);
        partial = true;
        if (!partial_reason)
            partial_reason = reason;
    }

    bool poll_cancel() {
        const std::scoped_lock lock(cancel_mutex);
        return cancelled();
    }

    void share(PendingFolder folder) {
        {
            const std::scoped_lock lock(mutex);
            pending.push_back(std::move(folder));
        }
        wake.notify_one();
    }

    // One listed entry with its place in the count; false once a limit stops the walk. `late`:
    // the deadline had passed when its batch was counted.
    bool count(std::uint64_t ticket, bool late, const Listed& entry,
               const std::shared_ptr<const sys::Folder>& folder, const PendingFolder& item, Tally& tally) {
        if (ticket > limits.entry_budget || late) {
            mark_partial(ticket > limits.entry_budget ? PartialReason::EntryLimit : PartialReason::TimeLimit);
            halted.store(true, std::memory_order_relaxed);
            return false;
        }
        FolderUsage& usage = tally.usage;
        if (!entry.info) {
            ++usage.inaccessible;
            return true;
        }
        const sys::EntryInfo& info = *entry.info;
        // Links, junctions and mounted folders point elsewhere; other reparse folders (cloud
        // placeholders, for one) are not entered either.
        if (info.link || info.mount || (info.reparse && info.folder))
            return true;
        if (info.folder) {
            if (item.depth + 1 > limits.max_depth)
                return true;
            std::string prefix = item.prefix + sys::display_name(entry.name);
            prefix.push_back('\\');
            share(PendingFolder{.parent = folder,
                                .name = entry.name,
                                .seen = info,
                                .prefix = std::move(prefix),
                                .depth = item.depth + 1});
            return true;
        }
        if (info.cloud_only) {
            ++usage.cloud_only_files;
            return true;
        }
        ++usage.files;
        usage.bytes += info.size;
        if (tally.heap && tally.heap->may_take(info.size))
            tally.heap->offer(info.size, item.prefix + sys::display_name(entry.name));
        return true;
    }

    void read(PendingFolder& item, Tally& tally) {
        if (halted.load(std::memory_order_relaxed))
            return;
        FolderUsage& usage = tally.usage;
        std::shared_ptr<const sys::Folder> folder = item.parent;
        if (!item.name.empty()) {
            auto sub = sys::open_subfolder(*item.parent, item.name, item.seen);
            if (!sub) {
                ++usage.inaccessible;
                return;
            }
            folder = std::make_shared<const sys::Folder>(std::move(*sub));
            item.parent.reset();
        }
        // A cancel only stops descending; the folders being read are finished.
        if (poll_cancel()) {
            mark_partial(PartialReason::Cancelled);
            return;
        }
        // Takes tickets for the whole batch; those past the budget stop the walk where a
        // one-worker walk would have stopped. The clock is read once a batch, not per entry.
        const auto count_batch = [&] {
            const std::uint64_t first = counted.fetch_add(tally.batch.size(), std::memory_order_relaxed);
            const bool late = Clock::now() >= deadline;
            bool going = true;
            for (std::size_t i = 0; i < tally.batch.size() && going; ++i)
                going = count(first + i + 1, late, tally.batch[i], folder, item, tally);
            tally.batch.clear();
            return going;
        };
        const bool listed = sys::each_entry(*folder, [&](sys::NativeName name, const sys::EntryInfo* info) {
            if (halted.load(std::memory_order_relaxed))
                return false;
            // Only a folder to share or a file that may enter the heap needs its name kept; the
            // heap takes no smaller file later than now, as it only fills up.
            const bool named =
                info != nullptr && (info->folder || (tally.heap && tally.heap->may_take(info->size)));
            tally.batch.push_back({.name = named ? sys::NativeString(name) : sys::NativeString(),
                                   .info = info != nullptr ? std::optional(*info) : std::nullopt});
            return tally.batch.size() < kBatch || count_batch();
        });
        if (listed && !tally.batch.empty() && !halted.load(std::memory_order_relaxed))
            count_batch();
        tally.batch.clear();
        if (!listed)
            ++usage.inaccessible;
    }

    // Takes folders until none is left and no worker can share more.
    void work(Tally& tally) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.empty()) {
                if (busy == 0)
                    return;
                wake.wait(lock);
                continue;
            }
            PendingFolder item = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            try {
                read(item, tally);
            } catch (...) {
                halted.store(true, std::memory_order_relaxed);
                const std::scoped_lock failed(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            item = {};
            lock.lock();
            if (--busy == 0 && pending.empty())
                wake.notify_all();
        }
    }
};

// The folder's own attributes, read without following a link: none when it is missing, no
// directory, a link or a mounted folder, so it is left out.
std::optional<fs::path> folder_to_measure(const sys::PathResolver& resolve, const std::string& windows_path) {
    auto native = resolve(windows_path);
    if (!native || !native->is_absolute())
        return std::nullopt;
    const auto info = sys::path_info(*native);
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
    auto opened = sys::open_folder(folder);
    if (!opened) {
        ++usage.inaccessible;
        return;
    }
    MeasureWalk walk{.cancelled = cancelled, .limits = limits, .deadline = Clock::now() + limits.deadline};
    walk.pending.push_back(PendingFolder{.parent = std::make_shared<const sys::Folder>(std::move(*opened)),
                                         .prefix = usage.path + "\\"});

    const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    const std::size_t workers = std::clamp<std::size_t>(limits.threads, 1, hardware);
    std::vector<MeasureWalk::Tally> tallies(workers);
    for (auto& tally : tallies)
        if (heap != nullptr)
            tally.heap.emplace(limits.largest_files);
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < workers; ++t) {
            try {
                pool.emplace_back([&walk, &tally = tallies[t]] { walk.work(tally); });
            } catch (const std::system_error&) {
                break;  // fewer workers then
            }
        }
        walk.work(tallies[0]);
    }
    if (walk.failure)
        std::rethrow_exception(walk.failure);

    for (auto& tally : tallies) {
        usage.bytes += tally.usage.bytes;
        usage.files += tally.usage.files;
        usage.inaccessible += tally.usage.inaccessible;
        usage.cloud_only_files += tally.usage.cloud_only_files;
        if (tally.heap)
            for (auto& file : tally.heap->sorted())
                heap->offer(file.bytes, std::move(file.path));
    }
    if (walk.partial) {
        usage.partial = true;
        if (!usage.partial_reason)
            usage.partial_reason = walk.partial_reason;
    }
}

StorageReport analyze_storage(sys::CancelToken& cancel, const sys::EnvironmentLookup& environment,
                              const sys::PathResolver& resolve, const monitoring::DiskReader& disks,
                              const StorageLimits& limits) {
    const sys::CancelCheck check = cancel.start(sys::OperationKind::Storage);
    const std::function<bool()> cancelled = [&check] { return check.cancelled(); };
    const auto start = Clock::now();
    StorageReport report;
    LargestFiles heap(limits.largest_files);

    // Folders are walked one after another in table order, each by the whole pool; one not
    // started when a cancel comes is left out.
    struct Job {
        FolderUsage usage;
        fs::path native;
        std::optional<LargestFiles> heap;
        bool measured = false;
    };
    std::vector<Job> jobs;
    if (const auto profile = environment("USERPROFILE")) {
        for (const auto& known : kKnownFolders) {
            std::string path = startup::join_windows_path(*profile, known.path);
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
    for (auto& job : jobs) {
        if (check.cancelled())
            break;
        measure_folder(job.native, job.usage, job.heap ? &*job.heap : nullptr, cancelled, limits);
        job.measured = true;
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

// Written by its name; nothing reads it back.
struct PartialReasonCodec {
    static json::Json write(PartialReason reason) { return json::Json(partial_reason_name(reason)); }
};

constexpr auto record_fields(json::Of<DriveUsage>) {
    using D = DriveUsage;
    const std::tuple fields{
        json::required("mount", &D::mount),
        json::required("name", &D::name),
        json::required("fileSystem", &D::file_system),
        json::required("kind", &D::kind),
        json::required("total", &D::total),
        json::required("available", &D::available),
        json::required("usedPercent", &D::used_percent),
        json::required("removable", &D::removable),
    };
    return json::record<D>("DriveUsage", fields);
}

constexpr auto record_fields(json::Of<FolderUsage>) {
    using F = FolderUsage;
    const std::tuple fields{
        json::required("name", &F::name),
        json::required("path", &F::path),
        json::required("bytes", &F::bytes),
        json::required("files", &F::files),
        json::required("partial", &F::partial),
        json::optional<PartialReasonCodec>("partialReason", &F::partial_reason),
        json::required("inaccessible", &F::inaccessible),
        json::required("cloudOnlyFiles", &F::cloud_only_files),
    };
    return json::record<F>("FolderUsage", fields);
}

constexpr auto record_fields(json::Of<LargeFile>) {
    using L = LargeFile;
    const std::tuple fields{
        json::required("bytes", &L::bytes),
        json::required("path", &L::path),
    };
    return json::record<L>("LargeFile", fields);
}

constexpr auto record_fields(json::Of<StorageReport>) {
    using S = StorageReport;
    const std::tuple fields{
        json::required("drives", &S::drives),
        json::required("folders", &S::folders),
        json::required("largestFiles", &S::largest_files),
        json::required("durationMs", &S::duration_ms),
    };
    return json::record<S>("StorageReport", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::DriveUsage& d) {
    return write_record(d);
}

Json to_json(const optimizer::FolderUsage& f) {
    return write_record(f);
}

Json to_json(const optimizer::LargeFile& file) {
    return write_record(file);
}

Json to_json(const optimizer::StorageReport& report) {
    return write_record(report);
}

}  // namespace veltra::json
