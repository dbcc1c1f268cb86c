// The temporary-file clean-up on generated trees in a temporary C: drive: the catalogue, the
// age rule, the depth and entry limits, links and mounts never followed, refused roots, a
// root failing after deletions, and cancelling.

#include "optimizer/cleanup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/path_map.h"
#include "support/temp_dir.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The user's Temp folder in Windows form, as roots, messages and replies name it. Machine::temp()
// is the same folder as a Linux path, which the tests use to touch the files themselves.
constexpr std::string_view kTemp = R"(C:\Users\tester\AppData\Local\Temp)";

// Sets access and modification time to the same moment, split into whole seconds and the rest:
// 1'500'000'000 ns becomes 1 s and 500'000'000 ns. `when` must not lie before 1970, because the
// remainder would be negative and utimensat refuses that. With AT_SYMLINK_NOFOLLOW a link gets the
// time itself, not its target. A failed ASSERT leaves just this helper, so the calling test goes
// on.
void set_write_time(const fs::path& path, FileTime when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                               {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The time is set last because writing the content would refresh it. Creating the file also
// refreshes the folder around it, so a test that needs an old folder has to date it afterwards.
void make_file(const fs::path& path, std::uintmax_t size, FileTime written) {
    fs::create_directories(path.parent_path());
    test::write_text(path, std::string(size, 'x'));
    set_write_time(path, written);
}

// Call this after the folder's contents exist, and for the innermost folder first: a new entry
// makes its parent folder recent again.
void make_dir(const fs::path& path, FileTime written) {
    fs::create_directories(path);
    set_write_time(path, written);
}

// Looks at the name itself without following it, so a link counts as present even when its target
// is gone. An error other than "not found" also counts as present.
bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A C: drive in a temporary folder with the machine's Windows environment for "tester";
// `env` overrides or (with nullopt) removes variables.
struct Machine {
    // Declared before `drive` and `activity`, whose paths are built from it. Members are
    // initialised in this order, so moving it down would make them read an unmade folder.
    test::TempDir dir;
    fs::path drive = dir / "C";
    platform::emulated::PathMap paths{drive};
    // Three cases: no key gives the standard value, a key with text replaces it, and a key holding
    // nullopt makes the variable look unset.
    std::map<std::string, std::optional<std::string>> overrides;
    persistence::ActivityLog activity{dir / "activity.json"};
    sys::CancelToken cancel;

    // Just the two Temp folders exist at the start. The crash dump, error report and shader cache
    // folders are missing until a test makes them, which also exercises missing roots.
    Machine() {
        fs::create_directories(temp());
        fs::create_directories(drive / "Windows" / "Temp");
    }

    fs::path temp() const { return drive / "Users" / "tester" / "AppData" / "Local" / "Temp"; }
    fs::path local() const { return drive / "Users" / "tester" / "AppData" / "Local"; }

    // The lookup holds `this` and reads `overrides` at the time of the call, so a later change to
    // the map is seen by a lookup handed out earlier. It must not outlive the Machine. Override
    // keys have to match the requested name exactly, including case.
    sys::EnvironmentLookup environment() const {
        return [this](std::string_view name) -> std::optional<std::string> {
            // Returns the stored optional as it is, so nullopt reaches the caller instead of
            // falling through to the standard value.
            if (auto it = overrides.find(std::string(name)); it != overrides.end())
                return it->second;
            return platform::emulated::windows_environment_variable(
                platform::emulated::windows_environment("tester"), name);
        };
    }
    // Maps Windows paths through the PathMap set up for this drive. Like environment(), it holds
    // `this` and must not outlive the Machine.
    sys::PathResolver resolve() const {
        return [this](std::string_view path) { return paths.to_linux(path); };
    }

    // Runs share this Machine's activity log and cancel token, so entries add up over the runs of
    // one test.
    Result<std::vector<CleanupRunResult>> run(std::vector<std::string> ids,
                                              const CleanupLimits& limits = {}) {
        return run_cleanup(activity, cancel, environment(), resolve(), ids, limits);
    }
    // Builds the catalogue afresh for each scan, so an override set between two scans takes effect
    // in the second.
    std::vector<CleanupCategoryScan> scan() {
        return scan_cleanup_categories(cleanup_categories(environment()), environment(), resolve());
    }
};

// Returns a reference into `scans`. When a temporary is passed, as in scan_of(m.scan(), ...), the
// result is valid just until the end of that full expression. An id that is not there throws,
// which fails the test at once rather than handing back something unusable.
const CleanupCategoryScan& scan_of(const std::vector<CleanupCategoryScan>& scans, std::string_view id) {
    for (const auto& s : scans)
        if (s.id == id)
            return s;
    throw std::runtime_error("no such category");
}

// Keeps the order of the catalogue, so comparing with ElementsAre checks the order as well as the
// ids.
std::vector<std::string> ids_of(const std::vector<CleanupCategory>& categories) {
    std::vector<std::string> out;
    for (const auto& c : categories)
        out.push_back(c.id);
    return out;
}

TEST(CleanupCatalogueTest, CategoriesFollowTheEnvironment) {
    Machine m;
    const auto full = cleanup_categories(m.environment());
    EXPECT_THAT(ids_of(full),
                ElementsAre("user_temp", "windows_temp", "crash_dumps", "error_reports", "shader_cache"));
    EXPECT_THAT(full[0].roots, ElementsAre(kTemp));
    EXPECT_THAT(full[1].roots, ElementsAre(R"(C:\Windows\Temp)"));
    // One category can have several roots; the scan test below relies on their counts being added
    // up.
    EXPECT_THAT(full[3].roots,
                ElementsAre(R"(C:\Users\tester\AppData\Local\Microsoft\Windows\WER\ReportArchive)",
                            R"(C:\Users\tester\AppData\Local\Microsoft\Windows\WER\ReportQueue)"));
    EXPECT_THAT(full[4].roots, ElementsAre(R"(C:\Users\tester\AppData\Local\D3DSCache)",
                                           R"(C:\Users\tester\AppData\Local\NVIDIA\DXCache)",
                                           R"(C:\Users\tester\AppData\Local\NVIDIA\GLCache)",
                                           R"(C:\Users\tester\AppData\Local\AMD\DxCache)",
                                           R"(C:\Users\tester\AppData\Local\AMD\DxcCache)",
                                           R"(C:\Users\tester\AppData\Local\AMD\VkCache)"));
    // 86,400 s is 24 hours, the age the walk tests check to the nanosecond.
    for (const auto& c : full)
        EXPECT_EQ(c.min_age, 86'400s) << c.id;

    // Without TEMP the same folder is still found. Once LOCALAPPDATA is gone as well, user_temp
    // leaves the catalogue altogether instead of staying with no root, and so do the other
    // categories below that folder.
    m.overrides["TEMP"] = std::nullopt;
    EXPECT_THAT(cleanup_categories(m.environment())[0].roots, ElementsAre(kTemp));
    m.overrides["LOCALAPPDATA"] = std::nullopt;
    EXPECT_THAT(ids_of(cleanup_categories(m.environment())), ElementsAre("windows_temp"));
}

// The age rule at its boundary, with the time of the walk fixed.
TEST(CleanupWalkTest, OnlyFilesAtLeastADayOldAreDeleted) {
    Machine m;
    // One moment serves for dating the files and for both walks. Reading the clock again would let
    // the file that is one nanosecond short grow old enough before the walk reaches it.
    const FileTime now = std::chrono::system_clock::now();
    // The limit is inclusive: exactly 24 h old is deleted, 24 h less 1 ns is kept. A file written
    // an hour ahead has a negative age and must count as recent, not as very old.
    const struct {
        std::string_view name;
        FileTime written;
        bool deleted;
    } cases[] = {
        {"exactly-a-day.tmp", now - 24h, true},
        {"older.tmp", now - 240h, true},
        {"almost-a-day.tmp", now - 23h - 59min, false},
        {"one-ns-short.tmp", now - 24h + 1ns, false},
        {"future.tmp", now + 1h, false},
    };
    for (const auto& c : cases)
        make_file(m.temp() / c.name, 10, c.written);

    // The scan has to come before the deletion, which removes two of the files. It counts all five
    // files (5 x 10 = 50 bytes) but marks just two as eligible (20 bytes).
    CleanupScanStats scan;
    scan_cleanup_dir(m.temp(), kCleanupMinAge, now, scan);
    EXPECT_EQ(scan, (CleanupScanStats{.files = 5, .bytes = 50, .eligible_files = 2, .eligible_bytes = 20}));

    CleanupRunStats stats;
    // Takes the folder to open as a Linux path and its Windows name separately. The callback is
    // the cancel check, here one that lets the walk finish.
    ASSERT_TRUE(delete_old_files(
        m.temp(), kTemp, kCleanupMinAge, now, [] { return false; }, stats));
    // The two eligible files free 2 x 10 bytes, and the other three are counted as recent, so
    // deleted and skipped together match the five files of the scan.
    EXPECT_EQ(stats, (CleanupRunStats{.deleted_files = 2, .freed_bytes = 20, .skipped_recent = 3}));
    for (const auto& c : cases)
        EXPECT_EQ(is_there(m.temp() / c.name), !c.deleted) << c.name;
}

TEST(CleanupWalkTest, OldFoldersGoOnlyWhenEmptied) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // Dated from the inside out: file, then "deep", then "gone". The other way round, making the
    // file would leave both folders recent and they would be kept.
    make_file(m.temp() / "gone" / "deep" / "a.tmp", 5, old);
    make_dir(m.temp() / "gone" / "deep", old);
    make_dir(m.temp() / "gone", old);
    make_file(m.temp() / "kept" / "recent.tmp", 5, std::chrono::system_clock::now());
    // Dated old after its file was made, so its age would allow removal and it is the remaining
    // recent file that keeps it.
    make_dir(m.temp() / "kept", old);
    make_dir(m.temp() / "new-empty", std::chrono::system_clock::now());

    auto results = m.run({"user_temp"});
    ASSERT_TRUE(results) << app_error_message(results.error());
    ASSERT_EQ(results->size(), 1u);
    // The removed folders are "deep" and "gone". Deleting a.tmp refreshes the time of "deep", and
    // removing "deep" refreshes "gone", so the walk must judge a folder by the time it had before
    // its contents went. "new-empty" stays for its age but is not counted under skipped_recent,
    // which counts the one file.
    EXPECT_EQ(
        (*results)[0].stats,
        (CleanupRunStats{.deleted_files = 1, .freed_bytes = 5, .removed_dirs = 2, .skipped_recent = 1}));
    EXPECT_FALSE(is_there(m.temp() / "gone"));
    EXPECT_TRUE(is_there(m.temp() / "kept" / "recent.tmp"));
    EXPECT_TRUE(is_there(m.temp() / "new-empty"));
    EXPECT_TRUE(is_there(m.temp()));
}

// Files in folders 0 to 48 levels below the root are reached, deeper ones are not.
TEST(CleanupWalkTest, WalksStopAtDepth48) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    fs::path level = m.temp();
    std::vector<fs::path> files;
    // Makes 51 files, one per level, with depth 0 directly in the root. Levels 0 to 48 are 49
    // files; those at 49 and 50 lie beyond the limit.
    for (int depth = 0; depth <= 50; ++depth) {
        files.push_back(level / "f.tmp");
        make_file(files.back(), 1, old);
        level /= "d";
    }
    CleanupScanStats scan;
    scan_cleanup_dir(m.temp(), kCleanupMinAge, std::chrono::system_clock::now(), scan);
    EXPECT_EQ(scan.files, 49u);

    auto results = m.run({"user_temp"});
    ASSERT_TRUE(results);
    // The delete walk has to stop at the same depth as the scan, or a run would remove files the
    // scan had not announced.
    EXPECT_EQ((*results)[0].stats.deleted_files, 49u);
    for (std::size_t depth = 0; depth < files.size(); ++depth)
        EXPECT_EQ(is_there(files[depth]), depth > 48) << depth;
}

TEST(CleanupWalkTest, ScanStopsAfterTheEntryLimitOnEveryLevel) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // The two folders are alike because the order in which a directory is read is not fixed.
    // Whichever comes first, the count is 1 folder + 9 files = 10 entries.
    for (int i = 0; i < 20; ++i) {
        make_file(m.temp() / "a" / fmt::format("{}.tmp", i), 1, old);
        make_file(m.temp() / "b" / fmt::format("{}.tmp", i), 1, old);
    }
    // The first folder takes one entry, then nine of its files; the limit then also stops
    // the root before the second folder.
    CleanupScanStats scan;
    scan_cleanup_dir(m.temp(), kCleanupMinAge, std::chrono::system_clock::now(), scan,
                     CleanupLimits{.max_scan_entries = 10});
    EXPECT_EQ(scan.files, 9u);

    // The run has no entry limit.
    auto results = m.run({"user_temp"}, CleanupLimits{.max_scan_entries = 10});
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0].stats.deleted_files, 40u);
}

// A link to a folder outside the root, a link to a file outside, and a link as a category
// root: nothing behind them is read or deleted, and the links stay.
TEST(CleanupWalkTest, LinksAreNeverFollowed) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // Lies next to the emulated drive and not below it, so nothing but the links made here leads
    // from Temp to these files.
    const fs::path outside = m.dir / "outside";
    make_file(outside / "keep.doc", 7, old);
    make_file(outside / "sub" / "keep2.doc", 7, old);
    make_file(m.dir / "outside-file.doc", 7, old);
    fs::create_directory_symlink(outside, m.temp() / "link-to-folder");
    fs::create_symlink(m.dir / "outside-file.doc", m.temp() / "link-to-file");
    make_file(m.temp() / "own.tmp", 3, old);

    // Scanned before the run, because the run deletes own.tmp, the one file both are expected to
    // count.
    const auto scans = m.scan();
    EXPECT_EQ(scan_of(scans, "user_temp").stats,
              (CleanupScanStats{.files = 1, .bytes = 3, .eligible_files = 1, .eligible_bytes = 3}));

    auto results = m.run({"user_temp"});
    ASSERT_TRUE(results);
    // The links appear in no counter, not even as skipped. Counting them by their targets would
    // add 7 bytes for the linked file.
    EXPECT_EQ((*results)[0].stats, (CleanupRunStats{.deleted_files = 1, .freed_bytes = 3}));
    for (const auto& kept : {outside / "keep.doc", outside / "sub" / "keep2.doc", m.dir / "outside-file.doc",
                             m.temp() / "link-to-folder", m.temp() / "link-to-file"})
        EXPECT_TRUE(is_there(kept)) << kept;
}

// The delete walk opens its canonical root refusing a link anywhere in the path, such as one
// swapped in after the root was resolved.
TEST(CleanupWalkTest, ARootReachedThroughALinkIsNotOpened) {
    // Asks the kernel whether openat2 works at all, since an old kernel or a sandbox may refuse
    // it. The struct must start zeroed: openat2 rejects a mode given without file creation, so
    // leftover bytes could fail the probe for the wrong reason.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (probe < 0)
        GTEST_SKIP() << "no openat2 here";
    ::close(static_cast<int>(probe));

    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // "cache" is a real folder and the link is its parent "swapped". A check of the last path
    // component alone, as O_NOFOLLOW makes, would let this path through.
    make_file(m.dir / "elsewhere" / "cache" / "keep.bin", 1, old);
    fs::create_directory_symlink(m.dir / "elsewhere", m.temp() / "swapped");
    CleanupRunStats stats;
    // Called directly instead of through run_cleanup, so that the opening of the root is tested
    // and not the check made on roots beforehand.
    auto done = delete_old_files(
        m.temp() / "swapped" / "cache", kTemp, kCleanupMinAge, std::chrono::system_clock::now(),
        [] { return false; }, stats);
    ASSERT_FALSE(done);
    // The failed opening is reported as Io, unlike the root check, which answers Forbidden for a
    // link.
    EXPECT_EQ(done.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(is_there(m.dir / "elsewhere" / "cache" / "keep.bin"));
}

// The Temp folder swapped again and again with a link to another folder while runs go on:
// whatever a run meets at the root's name, it never reaches through a link.
TEST(CleanupWalkTest, ARootSwappedForALinkDuringRunsNeverLeadsOutside) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    const fs::path outside = m.dir / "outside";
    for (int i = 0; i < 5; ++i)
        make_file(outside / fmt::format("keep{}.doc", i), 10, old);
    make_file(outside / "sub" / "keep.doc", 10, old);
    make_file(m.temp() / "old.tmp", 10, old);
    const fs::path link = m.local() / "Temp-link";
    fs::create_directory_symlink(outside, link);
    // RENAME_EXCHANGE swaps the two names in one step, so neither is missing at any moment. After
    // this first exchange "Temp" is the link and "Temp-link" the real folder. Not every file
    // system supports it, hence the skip.
    if (::syscall(SYS_renameat2, AT_FDCWD, m.temp().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "no RENAME_EXCHANGE here: " << std::strerror(errno);

    // Shared with the swapper thread, so it must be atomic, and it is declared first so that it
    // outlives the thread.
    std::atomic<bool> stop{false};
    // Nothing may leave the test before `stop` is set: the destructor of the jthread joins, and
    // this loop would then run for ever. That is why the part up to the join has no ASSERT.
    std::jthread swapper([&] {
        while (!stop)
            ::syscall(SYS_renameat2, AT_FDCWD, m.temp().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    // A single run may succeed or be refused, depending on what stands at the name when it looks,
    // so the answers are counted and not checked one by one.
    int answered_ok = 0;
    for (int run = 0; run < 200; ++run)
        answered_ok += m.run({"user_temp"}) ? 1 : 0;
    stop = true;
    swapper.join();
    for (const auto& kept : {outside / "keep0.doc", outside / "keep4.doc", outside / "sub" / "keep.doc"})
        EXPECT_TRUE(is_there(kept)) << kept;
    // Five files at the top and one in "sub" make six. The count also covers the files not named
    // in the list above.
    std::size_t outside_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
        outside_files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(outside_files, 6u);
    // Guards against an empty pass: if each run had been refused, the outside files would have
    // survived without the walk being tried.
    EXPECT_GT(answered_ok, 0) << "no run ever got to clean";
}

// A folder of another file system mounted inside a Temp folder is left alone, as a junction
// would be on Windows.
TEST(CleanupWalkTest, MountedFoldersAreNotEntered) {
    Machine m;
    const fs::path mounted = m.temp() / "mounted";
    fs::create_directories(mounted);
    // Mounting needs a privilege that test machines often lack. The skip returns before the guard
    // below exists, so nothing is unmounted that was not mounted.
    if (::mount("veltra-test", mounted.c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    // Declared after `m` and therefore destroyed before it, so the mount is detached before the
    // temporary folder goes. MNT_DETACH works even while something still has the mount open.
    // Without the guard a failed ASSERT would leave the mount behind.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted};
    const FileTime old = std::chrono::system_clock::now() - 48h;
    make_file(mounted / "inside.tmp", 4, old);
    // Makes the mounted folder old as well, so that its age cannot be the reason it is left alone.
    set_write_time(mounted, old);

    EXPECT_EQ(scan_of(m.scan(), "user_temp").stats.files, 0u);
    auto results = m.run({"user_temp"});
    ASSERT_TRUE(results);
    // All counters are zero: the mount is passed over without being reported as skipped or denied.
    EXPECT_EQ((*results)[0].stats, CleanupRunStats{});
    EXPECT_TRUE(is_there(mounted / "inside.tmp"));

    // The same folder named as a root is refused.
    m.overrides["TEMP"] = std::string(kTemp) + "\\mounted";
    auto refused = m.run({"user_temp"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::forbidden(fmt::format(
                                   "{}\\mounted is a mount point; it will not be cleaned", kTemp)));
    EXPECT_TRUE(is_there(mounted / "inside.tmp"));
}

// Roots the environment may name but no clean-up may start from; each ends the run before
// anything is deleted, without an activity entry.
TEST(CleanupRootTest, UnsafeRootsAreRefused) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // Both files are old enough to be deleted, so accepting the home folder or the drive as a root
    // would show in the checks at the end.
    make_file(m.drive / "Users" / "tester" / "Documents" / "letter.doc", 9, old);
    make_file(m.drive / "boot.ini", 9, old);
    // Points at the real Temp folder, which may be cleaned under its own name. The refusal is
    // therefore due to the link and not to where it leads.
    fs::create_directory_symlink(m.temp(), m.local() / "TempLink");
    // Messages quote the root as the environment spelled it, even where it is judged by what it
    // resolves to: C:\Users\..\.. climbs back to the drive and is refused as its root. A relative
    // path is invalid input rather than forbidden.
    const struct {
        std::string temp;
        AppError error;
    } cases[] = {
        {R"(C:\)", AppError::forbidden(R"(C:\ is the root of a drive; it will not be cleaned)")},
        {R"(C:\Users\..\..)",
         AppError::forbidden(R"(C:\Users\..\.. is the root of a drive; it will not be cleaned)")},
        {R"(Z:\)", AppError::forbidden(R"(Z:\ is the root of a drive; it will not be cleaned)")},
        {R"(C:\Users\tester)",
         AppError::forbidden(R"(C:\Users\tester is a home folder; it will not be cleaned)")},
        {R"(Z:\proc)", AppError::forbidden(R"(Z:\proc is a mount point; it will not be cleaned)")},
        {R"(C:\Users\tester\AppData\Local\TempLink)",
         AppError::forbidden(R"(C:\Users\tester\AppData\Local\TempLink is a link; it will not be cleaned)")},
        {R"(Users\tester\AppData\Local\Temp)", AppError::invalid_input("cleanup roots must be absolute")},
    };
    for (const auto& c : cases) {
        m.overrides["TEMP"] = c.temp;
        auto results = m.run({"user_temp"});
        ASSERT_FALSE(results) << c.temp;
        EXPECT_EQ(results.error(), c.error) << c.temp;
        // The scan counts nothing for such a root and reports no error.
        EXPECT_EQ(scan_of(m.scan(), "user_temp").stats, CleanupScanStats{}) << c.temp;
    }
    EXPECT_TRUE(is_there(m.drive / "boot.ini"));
    EXPECT_TRUE(is_there(m.drive / "Users" / "tester" / "Documents" / "letter.doc"));
    EXPECT_EQ(m.activity.size(), 0u);
    // A missing folder is not an error: the check succeeds with false, which keeps "nothing there"
    // apart from a refusal.
    EXPECT_THAT(check_cleanup_root(R"(C:\missing)", m.resolve()), ::testing::Optional(false));
}

TEST(CleanupRunTest, RunsInCatalogueOrderAndRecordsTheFreedSize) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // 1,048,576 + 524,288 = 1,572,864 bytes, which is 1.5 MB at 1,048,576 bytes each, the figure
    // expected in the title.
    make_file(m.temp() / "a.tmp", 1'048'576, old);
    make_file(m.local() / "D3DSCache" / "s.bin", 524'288, old);

    // user_temp is valid and stands first, yet its file survives: the ids are checked before
    // anything is deleted.
    auto unknown = m.run({"user_temp", "no_such"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), AppError::invalid_input("unknown cleanup category 'no_such'"));
    EXPECT_TRUE(is_there(m.temp() / "a.tmp"));

    // Asked for in reverse order and with a repeat. Each category runs once, in catalogue order,
    // whatever the request looks like.
    auto results = m.run({"shader_cache", "user_temp", "shader_cache"});
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].id, "user_temp");
    EXPECT_EQ((*results)[1].id, "shader_cache");
    EXPECT_EQ((*results)[1].stats.freed_bytes, 524'288u);

    // The whole run leaves one entry, not one per category, and the refused request before it left
    // none.
    const auto entries = m.activity.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, ActivityCategory::Cleanup);
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(entries[0].title, "Cleaned 1.5 MB of temporary files");
    EXPECT_EQ(entries[0].detail,
              "2 files deleted. Your temporary files: 1.0 MB, Graphics shader caches: 0.5 MB");
    EXPECT_THAT(entries[0].journal_ids, IsEmpty());

    // Nothing left to free still records the run.
    ASSERT_TRUE(m.run({"crash_dumps"}));
    EXPECT_EQ(m.activity.entries().back().detail, "0 files deleted. Application crash dumps: 0.0 MB");
}

// A root that fails once files were deleted: the run stops there, answers and records what it
// deleted, and names the failure.
TEST(CleanupRunTest, RootFailingAfterDeletionsKeepsTheRecord) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // 2,048 bytes round to 0.0 MB, so the texts below say 0.0 MB although a file was deleted. The
    // file count is what shows the work done.
    make_file(m.temp() / "a.tmp", 2048, old);
    make_file(m.dir / "elsewhere" / "keep.bin", 1, old);
    fs::create_directories(m.local());
    // Makes one of the shader cache roots a link. In catalogue order user_temp comes first, so the
    // failure arrives after a deletion.
    fs::create_directory_symlink(m.dir / "elsewhere", m.local() / "D3DSCache");

    const std::string link_error =
        R"(Not allowed: C:\Users\tester\AppData\Local\D3DSCache is a link; it will not be cleaned)";
    auto results = m.run({"user_temp", "shader_cache"});
    ASSERT_TRUE(results) << app_error_message(results.error());
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].stats.deleted_files, 1u);
    EXPECT_EQ((*results)[0].error, std::nullopt);
    EXPECT_EQ((*results)[1].id, "shader_cache");
    EXPECT_EQ((*results)[1].error, link_error);
    // Doubled braces are fmt escapes for single ones. The doubled backslashes in the raw path are
    // the JSON escapes of the single ones in link_error.
    EXPECT_EQ(
        json::dump_compact(json::to_json((*results)[1])),
        fmt::format(
            R"({{"id":"shader_cache","name":"Graphics shader caches","stats":{{"deletedFiles":0,)"
            R"("freedBytes":0,"removedDirs":0,"skippedInUseOrDenied":0,"skippedRecent":0}},)"
            R"("error":"{}"}})",
            R"(Not allowed: C:\\Users\\tester\\AppData\\Local\\D3DSCache is a link; it will not be cleaned)"));
    EXPECT_TRUE(is_there(m.dir / "elsewhere" / "keep.bin"));

    const auto entries = m.activity.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Partial and not failed, because files had already gone when the run stopped.
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Partial);
    EXPECT_EQ(entries[0].title, "Cleaned 0.0 MB of temporary files");
    EXPECT_EQ(entries[0].detail,
              "1 files deleted. Your temporary files: 0.0 MB, Graphics shader caches: 0.0 MB. "
              "Stopped early: " +
                  link_error);

    // With nothing deleted before it, the failure alone is the answer.
    auto alone = m.run({"shader_cache"});
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().kind(), ErrorKind::Forbidden);
    EXPECT_EQ(m.activity.size(), 1u);
}

// A cancel in the middle of a walk: the walk stops and answers exactly what it deleted.
TEST(CleanupCancelTest, CancelMidWalkAnswersWhatWasDone) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // 4 folders of 25 files make 100, the total the checks at the end add up to.
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 25; ++f)
            make_file(m.temp() / fmt::format("d{}", d) / fmt::format("{}.tmp", f), 10, old);

    // The callback counts its own calls and asks to stop from the 41st on. The walk has to poll
    // more than 40 times, and delete something before that, for the test to hold.
    int polls = 0;
    CleanupRunStats stats;
    ASSERT_TRUE(delete_old_files(
        m.temp(), kTemp, kCleanupMinAge, std::chrono::system_clock::now(), [&] { return ++polls > 40; },
        stats));
    // Counts what is left on disk independently of the walk's own figures. If 30 files were
    // deleted, 70 must remain and 300 bytes be freed. The bounds of 0 and 100 make sure the stop
    // came in the middle.
    std::uint64_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m.temp()))
        left += entry.is_regular_file() ? 1 : 0;
    EXPECT_GT(stats.deleted_files, 0u);
    EXPECT_LT(stats.deleted_files, 100u);
    EXPECT_EQ(stats.deleted_files + left, 100u);
    EXPECT_EQ(stats.freed_bytes, stats.deleted_files * 10);
}

// One cancel stops every operation running when it is given and none that starts later.
TEST(CleanupCancelTest, ACancelStopsRunningOperationsOnly) {
    // `first` and `second` are started before the cancel and both see it; `later` is started after
    // it and sees just the second one. A cancel must therefore mark the operations begun so far,
    // not leave a flag set for the next.
    sys::CancelToken token;
    const sys::CancelCheck first = token.start();
    const sys::CancelCheck second = token.start();
    token.cancel();
    const sys::CancelCheck later = token.start();
    EXPECT_TRUE(first.cancelled());
    EXPECT_TRUE(second.cancelled());
    EXPECT_FALSE(later.cancelled());
    // A check that came from no token reports no cancel.
    EXPECT_FALSE(sys::CancelCheck{}.cancelled());
    token.cancel();
    EXPECT_TRUE(later.cancelled());

    // A run that starts after a cancel is not stopped by it.
    Machine m;
    make_file(m.temp() / "a.tmp", 1, std::chrono::system_clock::now() - 48h);
    // The run uses this same token but starts its check afterwards, so the earlier cancel must not
    // stop it.
    m.cancel.cancel();
    auto results = m.run({"user_temp"});
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0].stats.deleted_files, 1u);
}

TEST(CleanupScanTest, ScanCountsEveryCategoryAndWritesItsKeys) {
    Machine m;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    make_file(m.temp() / "old.tmp", 100, old);
    make_file(m.temp() / "new.tmp", 50, std::chrono::system_clock::now());
    // The two reports lie in different roots of one category, and their sizes add up: 30 + 20 = 50
    // bytes.
    make_file(m.local() / "Microsoft" / "Windows" / "WER" / "ReportQueue" / "r.wer", 30, old);
    make_file(m.local() / "Microsoft" / "Windows" / "WER" / "ReportArchive" / "a.wer", 20, old);

    const auto scans = m.scan();
    ASSERT_EQ(scans.size(), 5u);
    // The recent file counts in the totals (100 + 50 = 150 bytes) but not among the eligible ones.
    // The crash dump folder does not exist and gives zeros instead of an error.
    EXPECT_EQ(scan_of(scans, "user_temp").stats,
              (CleanupScanStats{.files = 2, .bytes = 150, .eligible_files = 1, .eligible_bytes = 100}));
    EXPECT_EQ(scan_of(scans, "error_reports").stats,
              (CleanupScanStats{.files = 2, .bytes = 50, .eligible_files = 2, .eligible_bytes = 50}));
    EXPECT_EQ(scan_of(scans, "crash_dumps").stats, CleanupScanStats{});

    // Compares the exact text, so renaming or reordering a key fails here. The location is the
    // Windows path, not the Linux path that was walked.
    EXPECT_EQ(
        json::dump_compact(json::to_json(scan_of(scans, "user_temp"))),
        R"({"id":"user_temp","name":"Your temporary files","description":"Files programs left in your )"
        R"(Temp folder more than 24 hours ago.","drawbacks":"None in normal use. Files that are still open )"
        R"(are skipped.","locations":["C:\\Users\\tester\\AppData\\Local\\Temp"],"stats":{"files":2,)"
        R"("bytes":150,"eligibleFiles":1,"eligibleBytes":100,"inaccessible":0}})");
}

}  // namespace
}  // namespace veltra::optimizer
