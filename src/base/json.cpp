#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace veltra::json {

namespace {

struct DuplicateKey {
    std::string key;
};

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
    if (value.is_number_integer())  // only negative numbers stay signed after parsing
        return fail(AppError::data_format(
            fmt::format("invalid value: integer `{}`, expected {}", value.dump(), name)));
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

Result<Json> parse_strict(std::string_view text) {
    // One set of keys per open object; a key seen twice in the same object is refused.
    std::vector<std::unordered_set<std::string>> open_objects;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto& key = parsed.get_ref<const std::string&>();
                if (!open_objects.back().insert(key).second)
                    throw DuplicateKey{key};
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const DuplicateKey& dup) {
        return fail(AppError::data_format(fmt::format("duplicate field `{}`", dup.key)));
    } catch (const Json::exception& e) {
        return fail(AppError::data_format(strip_exception_tag(e.what())));
    }
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json f32(float value) {
    if (!std::isfinite(value))
        return Json(nullptr);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double widened = 0;
    std::from_chars(buf, end, widened);
    return Json(widened);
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

const Json* ObjectReader::find(std::string_view key) const {
    auto it = m_value->find(key);
    return it == m_value->end() ? nullptr : &*it;
}

}  // namespace veltra::json
