// The Windows file operations behind the atomic store writes.

#include "sys/file_io.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

using namespace sys;

TEST(WindowsFileIo, NewFilesAreWrittenOnceAndReadWhole) {
    test::TempDir dir;
    const auto file = dir / "store.json";
    // Large enough that a write or read stopping after one small buffer gives a shorter text.
    const std::string text(200000, 'v');
    ASSERT_TRUE(write_new_file_synced(file, text));
    EXPECT_EQ(read_whole_file(file), Result<std::string>(text));
    // Never over an existing file.
    auto again = write_new_file_synced(file, "other");
    // The refusal must also leave the first text in place, which the read below confirms.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().io_code(), std::errc::file_exists);
    EXPECT_EQ(read_whole_file(file), Result<std::string>(text));
    EXPECT_EQ(read_whole_file(dir / "missing").error().io_code(), std::errc::no_such_file_or_directory);
    // A folder is not readable as a file and must give an error, not an empty text.
    EXPECT_FALSE(read_whole_file(dir.path()));
}

TEST(WindowsFileIo, RenamesReplaceOrRefuseAsAsked) {
    test::TempDir dir;
    test::write_text(dir / "a", "A");
    test::write_text(dir / "b", "B");
    // The target exists, so the rename is refused and both files stay; the replacing rename below
    // still needs "a".
    auto refused = rename_no_replace(dir / "a", dir / "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().io_code(), std::errc::file_exists);
    EXPECT_EQ(test::read_text(dir / "b"), "B");

    ASSERT_TRUE(rename_replacing(dir / "a", dir / "b"));
    EXPECT_EQ(test::read_text(dir / "b"), "A");
    // The full list shows that the old name is gone and no temporary file remains.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"b"});

    ASSERT_TRUE(rename_no_replace(dir / "b", dir / "c"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"c"});
}

// A missing folder has to be reported as a failure, not passed over as nothing to sync.
TEST(WindowsFileIo, SyncingAFolderNeedsTheFolder) {
    test::TempDir dir;
    EXPECT_TRUE(sync_directory(dir.path()));
    EXPECT_FALSE(sync_directory(dir / "missing"));
}

}  // namespace
}  // namespace veltra::platform
