// The Linux folder listing on a small fixture tree: each entry once with its own attributes,
// folders that take several reads, a listing that starts afresh each time, and an early stop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/folder_walk.h"

namespace veltra::sys {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

std::map<std::string, EntryInfo> listed(const Folder& folder) {
    std::map<std::string, EntryInfo> out;
    const bool ok = each_entry(folder, [&](NativeName name, const EntryInfo* info) {
        EXPECT_NE(info, nullptr) << name;
        EXPECT_TRUE(out.emplace(std::string(name), info != nullptr ? *info : EntryInfo{}).second)
            << "listed twice: " << name;
        return true;
    });
    EXPECT_TRUE(ok);
    return out;
}

std::set<std::string> names_of(const std::map<std::string, EntryInfo>& entries) {
    std::set<std::string> out;
    for (const auto& [name, info] : entries)
        out.insert(name);
    return out;
}

struct Fixture {
    test::TempDir dir;
    fs::path root = dir / "root";
    // Over 2,000 long names: more than one read of the listing's buffer.
    static constexpr int kMany = 2500;

    Fixture() {
        fs::create_directories(root / "sub" / "inner");
        fs::create_directories(root / "many");
        make_file(root / "data.bin", 12345);
        make_file(root / "empty", 0);
        make_file(root / "sub" / "inner" / "deep.txt", 7);
        ::link((root / "data.bin").c_str(), (root / "hard.bin").c_str());
        fs::create_symlink(root / "data.bin", root / "file.lnk");
        fs::create_directory_symlink(root / "sub", root / "folder.lnk");
        fs::create_symlink(root / "missing", root / "dangling.lnk");
        // A name that is no UTF-8, and ones that look like the skipped "." and "..".
        make_file(root / "caf\xe9", 1);
        make_file(root / "...", 2);
        make_file(root / ".hidden", 3);
        for (int i = 0; i < kMany; ++i)
            make_file(root / "many" / fmt::format("{:04}-a-rather-long-name-to-fill-the-buffer.dat", i), 1);
    }
};

TEST(LinuxFolderWalkTest, EachEntryOnceWithItsOwnAttributes) {
    Fixture f;
    auto folder = open_folder(f.root);
    ASSERT_TRUE(folder);
    const auto entries = listed(*folder);
    struct stat data {};
    ASSERT_EQ(::stat((f.root / "data.bin").c_str(), &data), 0);
    const struct {
        std::string name;
        bool folder;
        bool link;
        std::uint64_t size;  // ~0: not compared
    } cases[] = {
        {"data.bin", false, false, 12345},  {"hard.bin", false, false, 12345},
        {"empty", false, false, 0},         {"sub", true, false, ~0ull},
        {"many", true, false, ~0ull},       {"file.lnk", false, true, (f.root / "data.bin").string().size()},
        {"folder.lnk", false, true, ~0ull}, {"dangling.lnk", false, true, ~0ull},
        {"caf\xe9", false, false, 1},       {"...", false, false, 2},
        {".hidden", false, false, 3},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        expected.insert(c.name);
        const auto found = entries.find(c.name);
        ASSERT_NE(found, entries.end()) << c.name;
        const EntryInfo& info = found->second;
        EXPECT_EQ(info.folder, c.folder) << c.name;
        EXPECT_EQ(info.link, c.link) << c.name;
        EXPECT_EQ(info.reparse, c.link) << c.name;
        EXPECT_FALSE(info.mount) << c.name;
        if (c.size != ~0ull) {
            EXPECT_EQ(info.size, c.size) << c.name;
        }
        EXPECT_EQ(info.volume, static_cast<std::uint64_t>(data.st_dev)) << c.name;
    }
    EXPECT_EQ(names_of(entries), expected);
    // A hard link is the same file under another name.
    EXPECT_EQ(entries.at("hard.bin").id, static_cast<std::uint64_t>(data.st_ino));
    EXPECT_EQ(entries.at("data.bin").id, entries.at("hard.bin").id);

    auto inner = open_subfolder(*folder, "sub", entries.at("sub"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(names_of(listed(*inner)), (std::set<std::string>{"inner"}));
}

// Whatever was read of a folder before, a listing starts from its first entry and reads to its
// last, through as many reads as it takes.
TEST(LinuxFolderWalkTest, EveryListingIsWhole) {
    Fixture f;
    auto folder = open_folder(f.root / "many");
    ASSERT_TRUE(folder);
    std::set<std::string> all;
    for (int i = 0; i < Fixture::kMany; ++i)
        all.insert(fmt::format("{:04}-a-rather-long-name-to-fill-the-buffer.dat", i));

    const struct {
        std::string_view before;
        std::size_t stop_after;  // entries read by the listing before, 0: read whole
    } cases[] = {{"nothing", 0}, {"a listing stopped early", 3}, {"a whole listing", 0}, {"most", 2400}};
    for (const auto& c : cases) {
        if (c.before != "nothing") {
            std::size_t seen = 0;
            EXPECT_TRUE(each_entry(*folder, [&](NativeName, const EntryInfo*) {
                ++seen;
                return c.stop_after == 0 || seen < c.stop_after;
            }));
            EXPECT_EQ(seen, c.stop_after == 0 ? all.size() : c.stop_after) << c.before;
        }
        EXPECT_EQ(names_of(listed(*folder)), all) << "after " << c.before;
        const auto names = list_entries(*folder);
        ASSERT_TRUE(names) << c.before;
        std::set<std::string> from_list;
        for (const auto& entry : *names) {
            EXPECT_FALSE(entry.info) << entry.name;
            EXPECT_TRUE(from_list.insert(entry.name).second) << "listed twice: " << entry.name;
        }
        EXPECT_EQ(from_list, all) << "after " << c.before;
    }
}

}  // namespace
}  // namespace veltra::sys
