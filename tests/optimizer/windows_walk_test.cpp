// The clean-up and storage walks of the Windows build on trees made in a temporary folder:
// the age rule on last-write times, open files left alone, trees deeper than MAX_PATH,
// links and junctions neither followed nor deleted, refused roots, and the storage figures.

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "optimizer/cleanup.h"
#include "optimizer/storage.h"
#include "platform/windows/win_util.h"
#include "support/temp_dir.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::windows::from_wide;
using platform::windows::Handle;
using platform::windows::running_under_wine;
using ::testing::ElementsAre;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns a time point counted from the 1970 epoch into a FILETIME, which counts 100 ns ticks from
// 1601. One second after the 1970 epoch becomes 10,000,000 ticks plus the constant distance
// between the two epochs.
FILETIME file_time(FileTime when) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const std::int64_t ticks =
        std::chrono::duration_cast<Ticks>(when.time_since_epoch()).count() + 116'444'736'000'000'000;
    // The first cast keeps the low 32 bits. The shift is done on the unsigned value, so the high
    // half is filled with zero bits, not copies of the sign.
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

// Stamps the last-write time of a file, folder or link. Backup semantics are needed to open a
// folder at all, and the reparse flag makes the handle stand for a link itself, not its target. A
// failed ASSERT here leaves only this helper: the failure is recorded, but the calling test goes
// on.
void set_written(const std::wstring& path, FileTime when) {
    const Handle handle(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(handle) << from_wide(path);
    const FILETIME time = file_time(when);
    ASSERT_TRUE(::SetFileTime(handle.get(), nullptr, nullptr, &time)) << from_wide(path);
}

// Makes one level only, so a parent has to exist before its child. A folder that is already there
// counts as success.
void make_dir(const std::wstring& path) {
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        << from_wide(path);
}

// Creates or replaces a file of `size` bytes and gives it the wanted age. The handle shares
// nothing, but it closes on return, so the file is free again before a walk looks at it.
void make_file(const std::wstring& path, std::size_t size, FileTime written) {
    const Handle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle) << from_wide(path);
    const std::string bytes(size, 'x');
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    const FILETIME time = file_time(written);
    // Set after the write and through the same handle, since writing moves the last-write time to
    // the present. The two null arguments leave the creation and access times alone.
    ASSERT_TRUE(::SetFileTime(handle.get(), nullptr, nullptr, &time));
}

// The attributes are those of the path itself, so a link counts as there whatever has become of
// its target. Any failure to read them gives false.
bool is_there(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_reparse_point(const std::wstring& path) {
    // The error value has every bit set, the reparse bit included, so a missing path would pass
    // for a link if it were not ruled out first.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a tree of any depth; a link or junction in it is removed itself, never entered.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    // Failures are passed over throughout, as this runs from a destructor: whatever can be removed
    // goes. The pattern is joined as text, which keeps the extended-length prefix that deep paths
    // need.
    const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    // The search holds the folder open, so it is closed before the folder itself is removed below.
    // In a deep tree one search stays open for each level of the recursion.
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Without this the recursion would enter the same folder again and climb into its
            // parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            // Has to come before the plain folder case, because a folder link carries both
            // attributes and would otherwise be entered. A link to a file falls to the last
            // branch, where deleting removes the link. Attributes are reset there first, since a
            // read-only file cannot be deleted.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                ::RemoveDirectoryW(child.c_str());
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(child);
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

// A junction at `link` to the folder `target` (an extended-length path), through the
// mount-point reparse data the system expects.
bool make_junction(const std::wstring& link, const std::wstring& target) {
    // A junction is an existing empty folder that is then given reparse data, so the folder comes
    // first. If something already stands at `link`, nothing is changed.
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target.substr(4);
    const std::wstring print = target.substr(4);
    const auto sub_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    // Eight bytes for the four offset and length fields, then both names, each with a two-byte
    // terminator. For \\?\C:\a the names take 16 and 8 bytes, so this is 8 + 16 + 2 + 8 + 2 = 36,
    // and the buffer with its 8-byte header is 44.
    const WORD data_length = static_cast<WORD>(8 + sub_bytes + 2 + print_bytes + 2);
    // Starts out zeroed, which supplies the reserved field at offset 6 and both name terminators;
    // none of them is written below.
    std::vector<std::byte> buffer(8 + data_length);
    auto put = [&](std::size_t at, const void* from, std::size_t size) {
        std::memcpy(&buffer[at], from, size);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Counted from the start of the names at offset 16, past the first name and its terminator. In
    // the example it is 18, so the print name fills bytes 34 to 41.
    const WORD print_offset = static_cast<WORD>(sub_bytes + 2);
    const WORD zero = 0;
    put(0, &tag, 4);
    put(4, &data_length, 2);
    put(8, &zero, 2);
    put(10, &sub_bytes, 2);
    put(12, &print_offset, 2);
    put(14, &print_bytes, 2);
    put(16, substitute.c_str(), sub_bytes);
    put(16 + print_offset, print.c_str(), print_bytes);
    // The inner scope closes the handle before the clean-up below. It shares nothing, so the
    // folder could not be removed while it was open.
    bool made = false;
    {
        const Handle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
        DWORD returned = 0;
        made = handle && ::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    }
    if (!made)
        ::RemoveDirectoryW(link.c_str());
    // Reads the result back from the file system, so a call that reports success without making a
    // junction still gives false.
    return made && is_reparse_point(link);
}

// A folder link: a symbolic link where this process may make one, else a junction.
bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    // Lets a process without the symbolic-link privilege make one where the system allows it.
    // Where the flag is refused, the call fails and the junction is tried.
    constexpr DWORD kUnprivileged = 0x2;
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
        is_reparse_point(link))
        return true;
    return make_junction(link, target);
}

// Reports no disks, so the storage reports here do not depend on the drives of the machine running
// the tests.
class FixedDisks final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return {}; }
};

// A temporary folder with a Temp root and a folder outside it, removed whatever depth or
// links the test left in it.
struct Tree {
    // Declaration order matters: `base` is built from `dir`, and `root` and `outside` from `base`.
    test::TempDir dir;
    // Extended-length forms, so that the trees may go below MAX_PATH.
    std::wstring base = L"\\\\?\\" + dir.path().native();
    std::wstring root = base + L"\\Temp";
    std::wstring outside = base + L"\\outside";

    Tree() {
        make_dir(root);
        make_dir(outside);
    }
    // Runs before the destructor of `dir`, which then finds the tree already emptied. Handles a
    // test declares after its Tree are closed earlier still, so they do not hold files back from
    // removal.
    ~Tree() { remove_tree(base); }

    // The plain Windows form, as the environment would give it.
    std::string windows_path(const std::wstring& path) const { return from_wide(path.substr(4)); }

    // A failed run is recorded as a test failure and gives an empty list, so the callers' size
    // check stops them before they read the first result.
    std::vector<CleanupRunResult> run(persistence::ActivityLog& activity,
                                      const std::vector<std::string>& ids = {"user_temp"}) {
        sys::CancelToken cancel;
        auto results = run_cleanup(activity, cancel, environment(), sys::native_paths(), ids);
        EXPECT_TRUE(results) << app_error_message(results.error());
        return results ? *results : std::vector<CleanupRunResult>{};
    }
    // TEMP is the root; no other category is there.
    sys::EnvironmentLookup environment() const {
        // The lookup holds its own copy of the path and does not refer back to the Tree.
        return [temp = windows_path(root)](std::string_view name) -> std::optional<std::string> {
            if (name == "TEMP")
                return temp;
            return std::nullopt;
        };
    }
};

// The age rule on last-write times at its edges, a file another program holds open, and old
// folders that go only once emptied.
TEST(WindowsCleanupWalkTest, OldFilesGoUnlessOpenAndFoldersOnlyWhenEmptied) {
    Tree t;
    // One instant serves the stamps, the scan and the deletion. With a fresh clock reading in
    // each, the file aged exactly a day would no longer sit on the edge.
    const FileTime now = std::chrono::system_clock::now();
    const FileTime old = now - 48h;
    make_file(t.root + L"\\old.tmp", 10, old);
    make_file(t.root + L"\\exactly-a-day.tmp", 10, now - 24h);
    make_file(t.root + L"\\almost-a-day.tmp", 10, now - 23h - 59min);
    // Has a negative age, which has to count as recent.
    make_file(t.root + L"\\future.tmp", 10, now + 1h);
    make_file(t.root + L"\\busy.tmp", 10, old);
    make_dir(t.root + L"\\gone");
    make_dir(t.root + L"\\gone\\deep");
    make_file(t.root + L"\\gone\\deep\\a.tmp", 10, old);
    // Folders are stamped after their contents are made, because creating an entry moves the
    // folder's own last-write time to the present.
    set_written(t.root + L"\\gone\\deep", old);
    set_written(t.root + L"\\gone", old);
    make_dir(t.root + L"\\kept");
    make_file(t.root + L"\\kept\\recent.tmp", 10, now);
    set_written(t.root + L"\\kept", old);
    // Empty but just made, so it stays: being empty is not enough for a folder to go.
    make_dir(t.root + L"\\new-empty");

    CleanupScanStats scan;
    scan_cleanup_dir(t.root, kCleanupMinAge, now, scan);
    // Seven files of 10 bytes. Eligible are old, exactly-a-day, busy and the one in gone\deep;
    // busy is not open yet at this point.
    EXPECT_EQ(scan, (CleanupScanStats{.files = 7, .bytes = 70, .eligible_files = 4, .eligible_bytes = 40}));

    // Open the way most programs open a file, sharing everything.
    const Handle busy(::CreateFileW((t.root + L"\\busy.tmp").c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    // Since the handle also shares deletion, a plain delete would meet no sharing violation. The
    // skip expected below therefore needs the walk to notice the open file by other means.
    ASSERT_TRUE(busy);
    CleanupRunStats stats;
    ASSERT_TRUE(delete_old_files(
        t.root, "Temp", kCleanupMinAge, now, [] { return false; }, stats));
    // Deleted are old, exactly-a-day and a.tmp; recent are almost-a-day, future and
    // kept\recent.tmp. Emptying `deep` and `gone` renews their last-write times, so two removed
    // folders are possible only if their age is judged from before that. `kept` is old too, but
    // still holds a file.
    EXPECT_EQ(stats, (CleanupRunStats{.deleted_files = 3,
                                      .freed_bytes = 30,
                                      .removed_dirs = 2,
                                      .skipped_in_use_or_denied = 1,
                                      .skipped_recent = 3}));
    for (const auto* gone : {L"old.tmp", L"exactly-a-day.tmp", L"gone"})
        EXPECT_FALSE(is_there(t.root + L"\\" + gone)) << from_wide(gone);
    for (const auto* kept :
         {L"almost-a-day.tmp", L"future.tmp", L"busy.tmp", L"kept\\recent.tmp", L"new-empty"})
        EXPECT_TRUE(is_there(t.root + L"\\" + kept)) << from_wide(kept);
}

// Folders 0 to 48 levels below the root are reached, deeper ones are not, with paths far
// beyond MAX_PATH.
TEST(WindowsCleanupWalkTest, DeepTreesAreWalkedToDepth48) {
    Tree t;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    std::wstring level = t.root;
    std::vector<std::wstring> files;
    for (int depth = 0; depth <= 50; ++depth) {
        // The file goes in before the path is lengthened, so files[0] lies in the root and
        // files[n] n folders below it.
        files.push_back(level + L"\\f.tmp");
        make_file(files.back(), 1, old);
        level += L"\\a-rather-long-folder-name";
        make_dir(level);
    }
    // Each level adds 26 characters, so 51 levels add 1,326. The check keeps the test from passing
    // on paths too short to prove anything.
    ASSERT_GT(level.size(), 1000u);
    CleanupScanStats scan;
    scan_cleanup_dir(t.root, kCleanupMinAge, std::chrono::system_clock::now(), scan);
    // Depths 0 to 48 make 49 files; those at 49 and 50 are left out. The zero below shows that
    // stopping at the limit is not reported as a failure to read.
    EXPECT_EQ(scan.files, 49u);
    EXPECT_EQ(scan.inaccessible, 0u);

    CleanupRunStats stats;
    ASSERT_TRUE(delete_old_files(
        t.root, "Temp", kCleanupMinAge, std::chrono::system_clock::now(), [] { return false; }, stats));
    EXPECT_EQ(stats.deleted_files, 49u);
    EXPECT_EQ(stats.skipped_in_use_or_denied, 0u);
    // Only files[49] and files[50] may remain, which ties the deletion to the same limit as the
    // scan.
    for (std::size_t depth = 0; depth < files.size(); ++depth)
        EXPECT_EQ(is_there(files[depth]), depth > 48) << depth;
}

// The whole run on a TEMP root: resolved to its final path, opened, cleaned and recorded.
TEST(WindowsCleanupRunTest, RunCleansTheTempRootAndRecordsIt) {
    Tree t;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // The two old files add up to 1,572,864 bytes, which is 1.5 times 1,048,576 and gives the
    // title checked at the end. The recent file adds 5 to the total scanned but not to the
    // eligible bytes.
    make_file(t.root + L"\\a.tmp", 1'048'576, old);
    make_file(t.root + L"\\b.tmp", 524'288, old);
    make_file(t.root + L"\\new.tmp", 5, std::chrono::system_clock::now());

    const auto scans =
        scan_cleanup_categories(cleanup_categories(t.environment()), t.environment(), sys::native_paths());
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(
        scans[0].stats,
        (CleanupScanStats{.files = 3, .bytes = 1'572'869, .eligible_files = 2, .eligible_bytes = 1'572'864}));

    // The log lies beside the Temp root, not in it, so it does not enter the counts of the run.
    persistence::ActivityLog activity(t.dir / "activity.json");
    const auto results = t.run(activity);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].stats,
              (CleanupRunStats{.deleted_files = 2, .freed_bytes = 1'572'864, .skipped_recent = 1}));
    EXPECT_EQ(results[0].error, std::nullopt);
    EXPECT_FALSE(is_there(t.root + L"\\a.tmp"));
    EXPECT_TRUE(is_there(t.root + L"\\new.tmp"));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity.entries()[0].title, "Cleaned 1.5 MB of temporary files");
}

// A link to a folder outside inside the root, a link as the root, and links in the profile
// for the storage analysis: nothing behind them is counted, read or deleted.
TEST(WindowsWalkLinkTest, LinksAndJunctionsAreNeitherFollowedNorDeleted) {
    Tree t;
    const FileTime old = std::chrono::system_clock::now() - 48h;
    // Old enough to be eligible, so its absence from the figures can only mean that the link was
    // not followed.
    make_file(t.outside + L"\\keep.doc", 7, old);
    make_file(t.root + L"\\own.tmp", 3, old);
    // Skipping is allowed under Wine alone. On real Windows a missing link fails the test, so the
    // checks below cannot drop out unnoticed.
    if (!make_folder_link(t.root + L"\\link-to-outside", t.outside)) {
        if (running_under_wine())
            GTEST_SKIP() << "Wine makes neither symbolic links nor junctions (CreateSymbolicLinkW is a stub, "
                            "FSCTL_SET_REPARSE_POINT is not supported)";
        FAIL() << "could not make a junction";
    }

    CleanupScanStats scan;
    scan_cleanup_dir(t.root, kCleanupMinAge, std::chrono::system_clock::now(), scan);
    // The whole struct is compared, so the link is also shown not to count as a file or as
    // inaccessible.
    EXPECT_EQ(scan, (CleanupScanStats{.files = 1, .bytes = 3, .eligible_files = 1, .eligible_bytes = 3}));
    persistence::ActivityLog activity(t.dir / "activity.json");
    const auto results = t.run(activity);
    ASSERT_EQ(results.size(), 1u);
    // Leaving the link alone is not a skip either: the skip counters stay at zero.
    EXPECT_EQ(results[0].stats, (CleanupRunStats{.deleted_files = 1, .freed_bytes = 3}));
    EXPECT_TRUE(is_there(t.outside + L"\\keep.doc"));
    EXPECT_TRUE(is_reparse_point(t.root + L"\\link-to-outside"));

    // The link named as a root.
    const std::string link_root = t.windows_path(t.root + L"\\link-to-outside");
    auto refused = check_cleanup_root(link_root, sys::native_paths());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::forbidden(link_root + " is a link; it will not be cleaned"));

    // A known folder that is a junction is left out; one inside a folder is not entered.
    const std::wstring profile = t.base + L"\\profile";
    make_dir(profile);
    make_dir(profile + L"\\Documents");
    make_file(profile + L"\\Documents\\own.doc", 1, old);
    ASSERT_TRUE(make_folder_link(profile + L"\\Documents\\linked", t.outside));
    ASSERT_TRUE(make_folder_link(profile + L"\\Videos", t.outside));
    sys::CancelToken cancel;
    const auto report = analyze_storage(
        cancel,
        [p = t.windows_path(profile)](std::string_view name) -> std::optional<std::string> {
            return name == "USERPROFILE" ? std::optional<std::string>(p) : std::nullopt;
        },
        sys::native_paths(), FixedDisks{});
    // Videos is missing because it is itself a link. Entering Documents\linked would have added
    // keep.doc, giving 2 files and 8 bytes.
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].name, "Documents");
    EXPECT_EQ(report.folders[0].files, 1u);
    EXPECT_EQ(report.folders[0].bytes, 1u);
}

// Roots no clean-up may start from, whatever the environment names: the system drive's root
// and the user's profile.
TEST(WindowsCleanupRootTest, DriveRootsAndTheProfileAreRefused) {
    Tree t;
    // Built from the real environment of the process, as the drive and profile tested here are the
    // machine's own.
    const ProtectedFolders protect(sys::process_environment(), sys::native_paths());
    wchar_t windows[MAX_PATH] = {};
    // More than three characters guarantees that the drive part can be cut out: C:\Windows gives
    // C:\.
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 3u);
    const std::wstring drive(windows, 3);
    auto drive_root = sys::open_folder(drive);
    ASSERT_TRUE(drive_root);
    // The opened folder decides the outcome; the second argument is only the name used in the
    // message. The expected text is therefore the same when Windows is on another drive.
    const auto at_drive = protect.check(*drive_root, "C:\\");
    ASSERT_FALSE(at_drive);
    EXPECT_EQ(at_drive.error(), AppError::forbidden(R"(C:\ is the root of a drive; it will not be cleaned)"));

    wchar_t profile[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
    auto home = sys::open_folder(profile);
    ASSERT_TRUE(home);
    const auto at_home = protect.check(*home, "home");
    ASSERT_FALSE(at_home);
    EXPECT_EQ(at_home.error(), AppError::forbidden("home is a home folder; it will not be cleaned"));

    // The counter-check: an ordinary folder passes, so the refusals above are not given to
    // everything.
    auto plain = sys::open_folder(t.root);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(protect.check(*plain, "Temp"));

    // The scan counts nothing there and reports no error.
    const auto at_drive_root = [&](std::string_view name) -> std::optional<std::string> {
        return name == "TEMP" ? std::optional<std::string>(from_wide(drive)) : std::nullopt;
    };
    const auto scans =
        scan_cleanup_categories(cleanup_categories(at_drive_root), at_drive_root, sys::native_paths());
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].stats, CleanupScanStats{});

    make_file(t.root + L"\\file.tmp", 1, std::chrono::system_clock::now());
    // Three outcomes are kept apart: an error for a refused root, false for a path that is a file
    // or does not exist, and true for a folder that may be cleaned.
    EXPECT_THAT(check_cleanup_root(t.windows_path(t.root + L"\\file.tmp"), sys::native_paths()),
                ::testing::Optional(false));
    EXPECT_THAT(check_cleanup_root(t.windows_path(t.root + L"\\missing"), sys::native_paths()),
                ::testing::Optional(false));
    EXPECT_THAT(check_cleanup_root(t.windows_path(t.root), sys::native_paths()), ::testing::Optional(true));
}

// A made-up user profile inside a Tree, which removes it at the end. `tree` has to be declared
// first, since both paths are built from it.
struct Profile {
    Tree tree;
    std::wstring home = tree.base + L"\\profile";
    std::string windows_home = tree.windows_path(home);

    Profile() { make_dir(home); }

    // Only USERPROFILE is answered, so the machine's real folders cannot get into the report.
    StorageReport analyze() {
        sys::CancelToken cancel;
        return analyze_storage(
            cancel,
            [this](std::string_view name) -> std::optional<std::string> {
                return name == "USERPROFILE" ? std::optional<std::string>(windows_home) : std::nullopt;
            },
            sys::native_paths(), FixedDisks{});
    }
};

TEST(WindowsStorageTest, MeasuresTheKnownFoldersWithTheirLargestFiles) {
    Profile p;
    const FileTime now = std::chrono::system_clock::now();
    // Parents are listed before their children, because make_dir creates a single level.
    for (const auto* folder : {L"\\Documents", L"\\Documents\\sub", L"\\Desktop", L"\\AppData",
                               L"\\AppData\\Local", L"\\AppData\\Roaming"})
        make_dir(p.home + folder);
    // The name has characters outside ASCII to test the conversion from UTF-16: the report must
    // give them in UTF-8, as C3 AF and E2 82 AC.
    make_file(p.home + L"\\Documents\\na\u00efve \u20ac.doc", 100, now);
    make_file(p.home + L"\\Documents\\sub\\b.doc", 200, now);
    make_file(p.home + L"\\Desktop\\note.txt", 10, now);
    make_file(p.home + L"\\AppData\\Local\\cache.bin", 5000, now);
    make_file(p.home + L"\\AppData\\Roaming\\prefs.ini", 5, now);

    const auto report = p.analyze();
    std::vector<std::string> names;
    for (const auto& folder : report.folders)
        names.push_back(folder.name);
    // Largest first: 5000, 300, 10 and 5 bytes, unlike the order in which the folders were made.
    EXPECT_THAT(names, ElementsAre("App data (local)", "Documents", "Desktop", "App data (roaming)"));
    EXPECT_EQ(
        report.folders[1],
        (FolderUsage{.name = "Documents", .path = p.windows_home + "\\Documents", .bytes = 300, .files = 2}));
    // cache.bin is the largest file of all and still not listed: files under AppData count towards
    // their folder but not among the largest files.
    EXPECT_THAT(report.largest_files,
                ElementsAre(LargeFile{200, p.windows_home + "\\Documents\\sub\\b.doc"},
                            LargeFile{100, p.windows_home + "\\Documents\\na\xc3\xafve \xe2\x82\xac.doc"},
                            LargeFile{10, p.windows_home + "\\Desktop\\note.txt"}));
}

// A file whose content the cloud-sync client has not brought down counts apart.
TEST(WindowsStorageTest, CloudOnlyFilesCountApart) {
    Profile p;
    make_dir(p.home + L"\\Documents");
    const std::wstring placeholder = p.home + L"\\Documents\\remote.docx";
    make_file(placeholder, 4096, std::chrono::system_clock::now());
    make_file(p.home + L"\\Documents\\local.docx", 10, std::chrono::system_clock::now());
    // The attribute alone stands for the placeholder here; the 4096 bytes are really on disk. The
    // test thus shows that the walk goes by the attribute.
    ASSERT_TRUE(::SetFileAttributesW(placeholder.c_str(), FILE_ATTRIBUTE_OFFLINE));
    // Read back because the call may succeed without the attribute being kept.
    if ((::GetFileAttributesW(placeholder.c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0)
        GTEST_SKIP() << "this file system does not keep FILE_ATTRIBUTE_OFFLINE (Wine drops it)";

    const auto report = p.analyze();
    ASSERT_EQ(report.folders.size(), 1u);
    // The placeholder is counted here only. Its 4096 bytes are missing from the file count, the
    // byte total and the largest files, where it would otherwise come first.
    EXPECT_EQ(report.folders[0].cloud_only_files, 1u);
    EXPECT_EQ(report.folders[0].files, 1u);
    EXPECT_EQ(report.folders[0].bytes, 10u);
    EXPECT_THAT(report.largest_files, ElementsAre(LargeFile{10, p.windows_home + "\\Documents\\local.docx"}));
}

}  // namespace
}  // namespace veltra::optimizer
