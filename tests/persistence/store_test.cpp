/*
 * Runs atomic writes, JSON store loading and the removal of leftover temporary files against real
 * folders made for one test at a time. Many tests end by comparing the folder's whole list of
 * names, so a stray temporary file or an unexpected quarantine copy fails them as surely as wrong
 * content does. Loads go through a small counter store whose default is 99, a value no test file
 * holds. SyncWatch puts a hook into the platform's sync call and records what the disk held at
 * that moment, which makes the order of sync and rename visible.
 */
#include "persistence/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/linux/file_sync.h"
#include "support/temp_dir.h"

namespace veltra::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::write_text;

struct Counter {
    std::uint32_t n = 0;
};

// TRY returns the error at once, so a root that is no object, a missing "n" or one outside 32
// unsigned bits ends as a failed read. The load then treats the file as damaged.
Result<Counter> read_counter(const json::Json& v) {
    auto r = TRY(json::ObjectReader::open(v, "Counter"));
    return Counter{TRY(r.required("n", json::read_u32))};
}

// A result of 99 means that the file was not used, because the files in these tests hold other
// numbers such as 1 or 5.
Counter load_counter(const fs::path& path) {
    return load_json_store(path, read_counter, Counter{99});
}

// Keeps the order of dir.names(), so a caller can compare the two lists directly to show that
// nothing but quarantine copies is left.
std::vector<std::string> corrupt_copies(const TempDir& dir) {
    std::vector<std::string> out;
    for (auto& name : dir.names())
        if (name.find(".corrupt-") != std::string::npos)
            out.push_back(name);
    return out;
}

TEST(WriteAtomicTest, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
    TempDir dir;
    fs::path target = dir / "a" / "b" / "store.json";
    // The first write has to create both folders; the second has to replace a file that already
    // exists.
    ASSERT_TRUE(write_atomic(target, "[]"));
    ASSERT_TRUE(write_atomic(target, "[1]"));
    EXPECT_EQ(read_text(target), "[1]");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "a" / "b"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"store.json"});
}

TEST(WriteAtomicTest, AFailedWriteLeavesTheOldContent) {
    TempDir dir;
    fs::path target = dir / "store.json";
    write_text(target, "old");
    // The file-size limit makes the write itself fail half-way, as a full disk would.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write over the
    // limit returns an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down, so it can be raised again without privileges. Of the 4096
    // bytes at most 8 fit, and the write fails after that.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_atomic(target, std::string(4096, 'x'));
    // Both settings are put back before the checks, since a failing ASSERT leaves the test at once
    // and the limit would hold for every file the process writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"store.json"});
}

TEST(WriteAtomicTest, AFolderInPlaceOfTheStoreIsNotReplaced) {
    TempDir dir;
    // A file cannot be renamed over a folder, so the write fails late, with its temporary file
    // already made. The list of names below shows that this file is removed again.
    fs::create_directories(dir / "store.json" / "inside");
    auto r = write_atomic(dir / "store.json", "[]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(fs::is_directory(dir / "store.json" / "inside"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"store.json"});
}

TEST(WriteAtomicTest, AFullFileSystemLeavesTheOldContent) {
    // A real full tmpfs, mounted in a private mount namespace of a child process.
    TempDir dir;
    // The child reports through its exit code, because a check that failed in its copy of the
    // memory would not be seen by the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then every mount made private so
        // that nothing spreads back to the parent, and only then the tmpfs. Exit code 77 is kept
        // for a refusal of these steps and becomes a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        fs::path target = dir / "store.json";
        if (!write_atomic(target, "old"))
            _exit(1);
        // 256 KiB cannot fit in the 64 KiB file system, while the three bytes of "old" did.
        auto r = write_atomic(target, std::string(256 * 1024, 'x'));
        if (r || r.error().kind() != ErrorKind::Io)
            _exit(2);
        if (read_text(target) != "old")
            _exit(3);
        if (dir.names() != std::vector<std::string>{"store.json"})
            _exit(4);
        // _exit runs no destructors, so the child's copy of `dir` does not clean up a folder that
        // the parent still owns. The tmpfs goes away with the child's namespace.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Sees each sync of a write of `target`: what was synced, and what the synced file and the
// target held at that moment; `failing` makes that kind of sync fail with EIO.
struct SyncWatch {
    struct Seen {
        platform::SyncedEntry entry;
        fs::path path;
        std::string synced_text;  // the file's, for a file sync
        std::string target_text;
    };
    // The hook is a plain function pointer and carries no object, so its state is static. Only one
    // watch may therefore be in use at a time, and a new one starts by resetting all three
    // members.
    static inline fs::path target;
    static inline std::optional<platform::SyncedEntry> failing;
    static inline std::vector<Seen> seen;

    static int sync(int fd, platform::SyncedEntry entry, const fs::path& path) {
        // Recorded before the real sync and before a forced failure, so a failing sync is listed
        // too.
        seen.push_back(
            {entry, path, entry == platform::SyncedEntry::File ? read_text(path) : "", read_text(target)});
        // An empty `failing` equals no entry, so without it every sync goes through to fsync.
        if (failing == entry) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    SyncWatch(fs::path watched, std::optional<platform::SyncedEntry> fail = std::nullopt) {
        target = std::move(watched);
        failing = fail;
        seen.clear();
        // Installed last, when the state that the hook reads is already set.
        platform::set_sync_function(&sync);
    }
    // Runs at the end of the scope, also when an ASSERT leaves the test early, so the hook does
    // not outlast its watch.
    ~SyncWatch() { platform::set_sync_function(nullptr); }
};

TEST(WriteAtomicTest, SyncsTheFileThenRenamesThenSyncsTheFolder) {
    TempDir dir;
    const fs::path target = dir / "store.json";
    write_text(target, "old");
    SyncWatch watch(target);
    ASSERT_TRUE(write_atomic(target, "new"));

    // Two syncs and no more; the ASSERT also guards the indexing below. The target's text pins the
    // rename between them: "old" at the file's sync, "new" at the folder's.
    ASSERT_EQ(SyncWatch::seen.size(), 2u);
    const auto& file = SyncWatch::seen[0];
    EXPECT_EQ(file.entry, platform::SyncedEntry::File);
    EXPECT_EQ(file.path.parent_path(), dir.path());
    EXPECT_TRUE(is_atomic_write_temp_name(file.path.filename().string())) << file.path;
    EXPECT_EQ(file.synced_text, "new");
    EXPECT_EQ(file.target_text, "old") << "synced after the rename";
    const auto& folder = SyncWatch::seen[1];
    EXPECT_EQ(folder.entry, platform::SyncedEntry::Folder);
    EXPECT_EQ(folder.path, dir.path());
    EXPECT_EQ(folder.target_text, "new") << "synced before the rename";
}

TEST(WriteAtomicTest, AFailedSyncFailsTheWrite) {
    struct Case {
        platform::SyncedEntry failing;
        // A folder sync comes after the rename: the new content is in place, but the rename
        // may not survive a power cut, so the write still fails.
        std::string left;
    };
    const Case cases[] = {{platform::SyncedEntry::File, "old"}, {platform::SyncedEntry::Folder, "new"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing == platform::SyncedEntry::File ? "file" : "folder");
        TempDir dir;
        const fs::path target = dir / "store.json";
        write_text(target, "old");
        // Made anew in each round, which clears the syncs seen before and sets which kind fails.
        SyncWatch watch(target, c.failing);
        const auto written = write_atomic(target, "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ErrorKind::Io);
        EXPECT_EQ(written.error().io_code(), std::errc::io_error);
        EXPECT_EQ(read_text(target), c.left);
        // Holds for both cases: after a failed file sync the temporary file is deleted, and after
        // a failed folder sync it has already become the store.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"store.json"});
    }
}

TEST(WriteAtomicTest, ConcurrentWritersNeverMixTheirContent) {
    TempDir dir;
    fs::path target = dir / "store.json";
    std::vector<std::jthread> writers;
    for (char c : std::string("abcdefgh")) {
        // `c` is captured by value because it changes with each round of the loop. Eight threads
        // with 20 writes each make 160 replacements of the same target.
        writers.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write_atomic(target, std::string(20000, c)));
        });
    }
    // Destroying a jthread joins it, so all writes are over before the file is read.
    writers.clear();
    std::string text = read_text(target);
    ASSERT_EQ(text.size(), 20000u);
    // The first character names the winning writer; any other character would mean that two
    // contents were mixed.
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"store.json"});
}

TEST(LoadJsonStoreTest, MissingFileGivesTheDefaultAndTouchesNothing) {
    TempDir dir;
    EXPECT_EQ(load_counter(dir / "store.json").n, 99u);
    // A missing file is no damage: no quarantine copy appears, and the default is not written out
    // either.
    EXPECT_TRUE(dir.names().empty());
}

TEST(LoadJsonStoreTest, DamagedFilesAreMovedAsideAndTheDefaultUsed) {
    // In order: empty, only blanks, two documents, cut off, a negative number, a repeated key, a
    // wrong root type and a missing member. A repeated key is refused even though both values
    // parse.
    const std::string damaged[] = {
        "", "  \n\t ", "{\"n\":1} {\"n\":2}", "{\"n\":1", "{\"n\":-1}", "{\"n\":1,\"n\":2}", "[]", "{}",
        // Nested far deeper than any store: refused before it is built.
        "{\"n\":1,\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"};
    for (const std::string& text : damaged) {
        TempDir dir;
        write_text(dir / "store.json", text);
        EXPECT_EQ(load_counter(dir / "store.json").n, 99u) << text.substr(0, 40);
        auto copies = corrupt_copies(dir);
        ASSERT_EQ(copies.size(), 1u) << text.substr(0, 40);
        // Equal lists mean that the damaged file is gone from its own name and that nothing else
        // was created.
        EXPECT_EQ(dir.names(), copies) << text.substr(0, 40);
        // The marker is followed by 14 characters, so the whole name has 19 + 14 = 33. A longer
        // suffix would fail here.
        EXPECT_EQ(copies[0].size(), std::string("store.json.corrupt-").size() + 14) << text.substr(0, 40);
        EXPECT_EQ(read_text(dir / copies[0]), text);
    }
}

TEST(LoadJsonStoreTest, AGoodFileIsReadAndLeftInPlace) {
    TempDir dir;
    // The member "later" is unknown to the reader and must not count as damage.
    write_text(dir / "store.json", "{\n  \"n\": 5,\n  \"later\": [1]\n}\n");
    EXPECT_EQ(load_counter(dir / "store.json").n, 5u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"store.json"});
}

TEST(LoadJsonStoreTest, QuarantinesInTheSameSecondKeepEveryCopy) {
    TempDir dir;
    // The rounds follow each other closely, so the names wanted for the copies can collide. A
    // later copy must then get another name and not overwrite an earlier one.
    for (int i = 0; i < 3; ++i) {
        write_text(dir / "store.json", "broken " + std::to_string(i));
        load_counter(dir / "store.json");
    }
    auto copies = corrupt_copies(dir);
    ASSERT_EQ(copies.size(), 3u);
    std::vector<std::string> contents;
    for (auto& name : copies)
        contents.push_back(read_text(dir / name));
    // Sorted because the order of the names need not be the order in which the copies were made.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"broken 0", "broken 1", "broken 2"}));
}

TEST(LoadJsonStoreTest, AnUnreadableStoreIsSetAsideSoTheNextSaveCannotDestroyIt) {
    TempDir dir;
    // A folder in the store's place cannot be read as a file. It is moved aside whole, with the
    // file inside it.
    fs::create_directories(dir / "store.json");
    write_text(dir / "store.json" / "keep.txt", "user data");
    EXPECT_EQ(load_counter(dir / "store.json").n, 99u);
    auto copies = corrupt_copies(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(dir / copies[0] / "keep.txt"), "user data");
    // The owner's next save now goes through.
    EXPECT_TRUE(save_json_store(dir / "store.json", json::Json::object({{"n", 1}})));
    // Fixes the saved layout: an indent of two spaces and no line break at the end.
    EXPECT_EQ(read_text(dir / "store.json"), "{\n  \"n\": 1\n}");
}

// What is no regular file in a store's place is set aside like a damaged one, without waiting
// on it: a FIFO would block the opening read until some writer came.
TEST(LoadJsonStoreTest, NonRegularFilesAreSetAsideWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store, const fs::path& dir)> make;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const fs::path& store, const fs::path&) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); }},
        {"a link to a good store",
         [](const fs::path& store, const fs::path& dir) {
             // The link leads to a valid store holding 5, so a load that followed it would return
             // 5 and not 99.
             write_text(dir / "elsewhere.json", R"({"n":5})");
             fs::create_symlink(dir / "elsewhere.json", store);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path store = dir / "store.json";
        c.make(store, dir.path());
        // Loaded on a thread of its own, so that a blocked read shows as a timeout and does not
        // hang the whole test run.
        auto loading = std::async(std::launch::async, [&] { return load_counter(store).n; });
        if (loading.wait_for(10s) != std::future_status::ready) {
            // Lets the blocked read go before failing.
            ::close(::open(store.c_str(), O_WRONLY | O_NONBLOCK));
            // The future of std::async waits for its thread when destroyed, so the read has to be
            // released before the loop can go on.
            loading.wait();
            ADD_FAILURE() << c.name << ": the load waited on the file";
            continue;
        }
        EXPECT_EQ(loading.get(), 99u) << c.name;
        // symlink_status looks at the link itself; a plain exists would follow it and answer for
        // the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(store))) << c.name;
        EXPECT_EQ(corrupt_copies(dir).size(), 1u) << c.name;
        // What a link pointed at stays as it was.
        if (fs::exists(dir / "elsewhere.json")) {
            EXPECT_EQ(read_text(dir / "elsewhere.json"), R"({"n":5})");
        }
    }
}

// Only names of our own writer's temporary files go, and only at the folder's own level.
TEST(UnfinishedWritesTest, OnlyOurTemporaryNamesAreRemoved) {
    TempDir dir;
    // True marks the names that must go: a non-empty name, a dot, exactly eight lowercase hex
    // digits and ".tmp" at the end. The other rows each break one part of this, such as capital
    // letters, seven or nine digits, or nothing before the dot.
    const std::vector<std::pair<std::string, bool>> files = {
        {"settings.json.0a1b2c3d.tmp", true},
        {"recovery-journal.json.ffffffff.tmp", true},
        {"x.00000000.tmp", true},
        {"settings.json", false},
        {"settings.json.0A1B2C3D.tmp", false},
        {"settings.json.0a1b2c3.tmp", false},
        {"settings.json.0a1b2c3dd.tmp", false},
        {".0a1b2c3d.tmp", false},
        {"settings.json-0a1b2c3d.tmp", false},
        {"notes.tmp", false},
        {"settings.json.0a1b2c3d.tmp.keep", false},
    };
    for (const auto& [name, _] : files)
        write_text(dir / name, "x");
    // The name fits the pattern, but this is a folder; like the link below, it must stay and not
    // be counted.
    fs::create_directories(dir / "folder.0a1b2c3d.tmp");
    fs::create_directories(dir / "logs");
    write_text(dir / "logs" / "veltra.log.0a1b2c3d.tmp", "deeper");
    write_text(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link.0a1b2c3d.tmp");

    // Three is the number of rows marked true.
    EXPECT_EQ(remove_unfinished_writes(dir.path()), 3u);
    for (const auto& [name, removed] : files)
        EXPECT_EQ(fs::exists(dir / name), !removed) << name;
    EXPECT_TRUE(fs::is_directory(dir / "folder.0a1b2c3d.tmp"));
    EXPECT_TRUE(fs::exists(dir / "logs" / "veltra.log.0a1b2c3d.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.0a1b2c3d.tmp"));
    EXPECT_EQ(read_text(dir / "target"), "kept");
    // A folder that does not exist counts as nothing to remove.
    EXPECT_EQ(remove_unfinished_writes(dir / "missing"), 0u);
}

}  // namespace
}  // namespace veltra::persistence
