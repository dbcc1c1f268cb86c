/*
 * Measures and deletes old files under a catalogue of temporary folders built from environment
 * variables. Each root is resolved, opened, compared with the folders that must not be cleaned,
 * and then walked through the open folder. Scanning and deleting share the tests for age, links
 * and depth, but a scan passes over a root that fails, while a run stops there. Counts add up per
 * category across its roots. A run is written to the activity log unless it failed before changing
 * anything.
 */
#include "optimizer/cleanup.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/record_fields.h"

namespace veltra::optimizer {

namespace fs = std::filesystem;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

// `C:\Temp` and `\\server\share` pass; `C:Temp` does not, as it depends on that drive's current
// folder. The text itself is examined, so the answer is the same on a platform whose path class
// knows no drives.
bool is_windows_absolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return path.starts_with("\\\\") || path.starts_with("//");
}

// The root's path on this machine when it is a directory to walk; none when there is
// nothing to walk.
Result<std::optional<fs::path>> resolve_root(std::string_view root, const sys::PathResolver& resolve) {
    // Either form of absolute path will do here, Windows or native. The resolver's answer is
    // tested again below, since that is the path that gets opened.
    if (!is_windows_absolute(root) && !fs::path(root).is_absolute())
        return fail(AppError::invalid_input("cleanup roots must be absolute"));
    auto native = resolve(root);
    if (!native)
        return std::optional<fs::path>{};
    if (!native->is_absolute())
        return fail(AppError::invalid_input("cleanup roots must be absolute"));
    const auto info = sys::path_info(*native);
    // No information counts as nothing to walk and not as an error, so a folder that was never
    // created does not stop a run.
    if (!info)
        return std::optional<fs::path>{};
    // Comes before the folder test, so that a link is refused with an error whatever it points to,
    // instead of being passed over as something that is no folder.
    if (info->reparse)
        return fail(AppError::forbidden(fmt::format("{} is a link; it will not be cleaned", root)));
    if (!info->folder)
        return std::optional<fs::path>{};
    return std::optional<fs::path>(std::move(*native));
}

std::uint64_t total_freed(const std::vector<CleanupRunResult>& results) {
    std::uint64_t sum = 0;
    for (const auto& r : results)
        sum += r.stats.freed_bytes;
    return sum;
}

// Makes a text such as "12 files deleted. Your temporary files: 3.4 MB, Windows temporary files:
// 0.0 MB". With a failure the outcome is Partial and the reason is appended, so the entry still
// tells what was deleted before the stop.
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

// Old: written at least `min_age` before `now`; a time in the future is never old.
bool is_old(const sys::EntryInfo& info, std::chrono::seconds min_age, FileTime now) {
    // With a minimum age of 24 hours, a file written exactly 24 hours ago is old and one written a
    // minute later is not.
    return info.written <= now && now - info.written >= min_age;
}

// Links, junctions and folders where something else is mounted are neither counted,
// followed nor deleted.
bool passed_over(const sys::EntryInfo& info) {
    return info.reparse || info.mount;
}

// One counting pass over one root. The recursion shares `counter`, so the entry limit holds for
// the whole tree and not for each folder. The referenced stats and limits must outlive the walk.
struct ScanWalk {
    std::chrono::seconds min_age;
    FileTime now;
    CleanupScanStats& stats;
    const CleanupLimits& limits;
    std::uint64_t counter = 0;

    void walk(const sys::Folder& folder, std::uint32_t depth) {
        const bool listed = sys::each_entry(folder, [&](sys::NativeName name, const sys::EntryInfo* info) {
            // Entries of every kind count, links and unreadable ones included: with a limit of
            // 1000, the 1001st ends the listing. The counter stays past the limit, so the
            // enclosing folders stop at their next entry too.
            if (++counter > limits.max_scan_entries)
                return false;
            if (info == nullptr) {
                ++stats.inaccessible;
                return true;
            }
            if (passed_over(*info))
                return true;
            if (info->folder) {
                // The root is depth 0. With a maximum of 2, files in a/b are counted, while the
                // folder a/b/c is passed over without counting as inaccessible.
                if (depth + 1 > limits.max_depth)
                    return true;
                auto sub = sys::open_subfolder(folder, name, *info);
                if (!sub) {
                    ++stats.inaccessible;
                    return true;
                }
                walk(*sub, depth + 1);
                return true;
            }
            // Every file seen goes into the totals; the eligible pair is the share of them that is
            // old enough.
            ++stats.files;
            stats.bytes += info->size;
            if (is_old(*info, min_age, now)) {
                ++stats.eligible_files;
                stats.eligible_bytes += info->size;
            }
            return true;
        });
        if (!listed)
            ++stats.inaccessible;
    }
};

// Deletes depth first: a folder's entries are dealt with before the folder itself. An entry that
// cannot be deleted does not stop the walk, and cancelling leaves the counts of what is already
// gone. The root is only walked, never removed.
struct DeleteWalk {
    std::chrono::seconds min_age;
    FileTime now;
    const std::function<bool()>& cancelled;
    CleanupRunStats& stats;
    const CleanupLimits& limits;

    void walk(const sys::Folder& folder, std::uint32_t depth) {
        if (cancelled())
            return;
        // The listing is complete before the first deletion, so removing entries does not disturb
        // an enumeration still under way. The facts about an entry are read only when its turn
        // comes; if that fails, it counts as skipped.
        const auto entries = sys::list_entries(folder);
        if (!entries) {
            ++stats.skipped_in_use_or_denied;
            return;
        }
        for (const auto& entry : *entries) {
            if (cancelled())
                return;
            const auto info = sys::entry_info(folder, entry);
            if (!info) {
                ++stats.skipped_in_use_or_denied;
                continue;
            }
            if (passed_over(*info))
                continue;
            if (info->folder) {
                // Its write time changes as its entries go, so it is judged as listed.
                const bool old = is_old(*info, min_age, now);
                // Beyond the depth limit the contents are left alone, but the folder itself is
                // still tried below if it is old. When descend() says no, the folder is not
                // touched at all.
                if (depth + 1 <= limits.max_depth && !descend(folder, entry.name, *info, depth + 1))
                    continue;
                // Cancelling is asked about again, because a walk cut short still comes back from
                // descend() as true. A folder that cannot be removed, such as one that still holds
                // a recent file, is not counted as skipped.
                if (old && !cancelled() && sys::remove_empty_folder(folder, entry.name, *info))
                    ++stats.removed_dirs;
                continue;
            }
            if (!is_old(*info, min_age, now)) {
                ++stats.skipped_recent;
            } else if (sys::remove_file(folder, entry.name, *info)) {
                ++stats.deleted_files;
                stats.freed_bytes += info->size;
            } else {
                ++stats.skipped_in_use_or_denied;
            }
        }
    }

    // Walks a sub-folder (closed again before it may be removed); false when it turned out not
    // to be the folder that was listed (replaced meanwhile) or a mount, which is then left
    // alone entirely.
    bool descend(const sys::Folder& parent, sys::NativeName name, const sys::EntryInfo& seen,
                 std::uint32_t depth) {
        auto sub = sys::open_subfolder(parent, name, seen);
        if (!sub) {
            // A replaced folder is left without being counted. The other failures are counted, and
            // of those only Unreadable lets the caller go on to try the removal.
            if (sub.error() == sys::SubfolderFailure::Elsewhere)
                return false;
            // Not listable: counted as the walk's listing failure; an empty one may still go.
            ++stats.skipped_in_use_or_denied;
            return sub.error() == sys::SubfolderFailure::Unreadable;
        }
        // The entry's own `mount` flag was tested before the folder was opened; this asks the
        // folder that was actually opened.
        if (sys::is_mount_root(*sub))
            return false;
        walk(*sub, depth);
        return true;
    }
};

}  // namespace

// Divides by 1024 * 1024 and keeps one decimal: 1,572,864 bytes give "1.5 MB", while 40,000 bytes
// give "0.0 MB", so a small amount reads as none.
std::string megabytes_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
}

// A category whose variables are not set is left out, so an id known on one machine can be unknown
// on another. Whether the folders exist is not looked at here; resolve_root() sorts that out
// later. The order of the list is also the order in which a run cleans.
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
    // TEMP wins when it is set, even if it differs from the Temp folder under LOCALAPPDATA; that
    // one is then not cleaned.
    if (temp || local)
        add("user_temp", "Your temporary files",
            "Files programs left in your Temp folder more than 24 hours ago.",
            "None in normal use. Files that are still open are skipped.",
            {temp ? *temp : startup::join_windows_path(*local, "Temp")});
    if (system_root)
        add("windows_temp", "Windows temporary files",
            "Old files in the Windows Temp folder. Without administrator rights only files you own can be "
            "removed; the rest are skipped.",
            "None in normal use.", {startup::join_windows_path(*system_root, "Temp")});
    if (local) {
        add("crash_dumps", "Application crash dumps", "Memory dumps written when applications crashed.",
            "Developers or support staff cannot analyse those past crashes anymore.",
            {startup::join_windows_path(*local, "CrashDumps")});
        add("error_reports", "Windows Error Reporting files",
            "Archived and queued problem reports for your user account.",
            "Queued reports that were not yet sent will not be sent.",
            {startup::join_windows_path(*local, "Microsoft\\Windows\\WER\\ReportArchive"),
             startup::join_windows_path(*local, "Microsoft\\Windows\\WER\\ReportQueue")});
        // All six folders are listed whatever graphics card is present; those that do not exist
        // are passed over when their turn comes.
        std::vector<std::string> caches;
        for (std::string_view sub : {"D3DSCache", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "AMD\\DxCache",
                                     "AMD\\DxcCache", "AMD\\VkCache"})
            caches.push_back(startup::join_windows_path(*local, sub));
        add("shader_cache", "Graphics shader caches",
            "DirectX, NVIDIA and AMD shader caches. They are rebuilt automatically.",
            "The first launch of games afterwards can stutter briefly while shaders are compiled again.",
            std::move(caches));
    }
    return out;
}

// True when there is a folder to walk, false when there is nothing to walk, and an error for a
// relative path or a link. Protected folders are not looked at, so a run may still refuse a root
// that gets a true here.
Result<bool> check_cleanup_root(std::string_view root, const sys::PathResolver& resolve) {
    auto native = TRY(resolve_root(root, resolve));
    return native.has_value();
}

// Remembers folders by file-system identity and not by path text, so a different spelling of a
// path still leads to the same entry. The list is a snapshot: a folder whose identity cannot be
// read now is not in it.
ProtectedFolders::ProtectedFolders(const sys::EnvironmentLookup& environment,
                                   const sys::PathResolver& resolve) {
    // Drives go in first, and check() stops at the first match, so a home folder that is itself a
    // drive root is reported as a drive.
    for (const auto& root : sys::drive_roots(resolve))
        add(root, true);
    if (auto profile = environment("USERPROFILE")) {
        if (auto path = resolve(*profile))
            add(*path, false);
    }
    for (const auto& home : sys::home_folders())
        add(home, false);
}

void ProtectedFolders::add(const fs::path& path, bool drive) {
    if (!path.is_absolute())
        return;
    if (auto identity = sys::path_identity(path))
        m_folders.push_back({*identity, drive});
}

Result<> ProtectedFolders::check(const sys::Folder& folder, std::string_view display) const {
    // Asks the open folder, so the verdict is about the very folder that will be walked; without
    // an identity it is refused and not let through. Only a protected folder itself matches: a
    // Temp folder somewhere inside a home folder passes.
    const auto identity = sys::folder_identity(folder);
    if (!identity)
        return fail(AppError::io(identity.error(), display));
    for (const auto& protected_folder : m_folders) {
        if (protected_folder.identity == *identity)
            return fail(AppError::forbidden(
                protected_folder.drive
                    ? fmt::format("{} is the root of a drive; it will not be cleaned", display)
                    : fmt::format("{} is a home folder; it will not be cleaned", display)));
    }
    if (sys::is_mount_root(folder))
        return fail(AppError::forbidden(fmt::format("{} is a mount point; it will not be cleaned", display)));
    return {};
}

// Reports no error to the caller: a root that cannot be opened adds one to `inaccessible`, and a
// protected one leaves the stats as they were. The stats are added to and not reset, so several
// roots can share them.
void scan_cleanup_dir(const fs::path& root, std::chrono::seconds min_age, FileTime now,
                      CleanupScanStats& stats, const CleanupLimits& limits, const ProtectedFolders& protect) {
    auto folder = sys::open_folder(root);
    if (!folder) {
        ++stats.inaccessible;
        return;
    }
    if (!protect.check(*folder, root.string()))
        return;
    ScanWalk walk{.min_age = min_age, .now = now, .stats = stats, .limits = limits};
    walk.walk(*folder, 0);
}

// Opens, checks and walks one and the same folder, in that order, so an error means that nothing
// was deleted under this root. Failures further down go into `stats` instead. `display` serves the
// messages only.
Result<> delete_old_files(const fs::path& root, std::string_view display, std::chrono::seconds min_age,
                          FileTime now, const std::function<bool()>& cancelled, CleanupRunStats& stats,
                          const CleanupLimits& limits, const ProtectedFolders& protect) {
    auto folder = sys::open_canonical_folder(root);
    if (!folder)
        return fail(AppError::io(folder.error(), display));
    TRY(protect.check(*folder, display));
    DeleteWalk walk{.min_age = min_age, .now = now, .cancelled = cancelled, .stats = stats, .limits = limits};
    walk.walk(*folder, 0);
    return {};
}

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
            // A root that is relative, a link or missing is left out without a note. Its category
            // is still listed, with zeros if none of its roots could be walked.
            auto native = resolve_root(root, resolve);
            if (!native || !*native)
                continue;
            // The age is measured from the moment each root is started, and the entry limit begins
            // afresh with each root as well.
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
    const sys::CancelCheck check = cancel.start(sys::OperationKind::Cleanup);
    // Refers to `check`, which therefore has to live until the last walk is done. Cancelling is
    // not an error: the walks return early and the run reports what it had deleted by then.
    const std::function<bool()> cancelled = [&check] { return check.cancelled(); };
    const auto catalogue = cleanup_categories(environment);
    // All ids are checked before the first deletion, so a list with one unknown id deletes
    // nothing. An empty list passes and gives an empty result, which is still recorded.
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
        // Only the parent's links are resolved: the root itself is opened without following
        // one, as it may have been swapped for a link since it was checked.
        fs::path leaf = native->lexically_normal();
        // After a trailing separator the last component is empty. For /data/tmp/ the parent would
        // then be the folder itself, and its own link would be resolved. One step up gives
        // /data/tmp, with the parent /data and the leaf tmp.
        if (!leaf.has_filename())
            leaf = leaf.parent_path();
        const auto parent = sys::canonical_folder(leaf.parent_path());
        if (!parent)
            return fail(AppError::io(parent.error(), root));
        return delete_old_files(*parent / leaf.filename(), root, category.min_age,
                                std::chrono::system_clock::now(), cancelled, stats, limits, protect);
    };

    std::vector<CleanupRunResult> results;
    std::optional<AppError> failure;
    // Goes through the catalogue and not through `ids`, so an id given twice is cleaned once and
    // the results come in catalogue order.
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
        // Added before the failure ends the loop, so the failed category is the last result, with
        // the stats it had gathered until then; results.back() below relies on this.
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
        // If the first category deleted 12 files and the second failed, both come back, the second
        // with the error text, and the log entry is Partial. With nothing deleted or removed, the
        // error was returned above and nothing is logged.
        results.back().error = app_error_message(*failure);
    }
    record_run(activity, results, failure);
    return results;
}

constexpr auto record_fields(json::Of<CleanupScanStats>) {
    using S = CleanupScanStats;
    // The strings are the keys of the JSON output: renaming a member leaves the output alone,
    // renaming a string changes it for whoever reads it.
    const std::tuple fields{
        json::required("files", &S::files),
        json::required("bytes", &S::bytes),
        json::required("eligibleFiles", &S::eligible_files),
        json::required("eligibleBytes", &S::eligible_bytes),
        json::required("inaccessible", &S::inaccessible),
    };
    return json::record<S>("CleanupScanStats", fields);
}

constexpr auto record_fields(json::Of<CleanupCategoryScan>) {
    using C = CleanupCategoryScan;
    // `locations` holds the roots as the category gives them, before they are resolved, so folders
    // that do not exist are listed too.
    const std::tuple fields{
        json::required("id", &C::id),
        json::required("name", &C::name),
        json::required("description", &C::description),
        json::required("drawbacks", &C::drawbacks),
        json::required("locations", &C::locations),
        json::required("stats", &C::stats),
    };
    return json::record<C>("CleanupCategoryScan", fields);
}

constexpr auto record_fields(json::Of<CleanupRunStats>) {
    using S = CleanupRunStats;
    // `freedBytes` sums the sizes of deleted files; removed folders show in their own count alone.
    const std::tuple fields{
        json::required("deletedFiles", &S::deleted_files),
        json::required("freedBytes", &S::freed_bytes),
        json::required("removedDirs", &S::removed_dirs),
        json::required("skippedInUseOrDenied", &S::skipped_in_use_or_denied),
        json::required("skippedRecent", &S::skipped_recent),
    };
    return json::record<S>("CleanupRunStats", fields);
}

// "error" stands only in the result of a category that failed.
constexpr auto record_fields(json::Of<CleanupRunResult>) {
    using R = CleanupRunResult;
    const std::tuple fields{
        json::required("id", &R::id),
        json::required("name", &R::name),
        json::required("stats", &R::stats),
        json::omitted_when_none("error", &R::error),
    };
    return json::record<R>("CleanupRunResult", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

// The overloads from here on only pass their value to the field lists above, so a new field is
// added there and not here.
Json to_json(const optimizer::CleanupScanStats& s) {
    return write_record(s);
}

Json to_json(const optimizer::CleanupCategoryScan& scan) {
    return write_record(scan);
}

Json to_json(const optimizer::CleanupRunStats& s) {
    return write_record(s);
}

Json to_json(const optimizer::CleanupRunResult& result) {
    return write_record(result);
}

}  // namespace veltra::json
