/*
 * Reads, repairs, measures and converts UTF-8, with read_utf8_step as the one decoder under every
 * function that reads it. The callers differ in what they do with a broken sequence: decode_utf8
 * gives up, utf8_to_utf16 replaces the whole step, and the character functions and
 * replace_invalid_utf8 move on by a single byte. Each loop advances by at least one byte, so it
 * ends on any input.
 */
#include "base/utf8.h"

#include <utility>

namespace veltra {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of reading UTF-8: the code point at the start of `text` (which is not empty) and
// the bytes it takes. A broken sequence has no code point; its length is that of its longest
// well-formed start, at least one byte, so the byte that broke it begins the next step.
struct Utf8Step {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

Utf8Step read_utf8_step(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass as
    // ASCII.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t more = 0;
    char32_t cp = 0;
    // The range of the first continuation byte rules out overlong forms, surrogates and
    // values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        // ED A0 80 would otherwise decode to the surrogate U+D800.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A stray continuation byte, or a lead that no well-formed sequence has.
        return {std::nullopt, 1};
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. On E2 82 41 the loop
    // stops at k = 2, so the broken step is two bytes long and 0x41 is read next.
    for (std::size_t k = 1; k <= more; ++k) {
        if (k >= text.size() || byte(k) < low || byte(k) > high)
            return {std::nullopt, k};
        // The narrowed range applies to the first continuation byte alone.
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    return {cp, more + 1};
}

// A broken sequence counts its first byte alone, as a character that is no white space.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t at) {
    const Utf8Step step = read_utf8_step(text.substr(at));
    if (step.code_point)
        return {*step.code_point, step.length};
    return {kReplacement, 1};
}

// U+200B and U+FEFF are not listed, so trimming keeps them.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

}  // namespace

// The code point is not checked here, so callers must not pass a surrogate or a value past
// U+10FFFF. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t well_formed_utf8_length(std::string_view text) {
    const Utf8Step step = read_utf8_step(text);
    // A well-formed sequence takes 1 to 4 bytes, so 0 is unambiguous.
    return step.code_point ? step.length : 0;
}

// Empty text yields an empty string, not nullopt.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const Utf8Step step = read_utf8_step(text);
        if (!step.code_point)
            return std::nullopt;
        out += *step.code_point;
        text.remove_prefix(step.length);
    }
    return out;
}

void repair_utf8(std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const Utf8Step step = read_utf8_step(rest);
        if (!step.code_point) {
            // `rest` still points into the old contents, so it must not be used after this
            // assignment; hence the immediate return.
            text = replace_invalid_utf8(text);
            return;
        }
        rest.remove_prefix(step.length);
    }
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = read_utf8_step(text);
        if (!step.code_point) {
            out += "\xEF\xBF\xBD";
            // One byte, not step.length: E2 82 before "A" becomes two U+FFFD here but one in
            // utf8_to_utf16.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, step.length));
            text.remove_prefix(step.length);
        }
    }
    return out;
}

// The cut falls between characters, never inside a well-formed one; a `count` beyond the end
// returns the whole text.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        at += character_at(text, at).second;
    return std::string(text.substr(0, at));
}

std::size_t character_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n)
        at += character_at(text, at).second;
    return n;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = character_at(text, begin);
        if (!is_unicode_space(c))
            break;
        begin += length;
    }
    // Scanned forwards, since characters vary in length. For " a b " begin is 1 and end moves to
    // 2, then 4, keeping the inner space. Text of white space alone leaves end at begin, so the
    // result is empty.
    std::size_t end = begin;  // just past the last character that is not white space
    for (std::size_t at = begin; at < text.size();) {
        auto [c, length] = character_at(text, at);
        at += length;
        if (!is_unicode_space(c))
            end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // An upper bound: no step yields more units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = read_utf8_step(text);
        append_utf16(out, step.code_point.value_or(kReplacement));
        text.remove_prefix(step.length);
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra increment then skips
            // the low half.
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Consumes just this unit, so whatever follows an unpaired high surrogate is still
            // read on its own.
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace veltra
