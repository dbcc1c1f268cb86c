#include "sys/file_io.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace veltra::sys {
namespace {

// A store is written from its record texts as they are: the file must be exactly their
// concatenation, also past the number of pieces one gather write takes, with empty pieces
// among them and a piece larger than any buffer the write goes through.
TEST(WriteNewFileSynced, WritesThePiecesOneAfterAnother) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    texts.insert(texts.begin() + 1500, std::string(3 << 20, 'x'));
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string whole;
    for (const auto& text : texts)
        whole += text;

    const struct {
        const char* name;
        std::span<const std::string_view> pieces;
        std::string expected;
    } cases[] = {
        {"many", pieces, whole},
        {"one", std::span(pieces).subspan(1, 1), texts[1]},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "store.json";
        ASSERT_TRUE(write_new_file_synced(file, c.pieces));
        const std::string written = test::read_text(file);
        ASSERT_EQ(written.size(), c.expected.size());
        EXPECT_TRUE(written == c.expected);
    }
}

}  // namespace
}  // namespace veltra::sys
