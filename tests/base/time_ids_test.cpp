/*
 * Checks the text forms of UTC times, UUIDs and unpadded base64url against literal values. The
 * time tests build their expected instants from calendar parts with a local helper, so the
 * formatter and the parser are each measured against something neither of them produced. Generated
 * UUIDs have no fixed expected text, so they are checked by shape and for duplicates, and the
 * shape check has its own table of accepted and refused texts.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/ids.h"
#include "base/time.h"

namespace veltra {
namespace {

using namespace std::chrono;

// Adds the parts to midnight of the day without checking their ranges, so an hour of 24 would
// simply give the next day. `ns` is the whole fraction of the second in nanoseconds: 500'000'000
// is half a second.
UtcTime at(int y, unsigned m, unsigned d, int h, int mi, int s, long ns = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(Rfc3339Test, FractionDigitsFollowThePrecisionOfTheTime) {
    struct Case {
        long ns;
        const char* text;
    };
    // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 123'456'700
    // would need seven digits and therefore gets nine.
    const Case cases[] = {
        {0, "2026-12-31T09:05:07Z"},
        {120'000'000, "2026-12-31T09:05:07.120Z"},
        {123'456'000, "2026-12-31T09:05:07.123456Z"},
        {123'456'700, "2026-12-31T09:05:07.123456700Z"},
        {1, "2026-12-31T09:05:07.000000001Z"},
    };
    for (const auto& c : cases) {
        UtcTime t = at(2026, 12, 31, 9, 5, 7, c.ns);
        EXPECT_EQ(format_rfc3339(t), c.text);
        EXPECT_EQ(*parse_rfc3339(c.text), t);
    }
}

// Each field keeps its width across the whole range of a time (1677-2262), before the epoch too.
TEST(Rfc3339Test, EveryFieldKeepsItsWidth) {
    // The 1969 case is 500 ms before the epoch, a negative count, and still has to give second 59
    // with a positive .500. The last case is the largest count of nanoseconds a signed 64-bit
    // integer holds.
    const struct {
        UtcTime t;
        const char* text;
    } cases[] = {
        {at(1678, 1, 2, 3, 4, 5, 6'000'000), "1678-01-02T03:04:05.006Z"},
        {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z"},
        {at(1970, 1, 1, 0, 0, 0, 10'000), "1970-01-01T00:00:00.000010Z"},
        {at(2262, 4, 11, 23, 47, 16, 854'775'807), "2262-04-11T23:47:16.854775807Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339(c.t), c.text);
}

TEST(Rfc3339Test, OffsetsAreConvertedToUtc) {
    struct Case {
        const char* text;
        UtcTime utc;
    };
    // The offset is subtracted to reach UTC, so -05:30 moves 12:00 forward to 17:30, and +03:00
    // moves 01:00 on 1 January back into the previous year. A single fraction digit counts as
    // tenths: ".5" is 500'000'000 ns.
    const Case cases[] = {
        {"2026-06-01T12:00:00+02:00", at(2026, 6, 1, 10, 0, 0)},
        {"2026-06-01T12:00:00-05:30", at(2026, 6, 1, 17, 30, 0)},
        {"2026-01-01T01:00:00.5+03:00", at(2025, 12, 31, 22, 0, 0, 500'000'000)},
        {"2026-06-01t12:00:00z", at(2026, 6, 1, 12, 0, 0)},
        {"2024-02-29T23:59:59.123456789Z", at(2024, 2, 29, 23, 59, 59, 123'456'789)},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(*t, c.utc) << c.text;
    }
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("2026-06-01T12:00:00+02:00")), "2026-06-01T10:00:00Z");
}

TEST(Rfc3339Test, MalformedTextsAreRefused) {
    for (const char* text : {"", "2026-06-01", "2026-06-01T12:00:00", "2026-02-30T00:00:00Z",
                             "2026-06-01T24:00:00Z", "2026-06-01T12:00:00.Z", "2026-06-01T12:00:00+0200",
                             "2026-06-01T12:00:00Zjunk", "20x6-06-01T12:00:00Z"}) {
        auto t = parse_rfc3339(text);
        EXPECT_FALSE(t) << text;
        // `EXPECT_FALSE` lets the test go on after a failure, so this condition keeps `error()`
        // from being called on a result that holds a time.
        if (!t) {
            EXPECT_EQ(t.error().kind(), ErrorKind::DataFormat);
        }
    }
}

TEST(Rfc3339Test, ClockTicksInWholeHundredNanoseconds) {
    auto ns = utc_now().time_since_epoch().count();
    EXPECT_EQ(ns % 100, 0);
    EXPECT_EQ(format_compact_stamp(at(2026, 3, 4, 5, 6, 7, 999)), "20260304050607");
}

TEST(IdsTest, UuidsAreLowerCaseVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(is_guid_text(id));
        // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the version,
        // and index 19 the first of the fourth, whose top two bits are 10 and so allow 8, 9, a or
        // b. The size assertion above keeps both indexes in range.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated id would leave fewer than 1000 entries.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(IdsTest, GuidTextCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"381b4222-f694-41f0-9685-ff5bb260df2e", true},
        {"381B4222-F694-41F0-9685-FF5BB260DF2E", true},
        {"381b4222-F694-41f0-9685-ff5BB260df2e", true},
        {"{381b4222-f694-41f0-9685-ff5bb260df2e}", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2ee", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2e-1234", false},
        {"381b4222--41f0-9685-ff5bb260df2e", false},
        {"-381b4222-f694-41f0-9685-ff5bb260df2e", false},
        {"381b4222-f694-41f0-9685-ff5bb260df2g", false},
        {" 381b4222-f694-41f0-9685-ff5bb260df2e", false},
        {"", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(is_guid_text(text), expected) << text;
}

TEST(IdsTest, Base64UrlRoundTripsWithoutPadding) {
    // The last bytes split into the six-bit values 62, 63, 62, 63, which are the two characters
    // where this alphabet differs from standard base64.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xfb\xff\xbf", 3), "-_-_"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64url_encode(plain), encoded);
        EXPECT_EQ(*base64url_decode(encoded), plain);
    }
    // "Z" carries six bits, too few for a byte. "Zh" would decode to "f" like "Zg", but its unused
    // low bits are not zero, so one plain text has a single accepted encoding.
    for (const char* bad : {"Zg==", "Z", "Zm+v", "Zm/v", "Zh"})
        EXPECT_FALSE(base64url_decode(bad)) << bad;
}

}  // namespace
}  // namespace veltra
