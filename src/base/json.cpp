#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"

namespace veltra::json {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string strip_exception_tag(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        auto end = what.find("] ");
        if (end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::string:
            return fmt::format("string {}", v.dump());
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        default:
            return "value";
    }
}

template <class T>
Result<T> read_unsigned(const Json& value, std::string_view name) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return fail(
                AppError::data_format(fmt::format("invalid value: integer `{}`, expected {}", n, name)));
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        // Parsed numbers are unsigned when not negative; values built in code may be signed.
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return fail(AppError::data_format(
            fmt::format("invalid value: integer `{}`, expected {}", value.dump(), name)));
    }
    return fail(invalid_type(value, name));
}

template <class T>
Result<T> read_signed(const Json& value, std::string_view name) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                : value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                      value.get<std::int64_t>() <= std::numeric_limits<T>::max();
        if (!fits)
            return fail(AppError::data_format(
                fmt::format("invalid value: integer `{}`, expected {}", value.dump(), name)));
        return static_cast<T>(value.get<std::int64_t>());
    }
    return fail(invalid_type(value, name));
}

}  // namespace

namespace {

// Builds the document while it is read, refusing a key given twice in one object. (The
// library's callback parser rescans each parent after every value, which is quadratic on
// long store lists; its own DOM builder has no duplicate check.)
class StrictDomBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (too_deep())
            return false;
        std::string pointer = child_pointer();
        Json* object = open(Json::object());
        m_stack.push_back({object, {}, std::move(pointer)});
        return true;
    }
    bool key(string_t& k) {
        auto& frame = m_stack.back();
        if (!frame.keys.insert(k).second) {
            if (!m_duplicates) {
                m_error = fmt::format("duplicate field `{}`", k);
                return false;
            }
            m_duplicates->push_back(frame.pointer + "/" + pointer_token(k));
        }
        m_key = std::move(k);
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (too_deep())
            return false;
        std::string pointer = child_pointer();
        Json* array = open(Json::array());
        m_stack.push_back({array, {}, std::move(pointer)});
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        m_error = strip_exception_tag(e.what());
        return false;
    }

    Json& root() { return m_root; }
    const std::string& error() const { return m_error; }
    // Duplicate keys are then noted here (the last value kept) instead of refused.
    void note_duplicates_in(std::vector<std::string>& duplicates) { m_duplicates = &duplicates; }

  private:
    struct Frame {
        Json* value;
        std::unordered_set<std::string> keys;
        // JSON pointer of the value; kept only while duplicates are noted.
        std::string pointer;
    };

    bool too_deep() {
        if (m_stack.size() < kMaxNestingDepth)
            return false;
        m_error = fmt::format("nested deeper than {} levels", kMaxNestingDepth);
        return true;
    }

    static std::string pointer_token(std::string_view key) {
        std::string out;
        for (char c : key) {
            if (c == '~')
                out += "~0";
            else if (c == '/')
                out += "~1";
            else
                out += c;
        }
        return out;
    }

    std::string child_pointer() const {
        if (!m_duplicates || m_stack.empty())
            return {};
        const Frame& parent = m_stack.back();
        return parent.pointer + "/" +
               (parent.value->is_array() ? std::to_string(parent.value->size()) : pointer_token(m_key));
    }

    // Places a value where the document stands now and returns where it went.
    Json* open(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[std::move(m_key)] = std::move(value));
    }
    bool put(Json value) {
        open(std::move(value));
        return true;
    }

    Json m_root;
    std::vector<Frame> m_stack;
    std::string m_key;
    std::string m_error;
    std::vector<std::string>* m_duplicates = nullptr;
};

// A strict reader of well-formed documents into the same values the library's parser gives,
// several times faster on the stores' long lists: no callback per value and no key set per
// object. It only says whether it succeeded; on any failure the library's parser reads the
// text again, so refusals keep their texts and whatever this reader does not take (a byte
// order mark, an underflowing number) is still read as before.
class FastReader {
  public:
    explicit FastReader(std::string_view text)
        : m_at(text.data()), m_end(text.data() + text.size()), m_members(kMaxNestingDepth) {}

    bool document(Json& out) {
        skip_space();
        if (!value(out, 0))
            return false;
        skip_space();
        return m_at == m_end;
    }

    // A top-level array, element by element; false for anything else.
    bool elements(const std::function<void(std::size_t, Json&&)>& each) {
        skip_space();
        if (m_at == m_end || *m_at != '[')
            return false;
        ++m_at;
        skip_space();
        if (m_at != m_end && *m_at == ']') {
            ++m_at;
        } else {
            for (std::size_t index = 0;; ++index) {
                skip_space();
                Json element;
                if (!value(element, 1))
                    return false;
                each(index, std::move(element));
                const Next next = after_item(']');
                if (next == Next::Failed)
                    return false;
                if (next == Next::Closed)
                    break;
            }
        }
        skip_space();
        return m_at == m_end;
    }

    // Elements and the commas between them up to the end of the text, as inside a top-level
    // array.
    bool run(const std::function<void(Json&&)>& each) {
        for (;;) {
            skip_space();
            Json element;
            if (!value(element, 1))
                return false;
            each(std::move(element));
            skip_space();
            if (m_at == m_end)
                return true;
            if (*m_at != ',')
                return false;
            ++m_at;
        }
    }

  private:
    void skip_space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // `depth` counts the containers around the value.
    bool value(Json& out, std::size_t depth) {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text))
                    return false;
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                return number(out);
        }
    }

    bool object(Json& out, std::size_t depth) {
        if (depth >= kMaxNestingDepth)
            return false;
        ++m_at;
        // Collected first, in a list kept per depth so that its room is reused by the next
        // object there.
        auto& members = m_members[depth];
        members.clear();
        std::unordered_set<std::string> seen;  // only for long objects
        skip_space();
        if (m_at != m_end && *m_at == '}') {
            ++m_at;
            out = Json::object();
            return true;
        }
        for (;;) {
            skip_space();
            if (m_at == m_end || *m_at != '"')
                return false;
            std::string key;
            if (!string(key))
                return false;
            if (!unique_key(members, seen, key))
                return false;
            skip_space();
            if (m_at == m_end || *m_at != ':')
                return false;
            ++m_at;
            skip_space();
            members.emplace_back(std::move(key), Json());
            if (!value(members.back().second, depth + 1))
                return false;
            const Next next = after_item('}');
            if (next == Next::Failed)
                return false;
            if (next == Next::Closed)
                break;
        }
        out = Json::object();
        auto& map = out.get_ref<Json::object_t&>();
        // Reserved whole: the map's elements have a const key, so growing it would copy values.
        map.reserve(members.size());
        for (auto& [key, member] : members)
            map.emplace_back(std::move(key), std::move(member));
        return true;
    }

    // Short objects are searched; a long one gets a set of its keys.
    static bool unique_key(const std::vector<std::pair<std::string, Json>>& members,
                           std::unordered_set<std::string>& seen, const std::string& key) {
        constexpr std::size_t kSearched = 16;
        if (members.size() < kSearched) {
            for (const auto& member : members)
                if (member.first == key)
                    return false;
            return true;
        }
        if (seen.empty())
            for (const auto& member : members)
                seen.insert(member.first);
        return seen.insert(key).second;
    }

    bool array(Json& out, std::size_t depth) {
        if (depth >= kMaxNestingDepth)
            return false;
        ++m_at;
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        skip_space();
        if (m_at != m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            skip_space();
            elements.emplace_back();
            if (!value(elements.back(), depth + 1))
                return false;
            const Next next = after_item(']');
            if (next != Next::Item)
                return next == Next::Closed;
        }
    }

    enum class Next { Item, Closed, Failed };
    // After an item of a container that `close` ends: a comma (another item follows) or the end.
    Next after_item(char close) {
        skip_space();
        if (m_at == m_end)
            return Next::Failed;
        if (*m_at == ',') {
            ++m_at;
            return Next::Item;
        }
        if (*m_at != close)
            return Next::Failed;
        ++m_at;
        return Next::Closed;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool number(Json& out) {
        const char* start = m_at;
        const char* p = m_at;
        if (p != m_end && *p == '-')
            ++p;
        if (p == m_end || !is_digit(*p))
            return false;
        if (*p == '0')
            ++p;
        else
            while (p != m_end && is_digit(*p))
                ++p;
        bool integral = true;
        if (p != m_end && *p == '.') {
            integral = false;
            ++p;
            if (p == m_end || !is_digit(*p))
                return false;
            while (p != m_end && is_digit(*p))
                ++p;
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p != m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || !is_digit(*p))
                return false;
            while (p != m_end && is_digit(*p))
                ++p;
        }
        m_at = p;
        // As the library reads them: integers that fit are unsigned when not negative, others
        // are floats.
        if (integral) {
            if (*start == '-') {
                std::int64_t n = 0;
                auto [end, ec] = std::from_chars(start, p, n);
                if (ec == std::errc() && end == p) {
                    out = n;
                    return true;
                }
            } else {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(start, p, n);
                if (ec == std::errc() && end == p) {
                    out = n;
                    return true;
                }
            }
        }
        double d = 0;
        auto [end, ec] = std::from_chars(start, p, d);
        if (ec != std::errc() || end != p || !std::isfinite(d))
            return false;
        out = d;
        return true;
    }

    bool hex4(std::uint32_t& unit) {
        if (m_end - m_at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(m_at[i]);
            if (digit < 0)
                return false;
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        m_at += 4;
        return true;
    }

    bool escape(std::string& out) {
        if (m_at == m_end)
            return false;
        const char c = *m_at++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u': {
                std::uint32_t unit = 0;
                if (!hex4(unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return false;
                    m_at += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                return true;
            }
            default:
                return false;
        }
    }

    // At the opening quote.
    bool string(std::string& out) {
        ++m_at;
        const char* run = m_at;
        for (;;) {
            if (m_at == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                out.append(run, m_at);
                ++m_at;
                return true;
            }
            if (c == '\\') {
                out.append(run, m_at);
                ++m_at;
                if (!escape(out))
                    return false;
                run = m_at;
                continue;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const std::size_t length = well_formed_utf8_length(std::string_view(m_at, m_end));
                if (length == 0)
                    return false;
                m_at += length;
                continue;
            }
            ++m_at;
        }
    }

    const char* m_at;
    const char* m_end;
    std::vector<std::vector<std::pair<std::string, Json>>> m_members;
};

Result<Json> parse_with(StrictDomBuilder& builder, std::string_view text) {
    bool ok = false;
    try {
        ok =
            Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception& e) {
        return fail(AppError::data_format(strip_exception_tag(e.what())));
    }
    if (!ok)
        return fail(AppError::data_format(builder.error().empty() ? "malformed JSON" : builder.error()));
    return std::move(builder.root());
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    Json out;
    if (FastReader(text).document(out))
        return out;
    StrictDomBuilder builder;
    return parse_with(builder, text);
}

Result<bool> parse_strict_elements(std::string_view text,
                                   const std::function<void(std::size_t, Json&&)>& each) {
    if (FastReader(text).elements(each))
        return true;
    // Refused, not an array, or what the fast reader leaves to the library: read it whole.
    auto document = TRY(parse_strict(text));
    if (!document.is_array())
        return false;
    std::size_t index = 0;
    for (auto& element : document)
        each(index++, std::move(element));
    return true;
}

std::optional<std::vector<std::string_view>> element_runs(std::string_view text, std::size_t parts) {
    constexpr std::string_view kSpace = " \n\r\t";
    const auto open = text.find_first_not_of(kSpace);
    const auto close = text.find_last_not_of(kSpace);
    if (open == std::string_view::npos || text[open] != '[' || text[close] != ']' || close == open)
        return std::nullopt;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    constexpr std::string_view kCut = "},\n  {";
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        const auto cut = inside.find(kCut, std::max(start, inside.size() / parts * k));
        if (cut == std::string_view::npos)
            break;
        const std::size_t comma = cut + 1;
        runs.push_back(inside.substr(start, comma - start));
        start = comma + 1;
    }
    runs.push_back(inside.substr(start));
    return runs;
}

bool parse_strict_run(std::string_view run, const std::function<void(Json&&)>& each) {
    return FastReader(run).run(each);
}

Result<Json> parse_noting_duplicates(std::string_view text, std::vector<std::string>& duplicates) {
    StrictDomBuilder builder;
    builder.note_duplicates_in(duplicates);
    return parse_with(builder, text);
}

std::string dump_pretty(const Json& value) {
    std::string out;
    TextWriter(out, Layout::Pretty).value(value);
    return out;
}

std::string dump_compact(const Json& value) {
    std::string out;
    TextWriter(out, Layout::Compact).value(value);
    return out;
}

double widened_f32(float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double widened = 0;
    std::from_chars(buf, end, widened);
    return widened;
}

Json f32(float value) {
    return std::isfinite(value) ? Json(widened_f32(value)) : Json(nullptr);
}

Json f64(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

AppError invalid_type(const Json& value, std::string_view expected) {
    return AppError::data_format(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

AppError missing_field(std::string_view key) {
    return AppError::data_format(fmt::format("missing field `{}`", key));
}

AppError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i)
            list += i + 1 == expected.size() ? " or " : ", ";
        list += fmt::format("`{}`", expected[i]);
    }
    return AppError::data_format(fmt::format("unknown variant `{}`, expected {}", name, list));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean())
        return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<std::uint8_t> read_u8(const Json& value) {
    return read_unsigned<std::uint8_t>(value, "u8");
}
Result<std::uint16_t> read_u16(const Json& value) {
    return read_unsigned<std::uint16_t>(value, "u16");
}
Result<std::uint32_t> read_u32(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> read_u64(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}
Result<std::int32_t> read_i32(const Json& value) {
    return read_signed<std::int32_t>(value, "i32");
}
Result<std::int64_t> read_i64(const Json& value) {
    return read_signed<std::int64_t>(value, "i64");
}

Result<double> read_f64(const Json& value) {
    if (!value.is_number())
        return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<float> read_f32(const Json& value) {
    if (!value.is_number())
        return fail(invalid_type(value, "f32"));
    double d = value.get<double>();
    // Values up to half a step above the largest float still round to it.
    constexpr double kLimit = 3.4028235677973366e38;
    if (std::fabs(d) >= kLimit)
        return fail(AppError::data_format(fmt::format("invalid value: {}, expected f32", value.dump())));
    return static_cast<float>(d);
}

Result<ObjectReader> ObjectReader::open(const Json& value, std::string_view what) {
    if (!value.is_object())
        return fail(invalid_type(value, fmt::format("struct {}", what)));
    return ObjectReader(value);
}

Result<RecordObject> RecordObject::open(const Json& value, std::span<const std::string_view> keys,
                                        std::string_view what, bool may_be_shorter) {
    RecordObject record;
    record.m_value = &value;
    if (!value.is_array())
        return record;
    const bool fits = may_be_shorter ? value.size() <= keys.size() : value.size() == keys.size();
    if (!fits) {
        return fail(AppError::data_format(fmt::format("invalid length {}, expected {} {} with {} elements",
                                                      value.size(), may_be_shorter ? "at most" : "struct",
                                                      what, keys.size())));
    }
    Json out = Json::object();
    for (std::size_t i = 0; i < value.size(); ++i)
        out[std::string(keys[i])] = value[i];
    record.m_built = std::move(out);
    return record;
}

const Json* ObjectReader::find(std::string_view key) const {
    auto it = m_value->find(key);
    return it == m_value->end() ? nullptr : &*it;
}

}  // namespace veltra::json
