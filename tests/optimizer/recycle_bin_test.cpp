// The Recycle Bin: how the shell's answers become results and activity entries, and the
// bin folders of the emulated C: drive.

#include "optimizer/recycle_bin.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/emulated/folder_recycle_bin.h"
#include "platform/emulated/path_map.h"
#include "support/temp_dir.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;
using platform::emulated::FolderRecycleBin;
using platform::emulated::make_folder_recycle_bin;

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kAccessDenied = 0x80070005;

using QueryAnswer = std::expected<ShellBinCounts, ShellStatus>;

// The texts matter as much as the codes, because the expected errors in the tables below repeat
// them word for word. A code without a case of its own, such as kEFail, takes the default, which
// is why those tables expect "Unspecified error".
ShellStatus status(std::uint32_t hresult) {
    switch (hresult) {
        case kOk:
            return {};
        case kAccessDenied:
            return {hresult, "Access is denied."};
        case kEUnexpected:
            return {hresult, "Catastrophic failure"};
        default:
            return {hresult, "Unspecified error"};
    }
}

// Answers queries in turn (the last one repeats) and one fixed emptying status.
class ScriptedShell final : public RecycleBinShell {
  public:
    // The list needs at least one answer: for an empty one size() - 1 wraps round to a huge
    // number, and query() would read index 0 of nothing.
    ScriptedShell(std::vector<QueryAnswer> queries, ShellStatus emptying)
        : m_queries(std::move(queries)), m_emptying(std::move(emptying)) {}
    QueryAnswer query() const override {
        // With two answers, the first call reads index 0 and later calls read index 1, since the
        // index is held at the last one.
        const auto& answer = m_queries[std::min(m_next, m_queries.size() - 1)];
        ++m_next;
        return answer;
    }
    ShellStatus empty() const override {
        ++emptied;
        return m_emptying;
    }
    mutable int emptied = 0;

  private:
    std::vector<QueryAnswer> m_queries;
    ShellStatus m_emptying;
    mutable std::size_t m_next = 0;
};

QueryAnswer counts(std::int64_t items, std::int64_t bytes) {
    return ShellBinCounts{.items = items, .bytes = bytes};
}
QueryAnswer refused(std::uint32_t hresult) {
    return std::unexpected(status(hresult));
}

// Negative numbers from the shell become zero, a denied access becomes a request for admin rights
// with the plain text, and another failure becomes an OS error with the code added in hex.
TEST(RecycleBinTest, QueryConvertsTheShellAnswer) {
    const struct {
        QueryAnswer answer;
        Result<RecycleBinInfo> expected;
    } cases[] = {
        {counts(3, 4096), RecycleBinInfo{.items = 3, .bytes = 4096}},
        {counts(-1, -5), RecycleBinInfo{}},
        {refused(kAccessDenied), fail(AppError::requires_admin("Access is denied."))},
        {refused(kEFail), fail(AppError::os("Unspecified error (0x80004005)"))},
    };
    for (const auto& c : cases) {
        ScriptedShell shell({c.answer}, status(kOk));
        EXPECT_EQ(query_recycle_bin(shell), c.expected);
    }
}

// The first scripted answer gives the size before, the second the size after, and the freed size
// is the difference: 3,145,728 - 0 bytes is 3 x 1,048,576, so "3.0 MB freed". An unknown size
// before, or a bin that grew from 10 to 20 bytes, gives 0.0 and still counts as success. When the
// emptying or the query after it fails, the error is returned and no entry is written.
TEST(RecycleBinTest, EmptyingAnswersTheStateAfterAndRecordsTheFreedSize) {
    const struct {
        std::string_view what;
        std::vector<QueryAnswer> queries;
        std::uint32_t emptying;
        Result<RecycleBinInfo> expected;
        std::optional<std::string> detail;  // none: nothing recorded
    } cases[] = {
        {"emptied", {counts(2, 3'145'728), counts(0, 0)}, kOk, RecycleBinInfo{}, "3.0 MB freed"},
        {"already empty", {counts(0, 0), counts(0, 0)}, kEUnexpected, RecycleBinInfo{}, "0.0 MB freed"},
        {"size unknown before", {refused(kEFail), counts(0, 0)}, kOk, RecycleBinInfo{}, "0.0 MB freed"},
        {"grew meanwhile",
         {counts(1, 10), counts(1, 20)},
         kOk,
         RecycleBinInfo{.items = 1, .bytes = 20},
         "0.0 MB freed"},
        {"denied",
         {counts(1, 10)},
         kAccessDenied,
         fail(AppError::requires_admin("Access is denied.")),
         std::nullopt},
        {"failed",
         {counts(1, 10)},
         kEFail,
         fail(AppError::os("Unspecified error (0x80004005)")),
         std::nullopt},
        // E_UNEXPECTED is only the empty bin's answer when nothing is left.
        {"unexpected with items left",
         {counts(2, 2'097'152), counts(2, 2'097'152)},
         kEUnexpected,
         fail(AppError::os("Catastrophic failure (0x8000FFFF)")),
         std::nullopt},
        {"query after fails",
         {counts(1, 10), refused(kAccessDenied)},
         kOk,
         fail(AppError::requires_admin("Access is denied.")),
         std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        persistence::ActivityLog activity(dir / "activity.json");
        ScriptedShell shell(c.queries, status(c.emptying));
        EXPECT_EQ(empty_recycle_bin(shell, activity), c.expected) << c.what;
        EXPECT_EQ(shell.emptied, 1) << c.what;
        const auto entries = activity.entries();
        if (!c.detail) {
            EXPECT_EQ(entries.size(), 0u) << c.what;
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].category, ActivityCategory::Cleanup);
        EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
        EXPECT_EQ(entries[0].title, "Emptied the Recycle Bin");
        EXPECT_EQ(entries[0].detail, *c.detail) << c.what;
    }
}

// The emulated drive's bin: one folder per user holding `$R…` items and their `$I…` records.
struct Bin {
    // Declaration order counts here: drive, user and paths are built from the members above them,
    // and dir outlives the others on destruction.
    test::TempDir dir;
    fs::path drive = dir / "C";
    fs::path user = drive / "$Recycle.Bin" / "S-1-5-21-1000";
    platform::emulated::PathMap paths{drive};
    // The lambda keeps a pointer to this Bin, so the object must stay where it is while the shell
    // is in use.
    std::shared_ptr<const RecycleBinShell> shell =
        make_folder_recycle_bin([this](std::string_view p) { return paths.to_linux(p); });

    Bin() { fs::create_directories(user); }
    void file(const fs::path& path, std::size_t size) {
        fs::create_directories(path.parent_path());
        test::write_text(path, std::string(size, 'x'));
    }
};

// Three items are expected: the text file, the folder and the link. Their bytes are 100 + 50 + 30
// = 180, because the folder is summed with its subfolder, the link adds nothing for the 7 bytes
// behind it, and the `$I…` records and desktop.ini are not counted.
TEST(FolderRecycleBinTest, CountsAndEmptiesTheItems) {
    Bin bin;
    bin.file(bin.user / "$RAB12CD.txt", 100);
    bin.file(bin.user / "$IAB12CD.txt", 544);
    bin.file(bin.user / "$RXY34ZW" / "a.bin", 50);
    bin.file(bin.user / "$RXY34ZW" / "sub" / "b.bin", 30);
    bin.file(bin.user / "$IXY34ZW", 544);
    bin.file(bin.user / "desktop.ini", 129);
    // An item that is a link: the link goes, what it points at stays.
    bin.file(bin.dir / "outside" / "keep.doc", 7);
    fs::create_directory_symlink(bin.dir / "outside", bin.user / "$RLINK01");

    const auto before = query_recycle_bin(*bin.shell);
    ASSERT_TRUE(before) << app_error_message(before.error());
    EXPECT_EQ(before->items, 3u);
    EXPECT_EQ(before->bytes, 180u);

    persistence::ActivityLog activity(bin.dir / "activity.json");
    EXPECT_EQ(empty_recycle_bin(*bin.shell, activity), RecycleBinInfo{});
    EXPECT_EQ(test::read_text(bin.user / "desktop.ini").size(), 129u);
    EXPECT_TRUE(fs::exists(bin.dir / "outside" / "keep.doc"));
    ASSERT_EQ(activity.size(), 1u);
    // 180 bytes are far below a tenth of a megabyte, so the text rounds to 0.0.
    EXPECT_EQ(activity.entries()[0].detail, "0.0 MB freed");
}

TEST(FolderRecycleBinTest, AMissingBinIsEmpty) {
    test::TempDir dir;
    // Nothing creates the folder, so both calls must treat its absence as success rather than an
    // error.
    FolderRecycleBin shell({dir / "C" / "$Recycle.Bin"});
    EXPECT_EQ(query_recycle_bin(shell), RecycleBinInfo{});
    EXPECT_FALSE(shell.empty().failed());
}

// An item that cannot be removed fails the emptying, which then records nothing.
TEST(FolderRecycleBinTest, AnItemLeftBehindIsAnError) {
    Bin bin;
    bin.file(bin.user / "$RGONE.txt", 10);
    const fs::path stuck = bin.user / "$RSTUCK";
    fs::create_directories(stuck);
    // Declared after bin, so it is destroyed first and the folder is writable and unmounted again
    // before the temporary folder goes. A destructor covers the skip and a failed assertion as
    // well.
    struct Undo {
        fs::path path;
        bool mounted = false;
        ~Undo() {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
            fs::permissions(path.parent_path(), fs::perms::owner_all);
        }
    } undo{stuck};
    if (::geteuid() == 0) {
        // Permissions do not stop root; a folder that is a mount point cannot be removed.
        if (::mount("veltra-test", stuck.c_str(), "tmpfs", 0, nullptr) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        undo.mounted = true;
    } else {
        // Removing an entry needs write permission on the folder that holds it. Read and execute
        // still let the shell list and measure the items.
        fs::permissions(bin.user, fs::perms::owner_read | fs::perms::owner_exec);
    }

    const ShellStatus emptying = bin.shell->empty();
    EXPECT_TRUE(emptying.failed());
    persistence::ActivityLog activity(bin.dir / "activity.json");
    EXPECT_FALSE(empty_recycle_bin(*bin.shell, activity));
    EXPECT_EQ(activity.size(), 0u);
    // Root could delete `$RGONE.txt`, so just the mount point is left; without write permission on
    // the folder both items stay.
    EXPECT_EQ(query_recycle_bin(*bin.shell)->items, ::geteuid() == 0 ? 1u : 2u);
}

}  // namespace
}  // namespace veltra::optimizer
