#pragma once

// The JSON layer every store, reply and helper exchange goes through: a strict parser,
// the two layouts, and small readers that give the record errors the stores report.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace veltra::json {

using Json = nlohmann::ordered_json;

// Deeper than this, a document is refused: copying or writing a value recurses once per level,
// and nothing the program stores or receives comes near it.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Parses one JSON value; only white space may follow it. A key given twice in one object
// is refused with "duplicate field `{}`", nesting deeper than kMaxNestingDepth with
// "nested deeper than 256 levels". Errors are DataFormat.
Result<Json> parse_strict(std::string_view text);
// The same for a document that should be an array: each element is handed to `each` as soon
// as it is read, with its index, so that a long store list never stands whole in memory.
// Index 0 may come more than once: what the caller kept then starts over. Answers false,
// having handed nothing, for a well-formed document that is not an array; on an error what
// was handed is not to be kept.
Result<bool> parse_strict_elements(std::string_view text,
                                   const std::function<void(std::size_t, Json&&)>& each);
// The text of a top-level array cut into runs of whole elements, about `parts` of them, at
// element separators as the store layout writes them ("},\n  {"), so that the runs can be
// read on several threads. A run holds elements and the commas between them, no brackets.
// Nothing for a text that is not bracketed like an array.
std::optional<std::vector<std::string_view>> element_runs(std::string_view text, std::size_t parts);
// Reads a run of element_runs, each element in order to `each`, as parse_strict_elements
// reads them. False when the fast reader declines anything in it: the caller then reads the
// whole text with parse_strict_elements. Only when every run is read are the cuts known to
// lie between elements, the first run starting where the list does.
bool parse_strict_run(std::string_view run, const std::function<void(Json&&)>& each);
// The same, but a key given twice is taken (its last value kept) and its JSON pointer
// ("/runs/0/id") added to `duplicates`: for salvaging the intact parts of a refused store.
Result<Json> parse_noting_duplicates(std::string_view text, std::vector<std::string>& duplicates);

// Store layout: two-space indent, ": " after keys, no newline at the end.
std::string dump_pretty(const Json& value);
// Reply layout: no white space at all.
std::string dump_compact(const Json& value);

// A 32-bit float as the shortest text that reads back to the same float; non-finite is null.
Json f32(float value);
// The double that f32() holds for a finite float: the float's shortest text read back.
double widened_f32(float value);
// A 64-bit float; non-finite is null.
Json f64(double value);

// --- reading -------------------------------------------------------------------------

// "invalid type: string \"x\", expected u32"
AppError invalid_type(const Json& value, std::string_view expected);
AppError missing_field(std::string_view key);
AppError unknown_variant(std::string_view name, std::span<const std::string_view> expected);

Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::int32_t> read_i32(const Json& value);
Result<std::int64_t> read_i64(const Json& value);
Result<double> read_f64(const Json& value);
Result<float> read_f32(const Json& value);

template <class F>
auto read_array(const Json& value, F&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<F, const Json&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Json&>::value_type;
    if (!value.is_array())
        return fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto item = read_element(element);
        if (!item)
            return fail(std::move(item).error());
        out.push_back(std::move(*item));
    }
    return out;
}

// The fields of one record. Keys it is not asked for are skipped.
class ObjectReader {
  public:
    // Fails unless `value` is an object; `what` names the record in that error.
    static Result<ObjectReader> open(const Json& value, std::string_view what);

    // The value under `key`, or nullptr.
    const Json* find(std::string_view key) const;

    // A required key: missing is "missing field `key`".
    template <class F>
    auto required(std::string_view key, F&& read) const -> std::invoke_result_t<F, const Json&> {
        const Json* v = find(key);
        if (!v)
            return fail(missing_field(key));
        return read(*v);
    }

    // An optional key: missing or null both give nullopt.
    template <class F>
    auto optional(std::string_view key, F&& read) const
        -> Result<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>> {
        using T = typename std::invoke_result_t<F, const Json&>::value_type;
        const Json* v = find(key);
        if (!v || v->is_null())
            return std::optional<T>{};
        auto r = read(*v);
        if (!r)
            return fail(std::move(r).error());
        return std::optional<T>(std::move(*r));
    }

    // A key that takes `fallback` when missing (null is still read, so it is refused where
    // the reader refuses it).
    template <class F, class T>
    auto with_default(std::string_view key, F&& read, T fallback) const -> Result<T> {
        const Json* v = find(key);
        if (!v)
            return fallback;
        return read(*v);
    }

    const Json& value() const { return *m_value; }

  private:
    explicit ObjectReader(const Json& value) : m_value(&value) {}
    const Json* m_value;
};

// A record read from either form: an object is used where it stands; an array of its values
// in key order (exactly one per key, or at most that many with `may_be_shorter`, the missing
// trailing keys then absent) is turned into an object.
class RecordObject {
  public:
    static Result<RecordObject> open(const Json& value, std::span<const std::string_view> keys,
                                     std::string_view what, bool may_be_shorter = false);
    const Json& get() const { return m_built ? *m_built : *m_value; }

  private:
    const Json* m_value = nullptr;
    std::optional<Json> m_built;
};

// --- enumerations written as their names -----------------------------------------------

// Specialise with `static constexpr std::array<std::string_view, N> names` in declaration order.
template <class E>
struct EnumNames;

template <class E>
std::string_view enum_name(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

template <class E>
Result<E> enum_from_name(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<E>(i);
    }
    return fail(unknown_variant(name, names));
}

template <class E>
Result<E> read_enum(const Json& value) {
    if (!value.is_string())
        return fail(invalid_type(value, "a variant name"));
    return enum_from_name<E>(value.get_ref<const std::string&>());
}

template <class E>
Json enum_json(E value) {
    return Json(std::string(enum_name(value)));
}

// Optional values are written as null when absent.
template <class T, class F>
Json optional_json(const std::optional<T>& value, F&& write) {
    if (!value)
        return Json(nullptr);
    return write(*value);
}
inline Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace veltra::json
