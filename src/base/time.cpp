/*
 * Turns UTC instants into text and parses them back. The writers split an instant into a calendar
 * day and a time of day and print the fields; the parser checks fields by position, applies the
 * offset and rebuilds the instant. No state is kept between calls, and malformed text comes back
 * as an error that quotes it.
 */
#include "base/time.h"

#include <charconv>

#include <fmt/format.h>

namespace veltra {

using namespace std::chrono;

UtcTime utc_now() {
    // Stored times carry the Windows clock's 100 ns resolution on every build.
    auto now = time_point_cast<nanoseconds>(system_clock::now());
    auto ns = now.time_since_epoch().count();
    // The remainder below 100 ns is cut off, so a count ending in 1'234 ends in 1'200.
    return UtcTime(nanoseconds(ns - ns % 100));
}

namespace {

// `value` in `width` digits, leading zeros included.
char* put_digits(char* out, std::uint64_t value, int width) {
    // Filled from the right, so 7 in width 2 gives "07"; a value too wide for `width` would lose
    // its leading digits.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

// Writes no terminating zero: the returned end is the sole mark of the length. The longest form
// takes 30 characters.
char* write_rfc3339(char* out, UtcTime t) {
    // floor, not truncation: 1 ns before the epoch belongs to the previous day at
    // 23:59:59.999999999, which keeps the time of day from going negative.
    auto day = floor<days>(t);
    year_month_day ymd(day);
    hh_mm_ss<nanoseconds> hms(t - day);
    // A time in nanoseconds spans the years 1677-2262: always four digits.
    out = put_digits(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(ymd.month()), 2);
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(ymd.day()), 2);
    *out++ = 'T';
    out = put_digits(out, static_cast<std::uint64_t>(hms.hours().count()), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<std::uint64_t>(hms.minutes().count()), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<std::uint64_t>(hms.seconds().count()), 2);
    const auto ns = static_cast<std::uint64_t>(hms.subseconds().count());
    if (ns != 0) {
        *out++ = '.';
        // The shortest lossless width wins: 500'000'000 ns gives ".500", 120'000 gives ".000120"
        // and 1'234'500 gives ".001234500".
        if (ns % 1'000'000 == 0)
            out = put_digits(out, ns / 1'000'000, 3);
        else if (ns % 1'000 == 0)
            out = put_digits(out, ns / 1'000, 6);
        else
            out = put_digits(out, ns, 9);
    }
    *out++ = 'Z';
    return out;
}

std::string format_rfc3339(UtcTime t) {
    char text[kRfc3339Capacity];
    return std::string(text, write_rfc3339(text, t));
}

namespace {

// Checks its own bounds, so callers may probe past the end; `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

AppError bad_time(std::string_view text) {
    return AppError::data_format(fmt::format("invalid date-time `{}`, expected RFC 3339", text));
}

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The size test must come before the separators are indexed directly, the furthest being
    // s[16].
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return fail(bad_time(s));
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (60) is folded onto the next second, as most readers do.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60)
        return fail(bad_time(s));

    std::size_t pos = 19;
    std::int64_t frac_ns = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The first digit is worth 100 ms: ".25" adds 200'000'000 and 50'000'000. After nine
        // digits the scale is 0, so further digits are accepted but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac_ns += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return fail(bad_time(s));
    }
    // A time without "Z" or an offset is refused, since its instant would be ambiguous.
    if (pos >= s.size())
        return fail(bad_time(s));
    minutes offset{0};
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return fail(bad_time(s));
        // Kept positive for "+" and subtracted below: 12:00+02:00 becomes 10:00 UTC.
        offset = hours(oh) + minutes(om);
        if (s[pos] == '-')
            offset = -offset;
        pos += 6;
    } else {
        return fail(bad_time(s));
    }
    if (pos != s.size())
        return fail(bad_time(s));

    // Whole seconds first: a nanosecond count only reaches from 1677 to 2262, and a date
    // outside that span would overflow it.
    const sys_seconds whole = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - offset;
    // The last whole second is excluded as well, because adding a fraction to it could pass the
    // maximum.
    if (whole < ceil<seconds>(UtcTime::min()) || whole >= floor<seconds>(UtcTime::max()))
        return fail(bad_time(s));
    return UtcTime(whole) + nanoseconds(frac_ns);
}

// The fraction is dropped, so two instants within one second share a stamp; 2024-03-05 07:08:09
// gives "20240305070809".
std::string format_compact_stamp(UtcTime t) {
    auto day = floor<days>(t);
    year_month_day ymd(day);
    hh_mm_ss<nanoseconds> hms(t - day);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

namespace json {
Result<UtcTime> read_time(const Json& value) {
    // Tested first because get_ref throws on a value of another type.
    if (!value.is_string())
        return fail(invalid_type(value, "an RFC 3339 date-time"));
    return parse_rfc3339(value.get_ref<const std::string&>());
}
}  // namespace json

}  // namespace veltra
