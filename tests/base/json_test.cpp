/*
 * Checks the strict JSON reader, the record and number readers built on it, and the two output
 * layouts. Text goes through parse_strict first, which refuses damaged documents, and then through
 * typed readers, which refuse values that do not fit. Refusals are compared by their wording and
 * output byte for byte, so a changed message or layout fails here.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace veltra::json {
namespace {

// The record the reader tests fill: count must be there, note may be missing or null.
struct Sample {
    std::uint32_t count;
    std::optional<std::string> note;
};

Result<Sample> read_sample(const Json& v) {
    // Anything but an object ends here, and the name given is the one in the message: [1] gives
    // "expected struct Sample".
    auto r = TRY(ObjectReader::open(v, "Sample"));
    Sample s;
    // Fields are read in this order and the first failure leaves, so a bad count is reported
    // before a bad note.
    s.count = TRY(r.required("count", read_u32));
    s.note = TRY(r.optional("note", read_string));
    return s;
}

Result<Sample> parse_sample(std::string_view text) {
    // Duplicate keys are refused at this step, before any field is looked up, so they count even
    // under a key that Sample does not know.
    auto v = TRY(parse_strict(text));
    return read_sample(v);
}

TEST(JsonReaderTest, RefusesWhatTheRecordCannotHold) {
    struct Case {
        const char* text;
        const char* message;  // start of the DataFormat detail
    };
    // 4294967296 is 2^32, one more than a u32 holds. It is an invalid value, while 1.5 and the
    // string "1" are invalid types.
    const Case cases[] = {
        {R"({"count":1,"count":2})", "duplicate field `count`"},
        {R"({"x":{"a":1,"a":2},"count":1})", "duplicate field `a`"},
        {R"({"note":"n"})", "missing field `count`"},
        {R"({"count":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"count":1e30})", "invalid type: floating point"},
        {R"({"count":1,"note":5})", "invalid type: integer `5`, expected a string"},
        {R"([1])", "invalid type: sequence, expected struct Sample"},
        {R"({"count":1} {"count":2})", "syntax error"},
        {"", "syntax error"},
        {"  \n ", "syntax error"},
        {R"({"count":1)", "syntax error"},
    };
    for (const auto& c : cases) {
        auto r = parse_sample(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), ErrorKind::DataFormat) << c.text;
        // The expected text may stand anywhere in the detail, so wording added around it does not
        // break the test.
        EXPECT_NE(r.error().detail().find(c.message), std::string::npos)
            << c.text << " gave: " << r.error().detail();
    }
}

TEST(JsonReaderTest, SkipsUnknownKeysAndTakesNullOrMissingAsAbsent) {
    auto a = parse_sample(R"({"extra":{"count":"x","count":null},"count":7,"note":null})");
    // A duplicate inside an unknown key is still a damaged document.
    ASSERT_FALSE(a);
    auto b = parse_sample(R"({"extra":[1,{"y":2}],"count":7,"note":null})");
    ASSERT_TRUE(b) << b.error().detail();
    EXPECT_EQ(b->count, 7u);
    EXPECT_FALSE(b->note);
    // The largest u32, 2^32 - 1, is still taken.
    auto c = parse_sample(R"({"count":4294967295})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->count, 4294967295u);
}

// Nesting is limited before anything deep is built; copying a deep value would recurse per level.
TEST(JsonReaderTest, NestingDeeperThanTheLimitIsRefused) {
    // arrays(3) is [[[]]], three levels.
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // objects(2) is {"a":{"a":1}}: two levels, since the number inside adds none.
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += R"({"a":)";
        return text + "1" + std::string(depth, '}');
    };
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    // In the case with a deep first member, the outer object is one level and the arrays add 255,
    // which makes 256 and is just allowed. The members after it show that the depth is counted
    // down again as brackets close.
    const Case cases[] = {
        {"arrays at the limit", arrays(kMaxNestingDepth), true},
        {"objects at the limit", objects(kMaxNestingDepth), true},
        {"arrays one beyond", arrays(kMaxNestingDepth + 1), false},
        {"objects one beyond", objects(kMaxNestingDepth + 1), false},
        {"a store's value 100,000 deep", R"({"theme":)" + arrays(100'000) + "}", false},
        {"a deep first member with others after it",
         R"({"a":)" + arrays(kMaxNestingDepth - 1) + R"(,"b":1,"c":2,"d":3})", true},
        // Open brackets only, as a cut-off file ends.
        {"unclosed", std::string(100'000, '['), false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_strict(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        // EXPECT_EQ does not stop the test, so the error is read only where there is one.
        if (!c.accepted && !parsed) {
            EXPECT_EQ(parsed.error().kind(), ErrorKind::DataFormat) << c.name;
            // The limit is written out in this text, so changing kMaxNestingDepth means changing
            // it here as well.
            EXPECT_EQ(parsed.error().detail(), "nested deeper than 256 levels") << c.name;
        }
        if (c.accepted && parsed) {
            // The accepted texts contain no spaces, so the compact dump must give back exactly
            // what was read.
            EXPECT_EQ(dump_compact(*parsed), c.text) << c.name;
        }
    }
}

TEST(JsonReaderTest, IntegerWidthsAreChecked) {
    // The parse result is used without a check, so each text passed in must be valid JSON; only
    // the reader may refuse.
    auto ok = [](auto reader, const char* text) { return reader(*parse_strict(text)).has_value(); };
    EXPECT_TRUE(ok(read_u8, "255"));
    EXPECT_FALSE(ok(read_u8, "256"));
    EXPECT_TRUE(ok(read_u64, "18446744073709551615"));
    // 2^64 fits no integer type, so the parser hands it over as a floating point number, which
    // read_u64 refuses.
    EXPECT_FALSE(ok(read_u64, "18446744073709551616"));
    EXPECT_TRUE(ok(read_i32, "-2147483648"));
    EXPECT_FALSE(ok(read_i32, "-2147483649"));
    EXPECT_FALSE(ok(read_i32, "2147483648"));
    EXPECT_FALSE(ok(read_bool, "1"));
    // Values built in code are signed integers even when not negative.
    EXPECT_EQ(*read_u32(Json(std::int64_t{7})), 7u);
    // The same range checks hold for signed storage, above the range (256 for a u8) as well as
    // below zero (-1).
    EXPECT_FALSE(read_u8(Json(std::int64_t{256})));
    EXPECT_FALSE(read_u32(Json(std::int64_t{-1})));
}

enum class Colour { Red, DarkBlue };
}  // namespace

// A specialization must be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after.
template <>
struct EnumNames<Colour> {
    // Names stand in the order of the enumerators: Red is 0 and "red", DarkBlue is 1 and
    // "darkBlue". Swapping two of them would swap their meaning in stored text.
    static constexpr std::array<std::string_view, 2> names{"red", "darkBlue"};
};

namespace {

TEST(JsonEnumTest, NamesAreExactAndUnknownOnesListTheChoices) {
    EXPECT_EQ(*read_enum<Colour>(Json("darkBlue")), Colour::DarkBlue);
    auto bad = read_enum<Colour>(Json("DarkBlue"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "unknown variant `DarkBlue`, expected `red` or `darkBlue`");
    // A number is refused even though 1 is the value of DarkBlue; only names count.
    EXPECT_FALSE(read_enum<Colour>(Json(1)));
    EXPECT_EQ(enum_json(Colour::Red).dump(), "\"red\"");
}

TEST(JsonLayoutTest, PrettyAndCompactLayoutsAreByteExact) {
    // Members are written in the order they are added here, not sorted; the inner object with b
    // before a checks the same.
    Json record = Json::object();
    record["text"] = "caf\xc3\xa9 \"q\" \\ \n";
    record["u64"] = std::uint64_t{18446744073709551615u};
    record["i32"] = -5;
    record["flag"] = true;
    record["none"] = nullptr;
    // Without f32 the float would widen to a double and print as 0.10000000149011612.
    record["f32"] = f32(0.1f);
    // JSON has no NaN or infinity, so both become null.
    record["nan"] = f32(std::numeric_limits<float>::quiet_NaN());
    record["inf"] = f64(std::numeric_limits<double>::infinity());
    record["emptyList"] = Json::array();
    record["emptyMap"] = Json::object();
    record["list"] = Json::array({1, Json::object({{"b", 2}, {"a", 1}})});

    EXPECT_EQ(dump_pretty(record),
              "{\n"
              "  \"text\": \"caf\xc3\xa9 \\\"q\\\" \\\\ \\n\",\n"
              "  \"u64\": 18446744073709551615,\n"
              "  \"i32\": -5,\n"
              "  \"flag\": true,\n"
              "  \"none\": null,\n"
              "  \"f32\": 0.1,\n"
              "  \"nan\": null,\n"
              "  \"inf\": null,\n"
              "  \"emptyList\": [],\n"
              "  \"emptyMap\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": 2,\n"
              "      \"a\": 1\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(
        dump_compact(record),
        "{\"text\":\"caf\xc3\xa9 \\\"q\\\" \\\\ \\n\",\"u64\":18446744073709551615,\"i32\":-5,\"flag\":true,"
        "\"none\":null,\"f32\":0.1,\"nan\":null,\"inf\":null,\"emptyList\":[],\"emptyMap\":{},"
        "\"list\":[1,{\"b\":2,\"a\":1}]}");
}

TEST(JsonLayoutTest, Floats32AreWrittenInTheirShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    // Whole numbers keep a ".0", so that they still read as floating point: 1.0f gives 1.0, not 1.
    const Case cases[] = {{0.1f, "0.1"},
                          {33.3f, "33.3"},
                          {1.0f, "1.0"},
                          {-2.5f, "-2.5"},
                          {16777216.0f, "16777216.0"},
                          {3.4028235e38f, "3.4028235e+38"},
                          {1e-7f, "1e-07"}};
    for (const auto& c : cases) {
        EXPECT_EQ(dump_compact(f32(c.value)), c.text);
        // The short text must lead back to exactly the same float.
        EXPECT_EQ(*read_f32(*parse_strict(c.text)), c.value);
    }
}

TEST(JsonLayoutTest, InvalidUtf8IsReplacedNotThrown) {
    Json j = std::string("a\xff");
    EXPECT_EQ(dump_compact(j), "\"a\xef\xbf\xbd\"");
    // Writing repairs the stray byte with U+FFFD, but reading refuses it.
    EXPECT_FALSE(parse_strict("\"a\xff\""));
}

}  // namespace
}  // namespace veltra::json
