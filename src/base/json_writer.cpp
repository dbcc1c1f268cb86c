#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace veltra::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// An integral double below 10^15 in the library's form ("-0.0", "1048576.0") without its digit
// search; the rest through it.
char* write_double(char* out, char* last, double number) {
    constexpr double kPlainLimit = 1e15;
    if (number > -kPlainLimit && number < kPlainLimit && number == std::trunc(number)) {
        if (std::signbit(number))
            *out++ = '-';
        out = std::to_chars(out, last, static_cast<std::int64_t>(std::fabs(number))).ptr;
        std::memcpy(out, ".0", 2);
        return out + 2;
    }
    return nlohmann::detail::to_chars(out, last, number);
}

// A finite float as a document holds it: its shortest text read back as a double, in that
// double's form (which is not always the float's own digits: 1.0000637f is 1.0000637000000001).
// An integral float below 2^24 is that integer exactly, so it skips the round trip.
char* write_float(char* out, char* last, float number) {
    constexpr float kExactIntegers = 16777216.0f;
    if (number > -kExactIntegers && number < kExactIntegers && number == std::trunc(number))
        return write_double(out, last, number);
    return write_double(out, last, widened_f32(number));
}

// Whether a byte is one that quoting escapes (a control byte, a quote, a backslash) or must
// check (the start of a multi-byte sequence, or a stray byte).
constexpr bool needs_care(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

// The same for any of the 8 bytes of `word`. Such a byte borrows in its subtraction below, or
// has its top bit set already, so its top bit ends up set whatever the bytes beside it do;
// a word of other bytes never borrows and never sets one.
constexpr bool word_needs_care(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTopBits = 0x8080808080808080;
    const std::uint64_t marked =
        (word - 0x20 * kOnes) | ((word ^ ('"' * kOnes)) - kOnes) | ((word ^ ('\\' * kOnes)) - kOnes) | word;
    return (marked & kTopBits) != 0;
}

// The first byte from `i` on that needs care, or `size`: 8 bytes at a time past plain runs.
std::size_t next_byte_needing_care(const char* data, std::size_t size, std::size_t i) {
    for (std::uint64_t word; i + sizeof word <= size; i += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        if (word_needs_care(word))
            break;
    }
    while (i < size && !needs_care(static_cast<unsigned char>(data[i])))
        ++i;
    return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0;  // first byte not yet copied
    for (std::size_t i = next_byte_needing_care(text.data(), text.size(), 0); i < text.size();
         i = next_byte_needing_care(text.data(), text.size(), i)) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = well_formed_utf8_length(text.substr(i));
            if (length == 0) {
                // Broken UTF-8 is rare; the library's own replacement rules decide those bytes.
                out.resize(start);
                out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escaped, sizeof escaped);
                break;
            }
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

PrettyListPieces::PrettyListPieces(std::size_t elements) {
    m_pieces.reserve(2 * elements + 2);
    m_pieces.emplace_back("[");
}

void PrettyListPieces::add(std::string_view element) {
    m_pieces.emplace_back(m_pieces.size() == 1 ? std::string_view("\n  ") : std::string_view(",\n  "));
    m_pieces.push_back(element);
}

std::span<const std::string_view> PrettyListPieces::finish() {
    m_pieces.emplace_back(m_pieces.size() == 1 ? std::string_view("]") : std::string_view("\n]"));
    return m_pieces;
}

TextWriter::TextWriter(std::string& out, Layout layout, std::size_t depth)
    : m_out(out), m_layout(layout), m_base_depth(depth) {}

void TextWriter::indent(std::size_t depth) {
    m_out.append(2 * depth, ' ');
}

void TextWriter::separate() {
    if (m_depth == 0)
        return;
    if (m_has_item)
        m_out += ',';
    m_has_item = true;
    if (m_layout == Layout::Pretty) {
        m_out += '\n';
        indent(m_base_depth + m_depth);
    }
}

void TextWriter::open(char bracket) {
    before_value();
    m_out += bracket;
    if (m_depth > 0)
        m_outer_has_items.push_back(m_has_item);
    ++m_depth;
    m_has_item = false;
}

void TextWriter::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    separate();
}

void TextWriter::after_key() {
    if (m_layout == Layout::Pretty)
        m_out += ": ";
    else
        m_out += ':';
    m_after_key = true;
}

void TextWriter::key(std::string_view name) {
    separate();
    append_quoted(m_out, name);
    after_key();
}

void TextWriter::quoted_key(std::string_view quoted) {
    separate();
    m_out += quoted;
    after_key();
}

void TextWriter::begin_object() {
    open('{');
}

void TextWriter::begin_array() {
    open('[');
}

void TextWriter::close(char bracket) {
    const bool had_items = m_has_item;
    --m_depth;
    if (m_depth > 0) {
        m_has_item = m_outer_has_items.back();
        m_outer_has_items.pop_back();
    }
    if (had_items && m_layout == Layout::Pretty) {
        m_out += '\n';
        indent(m_base_depth + m_depth);
    }
    m_out += bracket;
}

void TextWriter::end_object() {
    close('}');
}

void TextWriter::end_array() {
    close(']');
}

void TextWriter::null() {
    before_value();
    m_out += "null";
}

void TextWriter::value(bool b) {
    before_value();
    m_out += b ? "true" : "false";
}

void TextWriter::value(std::string_view text) {
    before_value();
    append_quoted(m_out, text);
}

void TextWriter::value(double number) {
    before_value();
    if (!std::isfinite(number)) {
        m_out += "null";
        return;
    }
    // The library's own shortest round-trip form, so a stored number reads the same either way.
    char buffer[64];
    char* end = write_double(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void TextWriter::float_value(float number) {
    before_value();
    if (!std::isfinite(number)) {
        m_out += "null";
        return;
    }
    char buffer[64];
    char* end = write_float(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void TextWriter::signed_value(std::int64_t number) {
    before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void TextWriter::unsigned_value(std::uint64_t number) {
    before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void TextWriter::raw(std::string_view text) {
    before_value();
    m_out += text;
}

void TextWriter::raw_fields(std::string_view text) {
    if (text.empty())
        return;
    separate();
    m_out += text;
}

void TextWriter::value(const Json& document) {
    switch (document.type()) {
        case Json::value_t::object:
            begin_object();
            for (const auto& [name, member] : document.get_ref<const Json::object_t&>()) {
                key(name);
                value(member);
            }
            end_object();
            return;
        case Json::value_t::array:
            begin_array();
            for (const auto& element : document)
                value(element);
            end_array();
            return;
        case Json::value_t::string:
            value(std::string_view(document.get_ref<const std::string&>()));
            return;
        case Json::value_t::boolean:
            value(document.get<bool>());
            return;
        case Json::value_t::number_integer:
            signed_value(document.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            unsigned_value(document.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            value(document.get<double>());
            return;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            // Never built by this program; the library knows their forms.
            before_value();
            m_out += document.dump(m_layout == Layout::Pretty ? 2 : -1, ' ', false,
                                   Json::error_handler_t::replace);
            return;
        case Json::value_t::null:
            null();
            return;
    }
}

}  // namespace veltra::json
