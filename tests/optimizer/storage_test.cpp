// The storage analysis on generated profiles in a temporary C: drive: the known folders, the
// limits, links and mounts, cancelling, one worker against several, a 200,000-file profile
// against a plain serial walk, and the Linux disk list from fake /proc and /sys trees.

#include "optimizer/storage.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/path_map.h"
#include "platform/linux/linux_disks.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitoring::DiskInfo;
using monitoring::DiskKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The Windows form of the folder that Profile calls home: the path map turns C: into the temporary
// drive folder, so the two must name the same place. serial_walk() also puts it in front of its
// expected paths.
constexpr std::string_view kProfile = R"(C:\Users\tester)";

// A file of `size` bytes without writing them (sparse).
void make_file(const fs::path& path, std::uint64_t size) {
    // A failing ASSERT returns from this helper only, and the test goes on. Since ftruncate() sets
    // the length without writing data, a file can claim 1,000,000 bytes and take up almost no disk
    // space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

void make_file_in(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    make_file(path, size);
}

class FixedDisks final : public monitoring::DiskReader {
  public:
    explicit FixedDisks(std::vector<DiskInfo> disks = {}) : m_disks(std::move(disks)) {}
    std::vector<DiskInfo> refresh_disks() const override { return m_disks; }

  private:
    std::vector<DiskInfo> m_disks;
};

// The emulated machine of a test: files are made through the Linux paths under home, and analyze()
// reports them under Windows paths. Members are initialised from those above them, so dir, drive,
// home and paths must keep this order.
struct Profile {
    test::TempDir dir;
    fs::path drive = dir / "C";
    fs::path home = drive / "Users" / "tester";
    platform::emulated::PathMap paths{drive};
    bool has_profile = true;
    sys::CancelToken cancel;
    FixedDisks disks;

    Profile() { fs::create_directories(home); }

    StorageReport analyze(const StorageLimits& limits = {}) {
        // Only USERPROFILE has an answer, so the real environment of the machine running the tests
        // cannot leak into the report. With has_profile false that one is missing too.
        const sys::EnvironmentLookup environment =
            [this](std::string_view name) -> std::optional<std::string> {
            if (name == "USERPROFILE" && has_profile)
                return std::string(kProfile);
            return std::nullopt;
        };
        return analyze_storage(
            cancel, environment, [this](std::string_view p) { return paths.to_linux(p); }, disks, limits);
    }
};

std::vector<std::string> names_of(const std::vector<FolderUsage>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders)
        out.push_back(f.name);
    return out;
}

// Sizes from 0 to 49 over 1,000 files give about 20 files of each size, so many places among the
// best 25 are decided by path. The same files are offered in three random orders and must give the
// same list each time.
TEST(LargestFilesTest, KeepsTheLargestWhateverTheOrder) {
    std::mt19937 random(7);
    std::vector<LargeFile> files;
    for (int i = 0; i < 1000; ++i)
        files.push_back({.bytes = random() % 50, .path = fmt::format("f{:04}", random() % 10'000)});
    std::vector<LargeFile> expected = files;
    std::ranges::sort(expected, [](const LargeFile& a, const LargeFile& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    expected.resize(25);
    for (int round = 0; round < 3; ++round) {
        std::ranges::shuffle(files, random);
        LargestFiles heap;
        for (const auto& f : files)
            heap.offer(f.bytes, f.path);
        EXPECT_EQ(heap.sorted(), expected);
    }
}

TEST(StorageTest, MeasuresTheKnownFoldersOfTheProfile) {
    Profile p;
    make_file_in(p.home / "Desktop" / "note.txt", 10);
    make_file_in(p.home / "Documents" / "a.doc", 100);
    make_file_in(p.home / "Documents" / "sub" / "b.doc", 200);
    make_file_in(p.home / "Downloads" / "setup.exe", 10);
    make_file_in(p.home / "AppData" / "Local" / "cache.bin", 5000);
    make_file_in(p.home / "AppData" / "Roaming" / "prefs.ini", 5);
    // Left out: a folder that is a link to elsewhere, and a "folder" that is a file.
    make_file_in(p.dir / "elsewhere" / "movie.mkv", 9000);
    fs::create_directory_symlink(p.dir / "elsewhere", p.home / "Videos");
    make_file(p.home / "Music", 3);
    // Two drives for the percentage: one with (200 - 50) / 200 = 75% used, and one without a
    // total, where a plain division would be by zero and 0.0 is expected.
    p.disks = FixedDisks({
        DiskInfo{.mount = "/",
                 .name = "root",
                 .file_system = "ext4",
                 .kind = DiskKind::Ssd,
                 .total = 200,
                 .available = 50},
        DiskInfo{.mount = "/media/empty", .kind = DiskKind::Unknown, .removable = true},
    });

    const auto report = p.analyze();
    // Largest first; the two folders of 10 bytes keep their table order.
    EXPECT_THAT(names_of(report.folders),
                ElementsAre("App data (local)", "Documents", "Desktop", "Downloads", "App data (roaming)"));
    EXPECT_EQ(
        report.folders[1],
        (FolderUsage{.name = "Documents", .path = R"(C:\Users\tester\Documents)", .bytes = 300, .files = 2}));
    // cache.bin with its 5000 bytes is not in the list: the app data folders are measured as
    // folders, but their files do not compete here. The two files of 10 bytes are ordered by path.
    EXPECT_THAT(report.largest_files, ElementsAre(LargeFile{200, R"(C:\Users\tester\Documents\sub\b.doc)"},
                                                  LargeFile{100, R"(C:\Users\tester\Documents\a.doc)"},
                                                  LargeFile{10, R"(C:\Users\tester\Desktop\note.txt)"},
                                                  LargeFile{10, R"(C:\Users\tester\Downloads\setup.exe)"}));
    ASSERT_EQ(report.drives.size(), 2u);
    EXPECT_DOUBLE_EQ(report.drives[0].used_percent, 75.0);
    EXPECT_DOUBLE_EQ(report.drives[1].used_percent, 0.0);

    EXPECT_EQ(json::dump_compact(json::to_json(report.drives[0])),
              R"({"mount":"/","name":"root","fileSystem":"ext4","kind":"SSD","total":200,"available":50,)"
              R"("usedPercent":75.0,"removable":false})");
    EXPECT_EQ(json::dump_compact(json::to_json(report.folders[1])),
              R"({"name":"Documents","path":"C:\\Users\\tester\\Documents","bytes":300,"files":2,)"
              R"("partial":false,"partialReason":null,"inaccessible":0,"cloudOnlyFiles":0})");
    auto whole = json::to_json(report);
    std::vector<std::string> keys;
    for (const auto& [key, value] : whole.items())
        keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("drives", "folders", "largestFiles", "durationMs"));
}

TEST(StorageTest, WithoutAProfileOnlyTheDrivesAreListed) {
    Profile p;
    make_file_in(p.home / "Documents" / "a.doc", 100);
    // The file exists on disk, but without USERPROFILE there is no folder to look in, and that
    // must leave the drives as they are.
    p.has_profile = false;
    p.disks = FixedDisks({DiskInfo{.mount = "/", .total = 10, .available = 10}});
    const auto report = p.analyze();
    EXPECT_THAT(report.folders, IsEmpty());
    EXPECT_THAT(report.largest_files, IsEmpty());
    EXPECT_EQ(report.drives.size(), 1u);
}

TEST(StorageTest, LimitsStopTheWalk) {
    Profile p;
    for (int i = 0; i < 20; ++i)
        make_file_in(p.home / "Documents" / fmt::format("{}.doc", i), 1);
    fs::path level = p.home / "Desktop";
    // 43 nested folders with one file each, Desktop itself being level 0. Levels 0 to 40 make 41
    // files; the two at levels 41 and 42 are left out.
    for (int depth = 0; depth <= 42; ++depth) {
        make_file_in(level / "f", 1);
        level /= "d";
    }
    // With a budget of 5, Documents answers 5 files since it holds nothing but files. A deadline
    // of 0 ms has passed before the first file, so the folder is partial with a count of 0.
    const struct {
        std::string_view what;
        StorageLimits limits;
        std::string_view folder;
        std::uint64_t files;
        bool partial;
        std::optional<PartialReason> reason;
    } cases[] = {
        {"entry budget", {.entry_budget = 5}, "Documents", 5, true, PartialReason::EntryLimit},
        {"deadline",
         {.deadline = std::chrono::milliseconds(0)},
         "Documents",
         0,
         true,
         PartialReason::TimeLimit},
        {"none reached", {}, "Documents", 20, false, std::nullopt},
        // Folders 0 to 40 levels deep are read; the depth limit is no reason to call it partial.
        {"depth", {}, "Desktop", 41, false, std::nullopt},
    };
    for (const std::size_t threads : {1, 8}) {
        for (const auto& c : cases) {
            StorageLimits limits = c.limits;
            limits.threads = threads;
            const auto report = p.analyze(limits);
            auto found = std::ranges::find(report.folders, c.folder, &FolderUsage::name);
            // A folder stopped before its first file must still be listed, or the deadline case
            // would find nothing.
            ASSERT_NE(found, report.folders.end()) << c.what;
            EXPECT_EQ(found->files, c.files) << c.what << ", threads " << threads;
            EXPECT_EQ(found->partial, c.partial) << c.what << ", threads " << threads;
            EXPECT_EQ(found->partial_reason, c.reason) << c.what << ", threads " << threads;
        }
    }
}

// Workers share one entry budget: together they count no entry beyond it.
TEST(StorageTest, WorkersShareTheEntryBudget) {
    test::TempDir dir;
    // 10 folders of 50 files: 510 entries, of which the 10 folders are listed first.
    for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 50; ++f)
            make_file_in(dir / "Documents" / fmt::format("d{}", d) / fmt::format("{}.doc", f), 1);
    // A budget equal to the 510 entries is enough and the result is whole; with one less it is
    // partial. Files are given as a range because with several workers the order of folders and
    // files is not fixed.
    const struct {
        std::uint64_t budget;
        std::uint64_t least_files;
        std::uint64_t most_files;
        bool partial;
    } cases[] = {
        {510, 500, 500, false},
        // The last entry counted can only be a file: the folders holding the others were
        // listed before it.
        {509, 499, 499, true},
        // Up to 10 of the 200 are folders.
        {200, 190, 200, true},
    };
    for (const std::size_t threads : {1, 2, 8}) {
        for (const auto& c : cases) {
            for (int round = 0; round < 5; ++round) {
                FolderUsage usage{.name = "Documents", .path = R"(C:\Users\tester\Documents)"};
                // measure_folder() is called directly, with a Linux folder to read and a Windows
                // path in usage to report. No list of largest files is wanted, hence the null
                // pointer.
                measure_folder(dir / "Documents", usage, nullptr, [] { return false; },
                               {.entry_budget = c.budget, .threads = threads});
                EXPECT_GE(usage.files, c.least_files) << c.budget << ", threads " << threads;
                EXPECT_LE(usage.files, c.most_files) << c.budget << ", threads " << threads;
                // Each file is one byte long, so the two counters must agree; a file counted in
                // one but not the other shows here.
                EXPECT_EQ(usage.bytes, usage.files);
                EXPECT_EQ(usage.partial, c.partial) << c.budget << ", threads " << threads;
                EXPECT_EQ(usage.partial_reason,
                          c.partial ? std::optional(PartialReason::EntryLimit) : std::nullopt);
            }
        }
    }
}

// Any number of workers answers what one worker answers, run after run.
TEST(StorageTest, WorkersAnswerWhatOneWorkerAnswers) {
    test::TempDir dir;
    const fs::path root = dir / "Documents";
    std::mt19937_64 random(11);
    // Wide: 300 folders of a few files; flat: 2,000 files in one; deep: a chain past the depth
    // limit with a file at each level; sizes repeat so that ties are decided by path.
    for (int d = 0; d < 300; ++d)
        for (int f = 0; f < 3; ++f)
            make_file_in(root / "wide" / fmt::format("w{}", d) / fmt::format("{}.bin", f), random() % 40);
    for (int f = 0; f < 2000; ++f)
        make_file_in(root / "flat" / fmt::format("{}.bin", f), random() % 40);
    // `deep` already lies one level below the root, so 40 of its 45 folders are within the limit,
    // against 41 when the chain starts at the measured folder itself.
    fs::path level = root / "deep";
    for (int depth = 0; depth < 45; ++depth) {
        // These files are larger than those elsewhere, which stay below 40 bytes, so the top 25
        // come from this chain. The 40 files that are read hold eight of each size: 8 of 1004, 8
        // of 1003 and 8 of 1002 bytes make 24, and the last place goes to one of eight equal files
        // of 1001 bytes, chosen by path.
        make_file_in(level / "f.bin", 1000 + depth % 5);
        level /= "d";
    }
    fs::create_directories(root / "empty" / "inner");
    // Following this link would count the 900 files under `wide` a second time.
    fs::create_directory_symlink(root / "wide", root / "flat" / "loop");

    const auto measure = [&](std::size_t threads) {
        FolderUsage usage{.name = "Documents", .path = R"(C:\Users\tester\Documents)"};
        LargestFiles heap;
        measure_folder(root, usage, &heap, [] { return false; }, {.threads = threads});
        return std::pair(usage, heap.sorted());
    };
    const auto [one_usage, one_largest] = measure(1);
    // 900 + 2000 + 40 = 2940; the link and the empty folders add nothing.
    EXPECT_EQ(one_usage.files, 300u * 3 + 2000 + 40);
    EXPECT_FALSE(one_usage.partial);
    ASSERT_EQ(one_largest.size(), 25u);
    for (const std::size_t threads : {2, 4, 8, 64}) {
        for (int round = 0; round < 5; ++round) {
            const auto [usage, largest] = measure(threads);
            EXPECT_EQ(usage, one_usage) << "threads " << threads;
            EXPECT_EQ(largest, one_largest) << "threads " << threads;
        }
    }
}

// What the walk's callback throws reaches the caller, whichever worker called it.
TEST(StorageTest, AFailureInAWorkerReachesTheCaller) {
    test::TempDir dir;
    for (int d = 0; d < 40; ++d)
        make_file_in(dir / "Documents" / fmt::format("d{}", d) / "a.doc", 1);
    for (const std::size_t threads : {1, 8}) {
        int polls = 0;
        FolderUsage usage{.name = "Documents", .path = R"(C:\Users\tester\Documents)"};
        const auto failing = [&]() -> bool {
            // 40 folders give the walk ample polls, so the sixth, which throws, is reached long
            // before the end.
            if (++polls > 5)
                throw std::runtime_error("poll failed");
            return false;
        };
        // An exception that left a worker thread uncaught would end the whole program through
        // std::terminate, so with 8 threads it has to be carried over to the calling thread.
        EXPECT_THROW(measure_folder(dir / "Documents", usage, nullptr, failing, {.threads = threads}),
                     std::runtime_error)
            << "threads " << threads;
    }
}

TEST(StorageTest, LinksAndMountedFoldersAreNotEntered) {
    Profile p;
    make_file_in(p.home / "Documents" / "own.doc", 1);
    make_file_in(p.dir / "elsewhere" / "big.bin", 1'000'000);
    fs::create_directory_symlink(p.dir / "elsewhere", p.home / "Documents" / "linked");
    fs::create_symlink(p.dir / "elsewhere" / "big.bin", p.home / "Documents" / "big.lnk");
    const fs::path mounted = p.home / "Documents" / "mounted";
    fs::create_directories(mounted);
    // Declared after p and so destroyed before it: the tmpfs is detached before the temporary
    // folder goes, also when an assertion ends the test early.
    struct Unmount {
        fs::path path;
        bool active = false;
        ~Unmount() {
            if (active)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{mounted};
    // Mounting needs privilege. Without it the folder just stays empty and the rest of the test
    // holds unchanged, so nothing is skipped.
    unmount.active = ::mount("veltra-test", mounted.c_str(), "tmpfs", 0, nullptr) == 0;
    if (unmount.active)
        make_file(mounted / "inside.bin", 500);

    const auto report = p.analyze();
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].files, 1u);
    EXPECT_EQ(report.folders[0].bytes, 1u);
    EXPECT_THAT(report.largest_files, ElementsAre(LargeFile{1, R"(C:\Users\tester\Documents\own.doc)"}));
}

// A cancel stops the descent into further folders; what was counted is answered, marked
// partial.
TEST(StorageTest, CancelMidWalkAnswersWhatWasCounted) {
    Profile p;
    for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 5; ++f)
            make_file_in(p.home / "Documents" / fmt::format("d{}", d) / fmt::format("{}.doc", f), 1);

    // The folder itself and three of its ten are read, whichever workers read them.
    for (const std::size_t threads : {1, 8}) {
        int polls = 0;
        FolderUsage usage{.name = "Documents", .path = R"(C:\Users\tester\Documents)"};
        LargestFiles heap;
        // The first four polls answer false and the fifth true. Those four pay for Documents and
        // three subfolders of 5 files, hence 15 files.
        measure_folder(p.home / "Documents", usage, &heap, [&] { return ++polls > 4; }, {.threads = threads});
        EXPECT_EQ(usage.files, 15u) << "threads " << threads;
        EXPECT_EQ(usage.bytes, 15u);
        EXPECT_TRUE(usage.partial);
        EXPECT_EQ(usage.partial_reason, PartialReason::Cancelled);
        EXPECT_EQ(json::to_json(usage)["partialReason"], "cancelled");
        EXPECT_EQ(heap.sorted().size(), 15u);
    }

    // A cancel given before an analysis starts does not stop it.
    p.cancel.cancel();
    const auto report = p.analyze();
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].files, 50u);
    EXPECT_FALSE(report.folders[0].partial);
}

// A folder that cannot be opened counts once as inaccessible, and so does each entry of a folder
// that lists but whose entries cannot be looked at; what else is there is counted as usual.
TEST(StorageTest, UnreadableFoldersAndEntriesCountAsInaccessible) {
    // `closed` holds two files and a folder. Without read permission it cannot be opened for
    // listing and counts once; with read but without search permission its names are listed, but
    // looking at b.doc, c.doc and inner fails, which gives 3. In each case the 5 bytes in `open`
    // are still counted and the result is not partial.
    const struct {
        std::string_view what;
        ::mode_t mode;
        std::string expected;
    } cases[] = {
        {"neither listed nor searched", 0000, "files 1, bytes 5, inaccessible 1, partial 0"},
        {"searched, not listed", 0111, "files 1, bytes 5, inaccessible 1, partial 0"},
        // Its three entries are listed, none can be looked at.
        {"listed, not searched", 0444, "files 1, bytes 5, inaccessible 3, partial 0"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Group and others get the right to pass through, so that the walk without privilege can
        // reach the folders inside.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path root = dir / "Documents";
        make_file_in(root / "open" / "a.doc", 5);
        make_file_in(root / "closed" / "b.doc", 700);
        make_file_in(root / "closed" / "c.doc", 700);
        fs::create_directories(root / "closed" / "inner");
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(::chmod((root / "open").c_str(), 0755), 0);
        // Comes after the files are made, since an ordinary user can no longer create any inside
        // once the folder is closed.
        ASSERT_EQ(::chmod((root / "closed").c_str(), c.mode), 0);
        for (const std::size_t threads : {1, 8}) {
            // Root is not held back by these modes, so the count runs without privilege. It comes
            // back as one string, which the table can compare at once.
            const std::string counted = test::without_privilege([&] {
                FolderUsage usage{.name = "Documents", .path = R"(C:\Users\tester\Documents)"};
                LargestFiles heap;
                measure_folder(root, usage, &heap, [] { return false; }, {.threads = threads});
                return fmt::format("files {}, bytes {}, inaccessible {}, partial {}", usage.files,
                                   usage.bytes, usage.inaccessible, usage.partial ? 1 : 0);
            });
            EXPECT_EQ(counted, c.expected) << c.what << ", threads " << threads;
        }
        // Opened again so that an ordinary user can delete the contents with the temporary folder.
        ASSERT_EQ(::chmod((root / "closed").c_str(), 0755), 0);
    }
}

// The reference: libc's own serial walk (nftw, not following links).
struct Reference {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> folders;  // name -> (bytes, files)
    std::vector<LargeFile> largest;
};

// Walks the known folders one after another. The flag tells whether a folder's files compete for
// the largest list; it is false for both app data folders, as the analysis leaves them out too.
// The labels must match the names in the report, because the comparison looks folders up by them.
Reference serial_walk(const fs::path& home) {
    const std::array<std::tuple<std::string, std::string, bool>, 8> known{{
        {"Desktop", "Desktop", true},
        {"Documents", "Documents", true},
        {"Downloads", "Downloads", true},
        {"Pictures", "Pictures", true},
        {"Videos", "Videos", true},
        {"Music", "Music", true},
        {"App data (local)", "AppData/Local", false},
        {"App data (roaming)", "AppData/Roaming", false},
    }};
    Reference ref;
    struct Walk {
        std::pair<std::uint64_t, std::uint64_t>* counts;
        std::vector<LargeFile>* largest;
        std::size_t home_length;
    };
    // nftw() takes a plain function pointer and no user data, so the lambda cannot capture and
    // reaches its state through this static instead. It is set anew for each folder.
    static thread_local Walk current;
    for (const auto& [label, sub, largest] : known) {
        const fs::path folder = home / sub;
        // symlink_status() does not follow links, so a known folder that is a link is passed over
        // like one that is missing.
        if (!fs::is_directory(fs::symlink_status(folder)))
            continue;
        current = {&ref.folders[label], largest ? &ref.largest : nullptr, home.string().size()};
        const auto visit = [](const char* path, const struct stat* st, int type, FTW*) {
            // Folders and links are passed over; a return of 0 tells nftw() to go on, and another
            // value would stop it.
            if (type != FTW_F)
                return 0;
            ++current.counts->second;
            current.counts->first += static_cast<std::uint64_t>(st->st_size);
            if (current.largest != nullptr) {
                // Cutting off the length of home leaves the leading slash: home/Documents/a.doc
                // gives /Documents/a.doc, then \Documents\a.doc, and behind kProfile that is the
                // path the report uses.
                std::string rel(path + current.home_length);
                std::ranges::replace(rel, '/', '\\');
                current.largest->push_back(
                    {static_cast<std::uint64_t>(st->st_size), fmt::format("{}{}", kProfile, rel)});
            }
            return 0;
        };
        // FTW_PHYS keeps it from following links; 64 is the number of folders it may hold open at
        // once.
        EXPECT_EQ(::nftw(folder.c_str(), visit, 64, FTW_PHYS), 0);
    }
    std::ranges::sort(ref.largest, [](const LargeFile& a, const LargeFile& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    ref.largest.resize(std::min<std::size_t>(ref.largest.size(), 25));
    return ref;
}

TEST(StorageTest, GeneratedProfileOf200000FilesMatchesASerialWalk) {
    Profile p;
    // Folders of 100 files, four levels deep, spread unevenly over the known folders; sizes
    // repeat often so that ties at the 25th place are decided by path.
    const std::array<std::pair<std::string_view, int>, 8> shares{{{"Desktop", 50},
                                                                  {"Documents", 600},
                                                                  {"Downloads", 300},
                                                                  {"Pictures", 250},
                                                                  {"Videos", 50},
                                                                  {"Music", 150},
                                                                  {"AppData/Local", 500},
                                                                  {"AppData/Roaming", 100}}};
    std::mt19937_64 random(42);
    // The folder numbers above add up to 2,000, and 100 files in each make 200,000.
    std::size_t total = 0;
    for (const auto& [sub, dirs] : shares) {
        for (int d = 0; d < dirs; ++d) {
            // d itself is in the last name, so each round gets a folder of its own, while the 7
            // and 13 names above it are shared.
            const fs::path dir =
                p.home / sub / fmt::format("a{}", d % 7) / fmt::format("b{}", d % 13) / fmt::format("c{}", d);
            fs::create_directories(dir);
            const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dir_fd, 0);
            for (int f = 0; f < 100; ++f) {
                char name[16];
                std::snprintf(name, sizeof name, "file%03d.dat", f);
                const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                // 64 steps of 64 KiB plus 0 to 2 bytes allow just 192 sizes. The 140,000 files
                // outside app data thus have some 700 of the largest size, and the order of the
                // top 25 rests on the paths.
                ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((random() % 64) * 65536 + random() % 3)), 0);
                ::close(fd);
                ++total;
            }
            ::close(dir_fd);
        }
    }
    ASSERT_EQ(total, 200'000u);
    // Either walk would count Documents twice if it entered this link.
    fs::create_directory_symlink(p.home / "Documents", p.home / "Downloads" / "loop");

    auto t0 = std::chrono::steady_clock::now();
    const auto report = p.analyze();
    auto t1 = std::chrono::steady_clock::now();
    const auto ref = serial_walk(p.home);
    auto t2 = std::chrono::steady_clock::now();
    fmt::print("analyze {} ms, reference {} ms\n", (t1 - t0) / 1ms, (t2 - t1) / 1ms);
    ASSERT_EQ(report.folders.size(), ref.folders.size());
    std::uint64_t counted = 0;
    for (const auto& folder : report.folders) {
        ASSERT_TRUE(ref.folders.contains(folder.name)) << folder.name;
        EXPECT_EQ(folder.bytes, ref.folders.at(folder.name).first) << folder.name;
        EXPECT_EQ(folder.files, ref.folders.at(folder.name).second) << folder.name;
        EXPECT_FALSE(folder.partial);
        counted += folder.files;
    }
    EXPECT_EQ(counted, total);
    EXPECT_EQ(report.largest_files, ref.largest);
}

// The number of optional fields before the lone dash varies here from none to two (`shared:1
// master:2`), so the file system has to be found after the dash, not at a fixed place. `\040` is a
// space in octal. The garbage line and the one whose device is `x:1` are dropped without harming
// their neighbours, and the last line has no line break.
TEST(LinuxDisksTest, ParsesMountinfo) {
    const auto lines = platform::parse_mountinfo(
        "32 2 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
        "40 32 8:17 /sub /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "41 32 x:1 / /bad rw - ext4 /dev/x rw\n"
        "42 32 0:24 / /proc rw - proc proc rw");
    EXPECT_THAT(lines, ElementsAre(platform::MountLine{254, 0, "/", "/", "ext4", "/dev/vda"},
                                   platform::MountLine{8, 17, "/sub", "/media/My Disk", "vfat", "/dev/sdb1"},
                                   platform::MountLine{0, 24, "/", "/proc", "proc", "proc"}));
}

TEST(LinuxDisksTest, ListsEachBlockDeviceOnceWithItsKind) {
    test::TempDir dir;
    const fs::path sys = dir / "sys";
    const fs::path dev = dir / "dev";
    auto write = [](const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        test::write_text(path, text);
    };
    // vda: a whole SSD; sdb1: a partition of a removable rotating disk; loop0 unknown to /sys.
    fs::create_directories(sys / "devices" / "virtual" / "block" / "vda");
    // The `partition` file and the place of sdb1 inside sdb are what leads from the partition to
    // the whole disk, under whose name `rotational` and `removable` are kept below.
    write(sys / "devices" / "usb" / "block" / "sdb" / "sdb1" / "partition", "1\n");
    fs::create_directories(sys / "dev" / "block");
    fs::create_directory_symlink("../../devices/virtual/block/vda", sys / "dev" / "block" / "254:0");
    fs::create_directory_symlink("../../devices/usb/block/sdb/sdb1", sys / "dev" / "block" / "8:17");
    write(sys / "block" / "vda" / "queue" / "rotational", "0\n");
    write(sys / "block" / "vda" / "removable", "0\n");
    write(sys / "block" / "sdb" / "queue" / "rotational", "1\n");
    write(sys / "block" / "sdb" / "removable", "1\n");
    write(dev / "vda", "");
    write(dev / "sdb1", "");
    fs::create_directories(dev / "disk" / "by-label");
    // The label is escaped in the link's name: `\x20` stands for a space and gives "My Stick"
    // below.
    fs::create_symlink("../../sdb1", dev / "disk" / "by-label" / "My\\x20Stick");

    const fs::path a = dir / "a", b = dir / "b", c = dir / "mnt c", d = dir / "d";
    for (const auto& m : {a, b, c, d})
        fs::create_directories(m);
    // vda appears twice, first with just its /sub folder mounted at b and then whole at a; one
    // entry for a is expected, so the whole mount wins over the earlier line. /proc is on no block
    // device and the mount folder of vdb does not exist, so both are left out. That leaves vda,
    // sdb1 and loop0.
    write(dir / "mountinfo", fmt::format("33 32 254:0 /sub {1} rw - ext4 /dev/vda rw\n"
                                         "32 2 254:0 / {0} rw - ext4 /dev/vda rw\n"
                                         "34 32 0:24 / /proc rw - proc proc rw\n"
                                         "35 32 8:17 / {2} rw shared:4 - vfat /dev/sdb1 rw\n"
                                         "36 32 7:0 / {3} ro - squashfs /dev/loop0 ro\n"
                                         "37 32 254:16 / {4} rw - ext4 /dev/vdb rw\n",
                                         a.string(), b.string(), (dir / "mnt\\040c").string(), d.string(),
                                         (dir / "missing").string()));

    const platform::LinuxDisks disks({.mountinfo = dir / "mountinfo", .sys = sys, .dev = dev});
    const auto list = disks.refresh_disks();
    ASSERT_EQ(list.size(), 3u);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(a.c_str(), &vfs), 0);
    // The total is compared with the system's own figure for that folder. The available space is
    // taken from the answer itself, since it can change between two calls.
    EXPECT_EQ(list[0], (DiskInfo{.mount = a.string(),
                                 .name = "",
                                 .file_system = "ext4",
                                 .kind = DiskKind::Ssd,
                                 .total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                                 .available = list[0].available,
                                 .removable = false}));
    EXPECT_GT(list[0].total, 0u);
    EXPECT_EQ(list[1].mount, c.string());
    EXPECT_EQ(list[1].name, "My Stick");
    EXPECT_EQ(list[1].kind, DiskKind::Hdd);
    EXPECT_TRUE(list[1].removable);
    EXPECT_EQ(list[2].mount, d.string());
    // loop0 has no entry in this /sys tree and is still listed, with an unknown kind.
    EXPECT_EQ(list[2].kind, DiskKind::Unknown);

    // The real system: whatever it holds is measured consistently.
    for (const auto& disk : platform::LinuxDisks{}.refresh_disks())
        EXPECT_LE(disk.available, disk.total) << disk.mount;
}

// An emulated drive is the listed volume on the device that holds its folder, wherever that
// volume is mounted.
TEST(LinuxDisksTest, ADriveThatIsAFolderIsTheVolumeOnItsDevice) {
    test::TempDir dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    if (major(st.st_dev) == 0)
        GTEST_SKIP() << "the temp folder is on no block device, and only those are listed";
    const fs::path drive_c = dir / "machine" / "C";
    const fs::path mount = dir / "the mount";
    fs::create_directories(drive_c);
    fs::create_directories(mount);
    fs::create_directories(dir / "other");
    // The first volume has a major number one higher and must not match. The second has the right
    // device but is mounted at a folder that does not contain the drive, so a match by path would
    // fail and the device number has to lead to it.
    test::write_text(dir / "mountinfo",
                     fmt::format("30 2 {0}:{1} / {2} rw - ext4 /dev/other rw\n"
                                 "31 2 {3}:{4} /sub {5} rw - ext4 /dev/fake rw\n",
                                 major(st.st_dev) + 1, minor(st.st_dev), (dir / "other").string(),
                                 major(st.st_dev), minor(st.st_dev), (dir / "the\\040mount").string()));
    const platform::LinuxDisks disks({.mountinfo = dir / "mountinfo",
                                      .sys = dir / "sys",
                                      .dev = dir / "dev",
                                      .drives = {{"C:", drive_c}, {"D:", dir / "missing"}}});

    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"C:", mount.string()},
        {"c:", mount.string()},
        {"D:", std::nullopt},  // its folder is gone
        {"E:", std::nullopt},  // no such drive
    };
    for (const auto& [letter, expected] : cases)
        EXPECT_EQ(disks.drive_mount(letter), expected) << letter;

    // Its device not listed: no disk holds the drive.
    test::write_text(dir / "mountinfo",
                     fmt::format("30 2 {}:{} / {} rw - ext4 /dev/other rw\n", major(st.st_dev) + 1,
                                 minor(st.st_dev), (dir / "other").string()));
    // The same object sees the rewritten table, so it has to read the file at each call and not
    // keep what it found earlier.
    EXPECT_EQ(disks.drive_mount("C:"), std::nullopt);
    EXPECT_EQ(platform::LinuxDisks{}.drive_mount("C:"), std::nullopt) << "no drives given";
}

}  // namespace
}  // namespace veltra::optimizer
