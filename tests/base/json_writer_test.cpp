// The text writer and the fast reader against the library they stand in for: the same bytes
// out, the same values in, on a table of awkward values and on random documents.

#include "base/json_writer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace veltra::json {
namespace {

std::string library_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}
// An indent of -1 puts everything on one line; the other settings must match those of
// library_pretty.
std::string library_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Equal values of equal kinds all the way down (the library's == takes 1 and 1u as equal).
::testing::AssertionResult same_document(const Json& a, const Json& b) {
    // This comes before any comparison of values, because == would let a signed 1 pass for an
    // unsigned 1 or for 1.0.
    if (a.type() != b.type())
        return ::testing::AssertionFailure()
               << a.dump() << " is a " << a.type_name() << ", " << b.dump() << " a " << b.type_name();
    if (a.is_object()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        // Both objects are walked side by side, so the order of the keys counts too. The sizes are
        // equal at this point, so ib cannot run past the end.
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key())
                return ::testing::AssertionFailure() << "key " << ia.key() << " vs " << ib.key();
            // The innermost difference is passed up unchanged, so the message shows the small
            // value that differs and not the whole document.
            if (auto same = same_document(ia.value(), ib.value()); !same)
                return same;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto same = same_document(a[i], b[i]); !same)
                return same;
        return ::testing::AssertionSuccess();
    }
    // Only scalars of the same type get here. A NaN would differ from itself, but the documents
    // compared are read from JSON text, which cannot hold one.
    if (a != b)
        return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    return ::testing::AssertionSuccess();
}

// Values by case name. A name that matches none of the tests falls through to the object with
// awkward keys, which is how "keys" gets its value, and also what a misspelt name would get.
Json tricky_value(std::string_view which) {
    if (which == "escapes")
        return "quote \" backslash \\ slash / \b\f\n\r\t";
    // The zero byte is added on its own because a plain literal would end there. The literal is
    // also kept apart from "end", since the e would be read as another hex digit of the escape
    // before it.
    if (which == "controls")
        return std::string("\x01\x02\x1f\x7f", 4) + std::string(1, '\0') + "end";
    if (which == "unicode")
        return "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf";
    // The bytes E2 82 come twice, cut short once by a space and once by the end of the text, where
    // a careless check would read on.
    if (which == "broken utf-8")
        return "a\xff b\xc3 c\xe2\x82 d\xed\xa0\x80 e\xf4\x90\x80\x80 f\xc0\xaf g\xc3\x28 h\xe2\x82";
    if (which == "empty containers")
        return Json::object({{"o", Json::object()}, {"a", Json::array()}, {"s", ""}});
    if (which == "nested")
        return Json::array(
            {Json::array({Json::array({1, Json::object({{"k", Json::array({Json::object()})}})})}),
             Json::object({{"x", Json::object({{"y", Json::array({nullptr, true, false})}})}})});
    // Plain doubles stand next to values made with f32, so the short float form and the full
    // double form are both compared within one array.
    if (which == "floats")
        return Json::array({0.1, -0.0, 0.0, 1.0, 1e21, 1e-7, 123456789.125, 5e-324, 1.7976931348623157e308,
                            f32(0.1f), f32(33.3f), f32(3.4028235e38f), f32(1e-7f), f64(std::nan(""))});
    if (which == "large integers")
        return Json::array({std::numeric_limits<std::uint64_t>::max(),
                            std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min(), std::uint64_t{0}});
    if (which == "negative numbers")
        return Json::array({-1, -2147483648LL, -0.5, -1e-300, std::int64_t{0}});
    return Json::object({{"key \"with\" \n escapes", "and \xe2\x82\xac"}, {"", nullptr}});
}

TEST(JsonTextWriterTest, DumpsAreByteForByteTheLibrarys) {
    const std::string_view cases[] = {"escapes",          "controls", "unicode", "broken utf-8",
                                      "empty containers", "nested",   "floats",  "large integers",
                                      "negative numbers", "keys"};
    for (std::string_view which : cases) {
        SCOPED_TRACE(which);
        const Json alone = tricky_value(which);
        // The same value again, deeper down: twice in an array for commas and indentation, and
        // once as an object's member.
        const Json wrapped = Json::object({{"list", Json::array({alone, alone})}, {"value", alone}});
        for (const Json* value : {&alone, &wrapped}) {
            EXPECT_EQ(dump_pretty(*value), library_pretty(*value));
            EXPECT_EQ(dump_compact(*value), library_compact(*value));
        }
    }
}

TEST(JsonTextWriterTest, BuiltByCallsOrFromPiecesTheTextIsTheSame) {
    const Json element =
        Json::object({{"id", "a"}, {"items", Json::array({1, Json::object()})}, {"none", nullptr}});
    const Json whole = Json::array({element, element});
    // One document is written in three ways: from ready-made pieces, by single calls and by the
    // library. All three must agree in both layouts.
    for (Layout layout : {Layout::Pretty, Layout::Compact}) {
        // One element written on its own at depth 1, then twice as a raw piece.
        std::string piece;
        // Depth 1 is where the piece will stand inside the list. At depth 0 the inner lines of the
        // pretty layout would be indented one step too little.
        TextWriter(piece, layout, 1).value(element);
        std::string from_pieces;
        TextWriter list(from_pieces, layout);
        list.begin_array();
        // The caller writes no comma or line break between the pieces; the list writer puts them
        // in, as it does for values.
        list.raw(piece);
        list.raw(piece);
        list.end_array();

        std::string by_calls;
        TextWriter writer(by_calls, layout);
        writer.begin_array();
        for (int i = 0; i < 2; ++i) {
            writer.begin_object();
            writer.key("id");
            writer.value("a");
            writer.key("items");
            writer.begin_array();
            writer.value(1);
            // Begun and ended with nothing between, it must come out as {} on one line, as the
            // library writes an empty object.
            writer.begin_object();
            writer.end_object();
            writer.end_array();
            writer.key("none");
            writer.null();
            writer.end_object();
        }
        writer.end_array();

        const std::string expected =
            layout == Layout::Pretty ? library_pretty(whole) : library_compact(whole);
        EXPECT_EQ(from_pieces, expected);
        EXPECT_EQ(by_calls, expected);
    }
}

// The bytes of `text` in hex, for a failure's message.
std::string hex_bytes(std::string_view text) {
    std::string out;
    // Where char is signed, a byte such as FF would be formatted as a negative number without the
    // cast.
    for (const char c : text)
        out += fmt::format("{:02x} ", static_cast<unsigned char>(c));
    return out;
}

// A quoted text is the library's, appended after what the string held already (a broken
// sequence makes the library write the whole text, which must not disturb what came before).
::testing::AssertionResult quoted_as_the_library_quotes(std::string_view text) {
    // A buffer of the text's own size, so that the sanitizer sees a read past its end.
    const std::vector<char> exact(text.begin(), text.end());
    // The k: stands for earlier output and must still be there afterwards, once and unchanged.
    std::string out = "k:";
    append_quoted(out, std::string_view(exact.data(), exact.size()));
    const std::string expected = "k:" + library_compact(Json(std::string(text)));
    if (out == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "text " << hex_bytes(text) << "\n quoted " << out << "\n wanted " << expected;
}

// Quoting scans for the bytes it must escape or check and copies the runs between them, so
// every byte and every awkward piece is tried at each place: first, last, and on either side of
// each 8-byte boundary.
TEST(JsonTextWriterTest, QuotedTextsAreTheLibrarysForEveryByteAtEveryPlace) {
    // 19 bytes make two full blocks of 8 and a rest of 3, so the byte is tried on both sides of
    // the boundaries at 8 and 16 and also in the short tail.
    constexpr std::size_t kLine = 19;
    // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < kLine; ++at) {
            std::string text(kLine, 'a');
            text[at] = static_cast<char>(byte);
            ASSERT_TRUE(quoted_as_the_library_quotes(text));
        }
        // The byte alone, in a text shorter than one block.
        ASSERT_TRUE(quoted_as_the_library_quotes(std::string(1, static_cast<char>(byte))));
    }

    // The piece with a zero byte needs its length given; otherwise the view would end before that
    // byte and be empty.
    const std::string_view pieces[] = {"\"\\",         "\x1f\x20\x21", "\x5b\x5c\x5d",
                                       "\x7f\x80",     "\n\r\t\b\f",   std::string_view("\0\x01", 2),
                                       "\xc3\xa9",     "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                       "\xef\xbf\xbf", "\xff",         "\xc3",
                                       "\xe2\x82",     "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                       "\xc0\xaf",     "\xc3\x28"};
    // With 24 plain bytes around it, a piece starts at each offset from 0 to 24: at the very
    // start, at the very end, and three times at each position within a block of 8.
    constexpr std::size_t kAround = 24;
    for (const std::string_view piece : pieces) {
        // Ten copies in a row leave no plain run between the special bytes, and broken sequences
        // run into one another.
        std::string repeated;
        for (int i = 0; i < 10; ++i)
            repeated += piece;
        ASSERT_TRUE(quoted_as_the_library_quotes(piece));
        ASSERT_TRUE(quoted_as_the_library_quotes(repeated));
        for (std::size_t at = 0; at <= kAround; ++at) {
            const std::string text =
                std::string(at, 'b') + std::string(piece) + std::string(kAround - at, 'b');
            ASSERT_TRUE(quoted_as_the_library_quotes(text));
        }
    }

    // Long enough for the copying of plain runs to dominate, with the special bytes before, after
    // or between the runs. The empty text is tried here too.
    const std::string plain(1000, 'x');
    for (const std::string& text :
         {std::string(), plain, plain + "\"", "\n" + plain, plain + "\xc3",
          std::string(40, '\x01') + plain + std::string(40, '"'), plain + "\xe2\x82\xac" + plain + "\\"}) {
        EXPECT_TRUE(quoted_as_the_library_quotes(text));
    }
}

// Makes JSON values from a seed. The same seed gives the same documents with the same standard
// library; the distribution's algorithm is left to the implementation, so another library may give
// others.
class RandomDocuments {
  public:
    explicit RandomDocuments(std::uint64_t seed) : m_random(seed) {}

    Json value(int depth) {
        // Below depth 4 the two container cases drop out, which ends the recursion: containers can
        // stand at depths 0 to 4, and at depth 5 only scalars and texts are left.
        switch (below(depth > 4 ? 6 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return below(2) == 1;
            case 2:
                // The random shift gives numbers of every size, where unshifted ones would nearly
                // all be huge. It stays between 0 and 63, since shifting by 64 is undefined, and
                // shifting a signed number right keeps its sign.
                return static_cast<std::int64_t>(m_random()) >> below(64);
            case 3:
                return m_random() >> below(64);
            case 4:
                return std::bit_cast<double>(m_random());  // any bit pattern, NaN and infinity too
            case 5:
                return text();
            case 6: {
                Json out = Json::array();
                // n is drawn once, from 0 to 4, so empty arrays occur. Drawing it in the condition
                // would give a new limit on each pass.
                for (std::size_t i = 0, n = below(5); i < n; ++i)
                    out.push_back(value(depth + 1));
                return out;
            }
            default: {
                Json out = Json::object();
                // Assigned by key, so a key drawn twice replaces the earlier value and the object
                // may end up with fewer than n members.
                for (std::size_t i = 0, n = below(5); i < n; ++i)
                    out[text()] = value(depth + 1);
                return out;
            }
        }
    }

  private:
    // Gives 0 to n - 1. n must be at least 1, because for 0 the subtraction wraps round to the
    // largest number.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
    }

    // Mostly plain, with control characters, quotes, multi-byte characters and stray bytes.
    std::string text() {
        static const std::string_view parts[] = {"a",
                                                 "Tweak",
                                                 "\"",
                                                 "\\",
                                                 "\n",
                                                 "\x01",
                                                 "\x1f",
                                                 "\x7f",
                                                 "\xc3\xa9",
                                                 "\xe2\x82\xac",
                                                 "\xf0\x9f\x98\x80",
                                                 "\xff",
                                                 "\xc3",
                                                 "\xed\xa0\x80",
                                                 "/",
                                                 " "};
        std::string out;
        // Up to five parts are joined without regard to their neighbours, so a stray lead byte may
        // come right before a quote or a whole character; with no parts the text is empty.
        for (std::size_t i = 0, n = below(6); i < n; ++i)
            out += parts[below(std::size(parts))];
        return out;
    }

    // Each draw moves this one generator on, so adding or removing a draw changes every document
    // after it.
    std::mt19937_64 m_random;
};

TEST(JsonTextWriterTest, RandomDocumentsDumpAsTheLibraryDumpsThem) {
    RandomDocuments make(32);
    for (int round = 0; round < 3000; ++round) {
        const Json document = make.value(0);
        // The values keep their broken bytes, NaN and infinity here, so this also compares how
        // both sides replace them.
        ASSERT_EQ(dump_pretty(document), library_pretty(document)) << "round " << round;
        ASSERT_EQ(dump_compact(document), library_compact(document)) << "round " << round;
    }
}

TEST(JsonFastReaderTest, ReadsTheSameValuesAsTheLibrary) {
    // The integers just outside the 64-bit ranges, such as 18446744073709551616, become doubles in
    // the library, and same_document insists on the same type here.
    const char* const cases[] = {
        R"({"a":1,"b":-1,"c":1.5,"d":"x","e":null,"f":true,"g":false,"h":[],"i":{}})",
        R"([0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
        R"([1e2,1E-2,0.5e+3,-0.0,1.7976931348623157e308,5e-324,123456789012345678901234567890])",
        R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u00e9\u20ac","\ud83d\ude00","\uDBFF\uDFFF"])",
        "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
        " \t\r\n[ 1 , { \"k\" : [ ] } ] \n",
        R"({"":"empty key","a":{"a":{"a":{}}}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto ours = parse_strict(text);
        ASSERT_TRUE(ours) << ours.error().detail();
        EXPECT_TRUE(same_document(*ours, Json::parse(text)));
    }

    RandomDocuments make(7);
    for (int round = 0; round < 2000; ++round) {
        // Dumping makes the text valid first: broken bytes become U+FFFD, NaN becomes null. Both
        // readers are then compared on that text and not with the made value, which may differ
        // from it.
        const std::string text = dump_pretty(make.value(0));
        auto ours = parse_strict(text);
        ASSERT_TRUE(ours) << text;
        ASSERT_TRUE(same_document(*ours, Json::parse(text))) << text;
    }
}

TEST(JsonFastReaderTest, RefusalsKeepTheirTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
        // Past the short-object search, duplicates are found by the key set.
        {[] {
             // The keys k0 to k39 come first, so the second k3 is the 41st member and repeats one
             // far back.
             std::string text = "{";
             for (int i = 0; i < 40; ++i)
                 text += fmt::format("\"k{}\":{},", i, i);
             return text + "\"k3\":0}";
         }(),
         "duplicate field `k3`"},
        {std::string(257, '[') + std::string(257, ']'), "nested deeper than 256 levels"},
        {"[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
        {"\"a\xff\"", ""},
        {R"(["\ud800"])", ""},
        {"1e400", ""},
        {"[1] x", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_strict(c.text);
        ASSERT_FALSE(parsed);
        // An empty expected text means that the wording is left open; the refusal must still say
        // something.
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error().detail().find(c.error), std::string::npos) << parsed.error().detail();
        }
        EXPECT_FALSE(parsed.error().detail().empty());
    }
    // The library's own extras are still taken.
    auto with_mark = parse_strict("\xef\xbb\xbf[1]");
    ASSERT_TRUE(with_mark);
    EXPECT_EQ(*with_mark, Json::array({1}));
    // Too small for a double, 1e-400 is read as zero, while 1e400, too large, is refused above.
    auto underflow = parse_strict("[1e-400]");
    ASSERT_TRUE(underflow);
    EXPECT_EQ((*underflow)[0], 0.0);
}

TEST(JsonFastReaderTest, ElementsAreHandedOverOneByOneAndStartOverWhenTheLibraryReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        bool array;
        std::string kept;  // what a caller that starts over at index 0 ends up with
    };
    const Case cases[] = {
        {"[1, \"a\", {\"k\": []}]", true, true, R"([1,"a",{"k":[]}])"},
        {" [ ] ", true, true, "[]"},
        // The fast reader stops at the underflowing number; the library reads it all again.
        {"[1, 2, 1e-400, 3]", true, true, "[1,2,0.0,3]"},
        {"\xef\xbb\xbf[7]", true, true, "[7]"},
        {R"({"a": 1})", true, false, "[]"},
        {"[1, 2,]", false, true, ""},
        {R"([{"a":1,"a":2}])", false, true, ""},
    };
    // Elements go to the callback before the end of the text has been checked, so what was kept
    // counts only once the call has succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Json kept = Json::array();
        auto parsed = parse_strict_elements(c.text, [&](std::size_t index, Json&& element) {
            // Index 0 may come a second time. Without this reset, [1, 2, 1e-400, 3] would leave 1,
            // 2 from the first reading in front of 1, 2, 0.0, 3 from the second.
            if (index == 0)
                kept = Json::array();
            // Within one reading the indexes run on without gaps, so each one equals the number of
            // elements kept so far.
            EXPECT_EQ(index, kept.size());
            kept.push_back(std::move(element));
        });
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            // The refusal must read the same as for the whole document, whichever way the text was
            // read.
            EXPECT_EQ(parsed.error().detail(), parse_strict(c.text).error().detail());
            continue;
        }
        // A success still says whether the text was an array: {"a": 1} is read without error but
        // gives false, and the callback keeps nothing.
        EXPECT_EQ(*parsed, c.array);
        EXPECT_EQ(dump_compact(kept), c.kept);
    }
}

}  // namespace
}  // namespace veltra::json
