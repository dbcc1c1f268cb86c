// The field-table codecs on a record that holds one field of each kind: the text they write, and
// the reader's range and null rules.

#include "base/record_fields.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/record_errors.h"

namespace veltra::json_test_records {

// The enumerator's value is its position in the `names` array of its `EnumNames` specialization
// below, so a reordered or inserted shade needs the same change there. Dark is 1 and is written as
// "dark".
enum class Shade : std::uint8_t { Light, Dark };

struct Inner {
    std::string label;
    bool operator==(const Inner&) const = default;
};

// The reading tests compare whole records through the defaulted equality. A record with a NaN in
// `ratio` or `rate` is unequal even to itself, so the tests that store NaN compare written texts
// instead.
struct Every {
    bool flag = false;
    std::uint8_t small = 0;
    std::uint16_t port = 0;
    std::uint32_t count = 0;
    std::int32_t offset = 0;
    std::int64_t stamp = 0;
    float ratio = 0;
    double rate = 0;
    Shade shade = Shade::Light;
    UtcTime at{};
    std::optional<std::uint64_t> size;
    std::vector<Inner> inners;
    std::vector<std::optional<float>> readings;
    // The initializer is part of what is tested: it is the value a reader leaves when the key is
    // missing, and it differs from the 7 in the sample so that the two cannot be confused.
    std::uint32_t retries = 3;
    bool operator==(const Every&) const = default;
};

}  // namespace veltra::json_test_records

namespace veltra::json {
// A specialization has to be declared in a namespace that encloses the primary template, which is
// why the records' namespace is closed and reopened around it. The same names are listed, in this
// order, in the reader's message for an unknown variant.
template <>
struct EnumNames<json_test_records::Shade> {
    static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};
}  // namespace veltra::json

namespace veltra::json_test_records {

// The parameter is unnamed because its type alone selects the overload. With `object_or_array` an
// Inner can be read from {"label":"b"} or from ["b"], where the position stands for the key.
constexpr auto record_fields(json::Of<Inner>) {
    return json::record<Inner>("Inner", std::tuple{json::required("label", &Inner::label)},
                               json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<Every>) {
    using E = Every;
    // The order of the tuple is the order of the keys in the written text, so moving a line here
    // changes the output and breaks the comparison with `kText`. The codec for `readings` is
    // spelled out so that null is accepted for an element, not for the whole array.
    const std::tuple fields{
        json::required("flag", &E::flag),
        json::required("small", &E::small),
        json::required("port", &E::port),
        json::required("count", &E::count),
        json::required("offset", &E::offset),
        json::required("stamp", &E::stamp),
        json::required("ratio", &E::ratio),
        json::required("rate", &E::rate),
        json::required("shade", &E::shade),
        json::required("at", &E::at),
        json::optional("size", &E::size),
        json::required("inners", &E::inners),
        json::required<json::ArrayCodec<std::optional<float>, json::NullableCodec<float>>>("readings",
                                                                                           &E::readings),
        json::with_default("retries", &E::retries),
    };
    // No form is given here, unlike for Inner, and an array in place of the object is refused. The
    // name is what the error shows: "expected struct Every".
    return json::record<E>("Every", fields);
}

namespace {

using json::Json;

// The integers of fixed width sit at a limit of their type where the text is meant to probe it,
// such as 255 for `small` and -2147483648 for `offset`, so a successful read shows that the limit
// itself is accepted. The error tests start from this text and alter one place in it.
const std::string kText =
    R"({"flag":true,"small":255,"port":65535,"count":4294967295,"offset":-2147483648,)"
    R"("stamp":-9223372036854775808,"ratio":0.1,"rate":0.1,"shade":"dark","at":"2024-05-01T12:00:00.250Z",)"
    R"("size":null,"inners":[{"label":"a"}],"readings":[1.5,null],"retries":7})";

// Must stay equal in value to `kText`, since the tests convert in both directions between them.
// The time is given as milliseconds since the epoch: 1714564800 seconds is 2024-05-01T12:00:00Z,
// and the remaining 250 become ".250".
Every sample() {
    return Every{.flag = true,
                 .small = 255,
                 .port = 65535,
                 .count = 4294967295u,
                 .offset = INT32_MIN,
                 .stamp = INT64_MIN,
                 .ratio = 0.1f,
                 .rate = 0.1,
                 .shade = Shade::Dark,
                 .at = UtcTime(std::chrono::milliseconds(1714564800250)),
                 .size = std::nullopt,
                 .inners = {{"a"}},
                 .readings = {1.5f, std::nullopt},
                 .retries = 7};
}

// Written straight into text, a record gives the bytes of its document written compact.
TEST(RecordFields, TextWriterGivesTheBytesOfTheDocument) {
    EXPECT_EQ(json::compact_text(sample()), kText);
    Every odd = sample();
    odd.size = 18446744073709551615u;
    odd.ratio = std::numeric_limits<float>::quiet_NaN();
    odd.rate = -std::numeric_limits<double>::infinity();
    // The label mixes a quote, a backslash, a newline, a control character and a byte that is not
    // valid UTF-8, so both writers have to agree on escapes and on malformed text. The second
    // label is empty.
    odd.inners = {{"q\"\\\n\x01\xff"}, {""}};
    odd.readings = {std::numeric_limits<float>::infinity(), 3.4028235e38f, std::nullopt};
    // The unusual record comes first so that the plain one is written after it by the same writer,
    // which also covers the separator between two records.
    const std::vector<Every> list{odd, sample()};
    EXPECT_EQ(json::compact_text(list), json::dump_compact(json::ArrayCodec<Every>::write(list)));
    EXPECT_EQ(json::compact_text(std::vector<Every>{}), "[]");
}

// Numbers written straight into text take the document's forms: a float the double read back
// from its shortest text (its own digits, or longer where the double's digit search gives more),
// integral values with ".0", an exponent past 15 digits or below 0.0001, and null for what JSON
// cannot hold.
TEST(RecordFields, TextWriterGivesTheDocumentsNumberForms) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Some literals are rounded before the writer sees them. 16777217 is 2^24 + 1, which a float
    // cannot hold, so it becomes 16777216; 9007199254740993 is 2^53 + 1 and becomes
    // 9007199254740992 as a double. The float 99999997952 has the shortest text 1e+11, and the
    // double read from that is written as 100000000000.0.
    const struct {
        float ratio;
        double rate;
        std::string_view ratio_text;
        std::string_view rate_text;
    } cases[] = {
        {0.0f, 0.0, "0.0", "0.0"},
        {-0.0f, -0.0, "-0.0", "-0.0"},
        {0.1f, 0.1, "0.1", "0.1"},
        {-2.5f, -2.5, "-2.5", "-2.5"},
        {16777216.0f, 1048576.0, "16777216.0", "1048576.0"},
        {1e15f, 1e15, "1e+15", "1e+15"},
        {123456789e6f, 999999999999999.0, "123456790000000.0", "999999999999999.0"},
        {0.0001f, 0.0001, "0.0001", "0.0001"},
        {0.00001f, 0.00001, "1e-05", "1e-05"},
        {1.1754944e-38f, 2.2250738585072014e-308, "1.1754944e-38", "2.2250738585072014e-308"},
        {1e-45f, 5e-324, "1e-45", "5e-324"},
        {3.4028235e38f, 1.7976931348623157e308, "3.4028235e+38", "1.7976931348623157e+308"},
        {16777217.0f, 9007199254740993.0, "16777216.0", "9.007199254740992e+15"},
        {4.871e-42f, 4.871e-42, "4.8710000000000003e-42", "4.8710000000000003e-42"},
        {1.0000637f, 1.0000637, "1.0000637000000001", "1.0000637000000001"},
        {3.6893493e19f, 3.6893493e19, "3.6893492999999996e+19", "3.6893492999999996e+19"},
        {8589934592.0f, 8589934592.0, "8589934592.0", "8589934592.0"},
        {99999997952.0f, 1e11, "100000000000.0", "100000000000.0"},
        {-8388607.0f, -1e14, "-8388607.0", "-100000000000000.0"},
        {0.3f, 1e21, "0.3", "1e+21"},
        {kInf, -std::numeric_limits<double>::infinity(), "null", "null"},
        {-kInf, std::numeric_limits<double>::quiet_NaN(), "null", "null"},
        {std::numeric_limits<float>::quiet_NaN(), 1.5, "null", "1.5"},
    };
    for (const auto& c : cases) {
        Every record = sample();
        record.ratio = c.ratio;
        record.rate = c.rate;
        // The same float also goes in as an array element, because `readings` uses its own
        // nullable codec and has to give the same digits as the plain field.
        record.readings = {c.ratio};
        const std::string text = json::compact_text(record);
        // Agreement between the two writers is not enough, as both could be wrong in the same way,
        // so the next checks also look for the literal text.
        EXPECT_EQ(text, json::dump_compact(json::write_record(record))) << c.ratio_text;
        // The keys and commas around the values make the search exact: without the comma after it,
        // an expected 0.1 would also match a longer number such as 0.10000000149.
        EXPECT_NE(text.find(fmt::format(R"("ratio":{},"rate":{},)", c.ratio_text, c.rate_text)),
                  std::string::npos)
            << text;
        // For an infinite or NaN ratio this expects [null], so an element that is present but
        // cannot be written looks the same as an absent one.
        EXPECT_NE(text.find(fmt::format(R"("readings":[{}])", c.ratio_text)), std::string::npos) << text;
    }
}

TEST(RecordFields, WritesEachKindInKeyOrderAndReadsItBack) {
    EXPECT_EQ(json::dump_compact(json::write_record(sample())), kText);
    EXPECT_EQ(json::read_record<Every>(*json::parse_strict(kText)), sample());
    // The keys come from the field table, without a record. There are fourteen because `inners`
    // counts as one key; the `label` inside its elements belongs to Inner.
    const auto& keys = json::record_keys<Every>;
    EXPECT_EQ(keys.size(), 14u);
    EXPECT_EQ(keys.front(), "flag");
    EXPECT_EQ(keys.back(), "retries");
}

TEST(RecordFields, EachIntegerIsReadWithinItsOwnRange) {
    // A case gives a name, the path of the value to change in `kText`, the replacement and the
    // expected message. The integers that are out of range lie one past the limit, such as 256 for
    // u8. 1.5 for an i64 is a wrong type, not a wrong range, and 1e39 is finite as a double but
    // above the largest float, about 3.4e38.
    const test::RecordErrorCase cases[] = {
        {"u8 above", "/small", Json(256), "invalid value: integer `256`, expected u8"},
        {"u16 above", "/port", Json(65536), "invalid value: integer `65536`, expected u16"},
        {"u32 above", "/count", Json(4294967296), "invalid value: integer `4294967296`, expected u32"},
        {"i32 below", "/offset", Json(-2147483649LL), "invalid value: integer `-2147483649`, expected i32"},
        {"i64 a float", "/stamp", Json(1.5), "invalid type: floating point `1.5`, expected i64"},
        {"f32 too large", "/ratio", Json(1e39), "invalid value: 1e+39, expected f32"},
        {"enum unknown", "/shade", Json("grey"), "unknown variant `grey`, expected `light` or `dark`"},
        {"bool null", "/flag", Json(nullptr), "invalid type: null, expected a boolean"},
    };
    test::expect_record_errors(kText, cases, json::read_record<Every>);
}

TEST(RecordFields, NullAndMissingFollowEachFieldsRule) {
    // `std::nullopt` as the replacement stands for a missing key, and "ok" for a read that
    // succeeds. An optional field accepts both a missing key and null, while a field with a
    // default accepts a missing key but refuses null. The empty path replaces the whole document.
    const test::RecordErrorCase cases[] = {
        {"optional missing", "/size", std::nullopt, "ok"},
        {"optional of the wrong type", "/size", Json("x"), "invalid type: string \"x\", expected u64"},
        {"required missing", "/inners", std::nullopt, "missing field `inners`"},
        {"nested record from its array form", "/inners/0", Json::array({"b"}), "ok"},
        {"nested record wrong", "/inners/0", Json(1), "invalid type: integer `1`, expected struct Inner"},
        {"nullable element of the wrong type", "/readings/1", Json("x"),
         "invalid type: string \"x\", expected f32"},
        {"default missing", "/retries", std::nullopt, "ok"},
        {"default null", "/retries", Json(nullptr), "invalid type: null, expected u32"},
        {"record not an object", "", Json::array(), "invalid type: sequence, expected struct Every"},
    };
    test::expect_record_errors(kText, cases, json::read_record<Every>);

    Json doc = *json::parse_strict(kText);
    // The text holds 7 for this key, so reading 3 afterwards can only come from the initializer in
    // the record.
    doc.erase("retries");
    doc["size"] = 9;
    const auto read = json::read_record<Every>(doc);
    // The assertion ends the test on a failed read, before `read->` would access a value that is
    // not there.
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(read->retries, 3u) << "a missing key keeps the record's own default";
    EXPECT_EQ(read->size, 9u);
}

}  // namespace

// The other shapes: an inlined member record, a derived key, a key left out when absent, a
// fixed-size array, write-only texts and a tagged variant.

struct Place {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Place&) const = default;
};

// `place` has no key of its own: its `host` and `port` are written at the level of the other
// fields. Nothing here stores the "where" text, which is made from `place` when the record is
// written.
struct Shapes {
    std::string id;
    Place place;
    std::array<std::int32_t, 3> triple{};
    std::optional<std::string> error;
    bool operator==(const Shapes&) const = default;
};

// Receives the whole record, not one member, so the text can combine several of them: host "h" and
// port 80 give "h:80". The reader ignores the key, so a changed "where" in a document does not
// alter `place`.
std::string place_text(const Shapes& shapes) {
    return shapes.place.host + ":" + std::to_string(shapes.place.port);
}

constexpr auto record_fields(json::Of<Place>) {
    const std::tuple fields{json::required("host", &Place::host), json::required("port", &Place::port)};
    return json::record<Place>("Place", fields);
}

constexpr auto record_fields(json::Of<Shapes>) {
    using S = Shapes;
    // The order also fixes the positions in the array form: id 0, host 1, port 2, where 3, triple
    // 4, error 5. The inlined record takes two places and the derived key keeps one, although its
    // value is not read; moving or adding an entry shifts those after it.
    const std::tuple fields{
        json::required("id", &S::id),
        json::inlined(&S::place),
        json::derived("where", &place_text),
        json::required("triple", &S::triple),
        json::omitted_when_none("error", &S::error),
    };
    return json::record<S>("Shapes", fields, json::Form::object_or_array);
}

// Both members are views and own nothing, so the characters and the array they point to must
// outlive the write. The tests pass string literals and a static array for that reason.
struct Fixed {
    std::string_view name;
    std::span<const std::string_view> items;
};

constexpr auto record_fields(json::Of<Fixed>) {
    const std::tuple fields{json::required("name", &Fixed::name), json::required("items", &Fixed::items)};
    return json::record<Fixed>("Fixed", fields);
}

// The order has to match the alternatives of `Pet` as well as the names below: Cat is 0 in the
// enum, in the variant and in `names`, and Dog is 1 in all three. Swapping one alone would pair a
// tag with the wrong alternative.
enum class PetKind : std::uint8_t { Cat, Dog };

struct Cat {
    std::string name;
    bool operator==(const Cat&) const = default;
};
struct Dog {
    std::uint32_t age = 0;
    std::optional<std::string> owner;
    bool operator==(const Dog&) const = default;
};
using Pet = std::variant<Cat, Dog>;

}  // namespace veltra::json_test_records

namespace veltra::json {
template <>
struct EnumNames<json_test_records::PetKind> {
    static constexpr std::array<std::string_view, 2> names{"cat", "dog"};
};
}  // namespace veltra::json

namespace veltra::json_test_records {

constexpr auto record_fields(json::Of<Cat>) {
    return json::record<Cat>("Cat", std::tuple{json::required("name", &Cat::name)});
}
constexpr auto record_fields(json::Of<Dog>) {
    const std::tuple fields{json::required("age", &Dog::age), json::optional("owner", &Dog::owner)};
    return json::record<Dog>("Dog", fields);
}
// The tag key "kind" is not a member of Cat or Dog; it follows from which alternative the variant
// holds. "Pet" is the name shown when the value is not an object.
constexpr auto record_fields(json::Of<Pet>) {
    return json::tagged<PetKind, Pet>("Pet", "kind");
}

// A default Home is written as {"pet":null,"others":[]}: the absent pet keeps its key, unlike the
// omitted `error` of Shapes, and the empty list stays a list.
struct Home {
    std::optional<Pet> pet;
    std::vector<Pet> others;
    bool operator==(const Home&) const = default;
};

constexpr auto record_fields(json::Of<Home>) {
    const std::tuple fields{json::optional("pet", &Home::pet), json::required("others", &Home::others)};
    return json::record<Home>("Home", fields);
}

// A record whose leading fields may come from a text made of them once.
struct Listed {
    std::string name;
    int count = 0;
    bool ok = false;
    // The defaulted equality below includes this member, so it is up to the member's own type to
    // compare equal whatever text it holds.
    json::FixedFieldsText fixed_fields_text;
    // Has to name a key of the field table. The fields before it go into the made text, here
    // `name` and `count`, and those from it onwards are written from the record each time, so a
    // field that changes later must not be placed ahead of it.
    static constexpr std::string_view kFirstChangingField = "ok";
    bool operator==(const Listed&) const = default;
};

constexpr auto record_fields(json::Of<Listed>) {
    const std::tuple fields{json::required("name", &Listed::name), json::required("count", &Listed::count),
                            json::required("ok", &Listed::ok)};
    return json::record<Listed>("Listed", fields);
}

namespace {

using json::Json;

const std::string kShapesText =
    R"({"id":"a","host":"h","port":80,"where":"h:80","triple":[1,-2,3],"error":"failed"})";

Shapes shapes_sample() {
    return Shapes{.id = "a", .place = {"h", 80}, .triple = {1, -2, 3}, .error = "failed"};
}

TEST(RecordFieldsShapes, InlinedDerivedAndOmittedKeysAreWrittenInKeyOrder) {
    EXPECT_EQ(json::dump_compact(json::write_record(shapes_sample())), kShapesText);
    Shapes no_error = shapes_sample();
    no_error.error.reset();
    EXPECT_EQ(json::dump_compact(json::write_record(no_error)),
              R"({"id":"a","host":"h","port":80,"where":"h:80","triple":[1,-2,3]})")
        << "an absent value leaves its key out";
    const auto& keys = json::record_keys<Shapes>;
    // The list holds "where" and "error" too, since it describes the table and not one record: a
    // key can be listed here and still be left out of a written text.
    EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()),
              (std::vector<std::string_view>{"id", "host", "port", "where", "triple", "error"}));

    EXPECT_EQ(json::read_record<Shapes>(*json::parse_strict(kShapesText)), shapes_sample());
    // The fourth element stands in the place of the derived key and can hold anything, here
    // "ignored". The final null fills the place of `error` and reads as absent.
    const auto from_array =
        json::read_record<Shapes>(*json::parse_strict(R"(["a","h",80,"ignored",[1,-2,3],null])"));
    ASSERT_TRUE(from_array) << from_array.error().detail();
    EXPECT_EQ(from_array->place, (Place{"h", 80})) << "the inlined keys take their places in the array form";
    EXPECT_EQ(from_array->error, std::nullopt);
}

TEST(RecordFieldsShapes, TheTextWriterGivesTheDocumentsBytesForEveryShape) {
    Shapes no_error = shapes_sample();
    no_error.error.reset();
    static constexpr std::array<std::string_view, 2> items{"x", "y"};
    // Covers both alternatives, a variant inside an optional and inside a list, and a Dog with and
    // without an owner.
    const Home home{.pet = Pet{Dog{3, std::nullopt}}, .others = {Cat{"Tom"}, Dog{1, "me"}}};
    EXPECT_EQ(json::compact_text(shapes_sample()), kShapesText);
    EXPECT_EQ(json::compact_text(no_error), json::dump_compact(json::write_record(no_error)));
    EXPECT_EQ(json::compact_text(Fixed{"n", items}),
              json::dump_compact(json::write_record(Fixed{"n", items})));
    EXPECT_EQ(json::compact_text(home), json::dump_compact(json::write_record(home)));
    EXPECT_EQ(json::compact_text(Home{}), R"({"pet":null,"others":[]})");
}

TEST(RecordFieldsShapes, ReaderFollowsEachShapesRule) {
    // Null is accepted for `error` even though the writer leaves the key out instead. In the fixed
    // array, elements are checked before the length: [1,"x"] is also too short, yet the message is
    // about "x", while [1,2] gets as far as the length error.
    const test::RecordErrorCase cases[] = {
        {"inlined key missing", "/port", std::nullopt, "missing field `port`"},
        {"inlined key mistyped", "/host", Json(1), "invalid type: integer `1`, expected a string"},
        {"derived key is not read", "/where", Json(7), "ok"},
        {"derived key missing", "/where", std::nullopt, "ok"},
        {"omitted key missing", "/error", std::nullopt, "ok"},
        {"omitted key null", "/error", Json(nullptr), "ok"},
        {"omitted key mistyped", "/error", Json(1), "invalid type: integer `1`, expected a string"},
        {"fixed array short", "/triple", Json::array({1, 2}),
         "invalid length 2, expected an array of exactly three numbers"},
        {"fixed array long", "/triple", Json::array({1, 2, 3, 4}),
         "invalid length 4, expected an array of exactly three numbers"},
        {"fixed array element first", "/triple", Json::array({1, "x"}),
         "invalid type: string \"x\", expected i32"},
    };
    test::expect_record_errors(kShapesText, cases, json::read_record<Shapes>);
}

TEST(RecordFieldsShapes, FixedTextsAreWritten) {
    static constexpr std::array<std::string_view, 2> items{"x", "y"};
    // Compared with a literal text, since the previous test shows only that the two writers agree
    // on this record.
    EXPECT_EQ(json::dump_compact(json::write_record(Fixed{"n", items})), R"({"name":"n","items":["x","y"]})");
}

// The reply layout takes the made text as it stands; the store layout, whose indents it does
// not have, and a record without one write the fields.
TEST(RecordFieldsShapes, AMadeTextOfTheLeadingFieldsIsWrittenInTheReplyLayoutOnly) {
    // The quote in the name shows that the made text is already escaped. It has no braces and no
    // trailing comma, so the writer adds those around it.
    const Listed plain{.name = "a\"b", .count = 2, .ok = true};
    const std::string made = json::fixed_fields_text(plain);
    EXPECT_EQ(made, R"("name":"a\"b","count":2)");
    EXPECT_EQ(json::compact_text(plain), R"({"name":"a\"b","count":2,"ok":true})");

    // A made text that is not what the fields say shows which one was written.
    const std::string stale = R"("name":"made","count":9)";
    Listed with_text = plain;
    with_text.fixed_fields_text = {stale};
    EXPECT_EQ(with_text, plain) << "the made text never decides equality";
    EXPECT_EQ(json::compact_text(with_text), R"({"name":"made","count":9,"ok":true})");
    // The choice is made for each record: in one list the first is written from its made text and
    // the second from its fields.
    EXPECT_EQ(json::compact_text(std::vector{with_text, plain}),
              R"([{"name":"made","count":9,"ok":true},{"name":"a\"b","count":2,"ok":true}])");
    std::string pretty;
    // A writer built from the string alone uses the indented layout, so the codec is called
    // directly here instead of through `compact_text`. The expected text comes from `plain`, which
    // shows that the stale text was passed over.
    json::TextWriter writer(pretty);
    json::TextCodec<json::RecordCodec<Listed>>::write(writer, with_text);
    EXPECT_EQ(pretty, json::dump_pretty(json::write_record(plain)));
}

// The last dog has "age" ahead of "kind" on purpose, to show that the tag is found wherever it
// stands. Writing the record puts the tag first, so the written text is not equal to this one and
// the test spells it out separately.
const std::string kHomeText =
    R"({"pet":{"kind":"dog","age":3,"owner":null},"others":[{"kind":"cat","name":"Tom"},{"age":1,"kind":"dog","owner":"me"}]})";

TEST(RecordFieldsShapes, TaggedVariantWritesItsTagFirstAndReadsItAnywhere) {
    const Home home{.pet = Pet{Dog{3, std::nullopt}}, .others = {Cat{"Tom"}, Dog{1, "me"}}};
    const auto read = json::read_record<Home>(*json::parse_strict(kHomeText));
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(*read, home);
    EXPECT_EQ(json::dump_compact(json::write_record(home)),
              R"({"pet":{"kind":"dog","age":3,"owner":null},"others":[{"kind":"cat","name":"Tom"},)"
              R"({"kind":"dog","age":1,"owner":"me"}]})");
    EXPECT_EQ(json::dump_compact(json::write_record(Home{})), R"({"pet":null,"others":[]})");

    // Changing the tag of the first entry to "dog" leaves {"kind":"dog","name":"Tom"}, which is
    // then read by Dog's table and fails on the missing `age`. A bad tag inside the optional `pet`
    // is an error and does not turn into an absent pet.
    const test::RecordErrorCase cases[] = {
        {"tag missing", "/pet/kind", std::nullopt, "missing field `kind`"},
        {"tag unknown", "/pet/kind", Json("cow"), "unknown variant `cow`, expected `cat` or `dog`"},
        {"alternative's field missing", "/others/0/name", std::nullopt, "missing field `name`"},
        {"another alternative's fields", "/others/0/kind", Json("dog"), "missing field `age`"},
        {"not an object", "/others/1", Json(1), "invalid type: integer `1`, expected struct Pet"},
    };
    test::expect_record_errors(kHomeText, cases, json::read_record<Home>);
}

}  // namespace
}  // namespace veltra::json_test_records
