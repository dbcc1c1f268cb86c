// What the UTF-8 helpers make of well-formed and broken text, byte for byte.

#include "base/utf8.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "sys/elevated_runner.h"

namespace veltra {
namespace {

// Checks how broken UTF-8 is repaired, counted, trimmed and converted, and where it is refused
// outright. Two rules for broken input stand side by side: the repair and the character count take
// each broken byte as a unit, while the conversion to UTF-16 writes one replacement for a whole
// sequence cut short. The last test hands broken names to the elevated action check, which rejects
// them instead of repairing them.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence cut short costs one U+FFFD per byte, so E2 82 41 becomes two replacements and the A
// survives. F4 8F BF BF is U+10FFFF and passes unchanged, while F4 90 80 80 lies just above it and
// turns into four replacements.
TEST(Utf8RepairTest, ReplacesEachByteOutsideAWellFormedSequence) {
    const struct {
        const char* what;
        // Literals are split after an escape where the next letter is a hex digit: "\x80b" would
        // be read as one escape, not as a byte and the letter b.
        std::string text;
        std::string repaired;
    } cases[] = {
        {"plain ASCII", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + kFffd + "b"},
        {"a byte that never starts a sequence", "\xFF", kFffd},
        {"a sequence cut short, each byte",
         "\xE2\x82"
         "A",
         kFffd + kFffd + "A"},
        {"an overlong slash", "\xC0\xAF", kFffd + kFffd},
        {"an overlong of three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"an encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    // The copying and the in-place repair must agree on every row, so a change made to only one of
    // them fails here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replace_invalid_utf8(c.text), c.repaired);
        std::string in_place = c.text;
        repair_utf8(in_place);
        EXPECT_EQ(in_place, c.repaired);
    }
}

TEST(Utf8CharactersTest, CountCutAndTrimByCharacter) {
    EXPECT_EQ(character_count(""), 0u);
    EXPECT_EQ(character_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    // A broken sequence counts one character per byte.
    EXPECT_EQ(character_count("\xE2\x82"
                              "A"),
              3u);
    EXPECT_EQ(character_count("a\xFF"), 2u);
    EXPECT_EQ(character_count("\xC0\xAF\xED\xA0\x80"), 5u);  // an overlong form and a surrogate are broken
    EXPECT_EQ(first_characters("\xF0\x9F\x98\x80"
                               "b",
                               1),
              "\xF0\x9F\x98\x80");
    // The cut uses the same count as above and repairs nothing: the first character of a broken
    // sequence is its first byte alone.
    EXPECT_EQ(first_characters("\xE2\x82"
                               "A",
                               1),
              "\xE2");
    EXPECT_EQ(first_characters("abc", 0), "");

    // U+2028, U+2003, U+0085 and U+3000 are trimmed along with the ASCII spaces, from both ends.
    EXPECT_EQ(trim_unicode_space("\xE2\x80\xA8\xE2\x80\x83 x \xC2\x85\xE3\x80\x80"), "x");
    EXPECT_EQ(trim_unicode_space("\xC2\xA0\xE2\x80\x8B"), "\xE2\x80\x8B");  // a zero-width space stays
    EXPECT_EQ(trim_unicode_space(" a\xFF "), "a\xFF");
    // Neither overlong spaces nor the lone bytes of U+00A0 and U+0085 are white space.
    EXPECT_EQ(trim_unicode_space("\xC0\xA0x\xE0\x80\xA0"), "\xC0\xA0x\xE0\x80\xA0");
    EXPECT_EQ(trim_unicode_space("\xA0x\x85"), "\xA0x\x85");
}

// E2 82 before A gives one U+FFFD here, where the repair gives two. C0, or E0 followed by 80,
// cannot begin a valid sequence, so those bytes are still replaced one by one.
TEST(Utf16ConversionTest, ReplacesEachMaximalBrokenPieceOnce) {
    const struct {
        const char* what;
        std::string text;
        std::u16string units;
    } cases[] = {
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"a byte that never starts a sequence",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"a sequence cut short at the end", "\xC3", u"\uFFFD"},
        {"a sequence cut short, one replacement",
         "\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"four bytes cut short", "\xF0\x9F\x98", u"\uFFFD"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an overlong of three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_to_utf16(c.text), c.units);
    }

    EXPECT_EQ(utf16_to_utf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    const std::u16string lone_high{u'a', char16_t(0xD83D), u'b'};
    EXPECT_EQ(utf16_to_utf8(lone_high), "a" + kFffd + "b");
    const std::u16string reversed_pair{char16_t(0xDE00), char16_t(0xD83D)};
    EXPECT_EQ(utf16_to_utf8(reversed_pair), kFffd + kFffd);
}

// The elevated helper's checks take only well-formed text and count its characters.
TEST(Utf8StrictReadingTest, ElevatedChecksRefuseEveryBrokenForm) {
    using sys::RegView;
    const auto name_check = [](std::string name) {
        auto checked =
            sys::validate_elevated_action(sys::DisableMachineRunAction{RegView::Native, std::move(name)});
        return checked ? std::string("accepted") : checked.error().detail();
    };
    const std::string invalid = "startup entry name contains invalid characters";
    for (const std::string broken :
         {"a\x80", "\xE2\x82",
          "\xE2\x82"
          "A",
          "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"}) {
        EXPECT_EQ(name_check(broken), invalid) << testing::PrintToString(broken);
    }
    std::string emoji;
    for (int i = 0; i < 255; ++i)
        emoji += "\xF0\x9F\x98\x80";
    // 255 emoji are 1020 bytes and 510 UTF-16 units, so this passes only if the limit counts
    // characters. U+10FFFF is well-formed, so as character 256 it gets the length message, not the
    // one about invalid characters.
    EXPECT_EQ(name_check(emoji), "accepted");
    EXPECT_EQ(name_check(emoji + "\xF4\x8F\xBF\xBF"), "startup entry name must be 1-255 characters");
    const auto exchange = std::filesystem::temp_directory_path() / sys::kExchangeFolderName;
    EXPECT_TRUE(sys::check_result_path(exchange / "4d36e972-e325-11ce-bfc1-08002be10318.json"));
}

}  // namespace
}  // namespace veltra
