#pragma once

// A record's fields declared once, in key order: the writer, the reader and the key list all
// come from that one declaration.
//
//     constexpr auto record_fields(json::Of<Consumer>) {
//         const std::tuple fields{
//             json::required("name", &Consumer::name),
//             json::optional("avgCpu", &Consumer::avg_cpu),
//         };
//         return json::record<Consumer>("Consumer", fields);
//     }
//
// The function is found by argument-dependent lookup, so it lives in the record's namespace (not an
// unnamed one inside it). The EnumNames of the record's enums must be visible before it.
// A codec is a type with `static Json write(const V&)` and `static Result<V> read(const Json&)`;
// the member's type picks one unless the field names it.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/time.h"

namespace veltra::json {

// The tag that selects a record's declaration.
template <class T>
struct Of {};

// --- codecs ----------------------------------------------------------------------------

struct BoolCodec {
    static Json write(bool value) { return Json(value); }
    static Result<bool> read(const Json& value) { return read_bool(value); }
};

template <std::integral T>
struct IntegerCodec {
    static Json write(T value) { return Json(value); }
    static Result<T> read(const Json& value) {
        constexpr bool is_signed = std::is_signed_v<T>;
        if constexpr (!is_signed && sizeof(T) == 1)
            return read_u8(value);
        else if constexpr (!is_signed && sizeof(T) == 2)
            return read_u16(value);
        else if constexpr (!is_signed && sizeof(T) == 4)
            return read_u32(value);
        else if constexpr (!is_signed && sizeof(T) == 8)
            return read_u64(value);
        else if constexpr (is_signed && sizeof(T) == 4)
            return read_i32(value);
        else {
            static_assert(is_signed && sizeof(T) == 8, "no reader for this integer");
            return read_i64(value);
        }
    }
};

struct F32Codec {
    static Json write(float value) { return f32(value); }
    static Result<float> read(const Json& value) { return read_f32(value); }
};

struct F64Codec {
    static Json write(double value) { return f64(value); }
    static Result<double> read(const Json& value) { return read_f64(value); }
};

struct StringCodec {
    static Json write(const std::string& value) { return Json(value); }
    static Result<std::string> read(const Json& value) { return read_string(value); }
};

struct TimeCodec {
    static Json write(UtcTime value) { return time_json(value); }
    static Result<UtcTime> read(const Json& value) { return read_time(value); }
};

template <class E>
struct EnumCodec {
    static Json write(E value) { return enum_json(value); }
    static Result<E> read(const Json& value) { return read_enum<E>(value); }
};

template <class T>
struct RecordCodec;

template <class T>
struct CodecForType;

template <class T>
using CodecFor = typename CodecForType<T>::type;

template <class Element, class ElementCodec = CodecFor<Element>>
struct ArrayCodec {
    static Json write(const std::vector<Element>& values) {
        Json out = Json::array();
        for (const auto& value : values)
            out.push_back(ElementCodec::write(value));
        return out;
    }
    static Result<std::vector<Element>> read(const Json& value) {
        return read_array(value, [](const Json& element) { return ElementCodec::read(element); });
    }
};

// A value that is written as null when absent and reads null as absent; for elements of arrays
// and for keys that must be present even when they are null.
template <class Value, class ValueCodec = CodecFor<Value>>
struct NullableCodec {
    static Json write(const std::optional<Value>& value) {
        return value ? ValueCodec::write(*value) : Json(nullptr);
    }
    static Result<std::optional<Value>> read(const Json& value) {
        if (value.is_null())
            return std::optional<Value>{};
        auto read = ValueCodec::read(value);
        if (!read)
            return fail(std::move(read).error());
        return std::optional<Value>(std::move(*read));
    }
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumNames<E>::names;
};

template <class T>
struct CodecForType {
    using type = RecordCodec<T>;
};
template <>
struct CodecForType<bool> {
    using type = BoolCodec;
};
template <std::integral T>
requires(!std::same_as<T, bool>) struct CodecForType<T> {
    using type = IntegerCodec<T>;
};
template <>
struct CodecForType<float> {
    using type = F32Codec;
};
template <>
struct CodecForType<double> {
    using type = F64Codec;
};
template <>
struct CodecForType<std::string> {
    using type = StringCodec;
};
template <>
struct CodecForType<UtcTime> {
    using type = TimeCodec;
};
template <NamedEnum E>
struct CodecForType<E> {
    using type = EnumCodec<E>;
};
template <class Element>
struct CodecForType<std::vector<Element>> {
    using type = ArrayCodec<Element>;
};

// --- fields ----------------------------------------------------------------------------

enum class Presence {
    // Missing is "missing field `key`".
    required,
    // An std::optional member: missing or null reads as absent, absent is written as null.
    optional,
    // Missing keeps the member's default (null is still read, and refused where the codec
    // refuses it).
    with_default,
};

template <class Record, class Member, class Codec, Presence P>
struct Field {
    using record_type = Record;
    using member_type = Member;
    using codec = Codec;
    static constexpr Presence presence = P;
    std::string_view key;
    Member Record::*member;
};

template <class T>
struct OptionalValue;
template <class T>
struct OptionalValue<std::optional<T>> {
    using type = T;
};

template <class Codec = void, class Record, class Member>
constexpr auto required(std::string_view key, Member Record::*member) {
    using C = std::conditional_t<std::is_void_v<Codec>, CodecFor<Member>, Codec>;
    return Field<Record, Member, C, Presence::required>{key, member};
}

template <class Codec = void, class Record, class Member>
constexpr auto optional(std::string_view key, Member Record::*member) {
    using Value = typename OptionalValue<Member>::type;
    using C = std::conditional_t<std::is_void_v<Codec>, CodecFor<Value>, Codec>;
    return Field<Record, Member, C, Presence::optional>{key, member};
}

template <class Codec = void, class Record, class Member>
constexpr auto with_default(std::string_view key, Member Record::*member) {
    using C = std::conditional_t<std::is_void_v<Codec>, CodecFor<Member>, Codec>;
    return Field<Record, Member, C, Presence::with_default>{key, member};
}

// Which forms a record is read from: an object, or also the array of its values in key order
// (see RecordObject).
enum class Form { object, object_or_array, object_or_shorter_array };

template <class Record, class... Fields>
struct RecordTable {
    std::string_view name;
    std::tuple<Fields...> fields;
    Form form;
};

template <class Record, class... Fields>
constexpr auto record(std::string_view name, std::tuple<Fields...> fields, Form form = Form::object) {
    static_assert((std::is_same_v<typename Fields::record_type, Record> && ...), "a field of another record");
    return RecordTable<Record, Fields...>{name, fields, form};
}

template <class T>
inline constexpr auto record_table = record_fields(Of<T>{});

template <class T>
constexpr auto make_record_keys() {
    return std::apply(
        [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
        record_table<T>.fields);
}

// The keys in order, as a static array (for RecordObject and the key lists of callers).
template <class T>
inline constexpr auto record_keys = make_record_keys<T>();

// --- writing and reading -------------------------------------------------------------------

// Calls `visit(field, member)` for each field in key order; the one walk over a record's values,
// which every writer shares.
template <class T, class Visit>
void for_each_field(const T& record, Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field, record.*field.member), ...); }, record_table<T>.fields);
}

// Calls `visit(key, json)` for each field in key order.
template <class T, class Visit>
void for_each_written(const T& record, Visit&& visit) {
    for_each_field(record, [&](const auto& field, const auto& value) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (F::presence == Presence::optional)
            visit(field.key, value ? F::codec::write(*value) : Json(nullptr));
        else
            visit(field.key, F::codec::write(value));
    });
}

// Adds the record's fields to `out` (after a variant's tag, say).
template <class T>
void write_fields(Json& out, const T& record) {
    for_each_written(record,
                     [&](std::string_view key, Json value) { out[std::string(key)] = std::move(value); });
}

template <class T>
Json write_record(const T& record) {
    Json out = Json::object();
    write_fields(out, record);
    return out;
}

template <class Field>
Result<void> read_field(const ObjectReader& reader, const Field& field, typename Field::record_type& out) {
    using C = typename Field::codec;
    auto& member = out.*field.member;
    const Json* value = reader.find(field.key);
    if constexpr (Field::presence == Presence::required) {
        if (!value)
            return fail(missing_field(field.key));
    } else {
        if (!value)
            return {};
    }
    if constexpr (Field::presence == Presence::optional) {
        if (value->is_null()) {
            member.reset();
            return {};
        }
    }
    auto read = C::read(*value);
    if (!read)
        return fail(std::move(read).error());
    member = std::move(*read);
    return {};
}

// Reads the fields in key order; the first that fails gives the error.
template <class T>
Result<void> read_fields(const ObjectReader& reader, T& out) {
    Result<void> outcome;
    std::apply([&](const auto&... field) { (void)((outcome = read_field(reader, field, out)) && ...); },
               record_table<T>.fields);
    return outcome;
}

// A record whose fields stand in an object opened already (a variant's alternative beside its tag).
template <class T>
Result<T> read_fields_of(const ObjectReader& reader) {
    T out{};
    TRY(read_fields(reader, out));
    return out;
}

template <class T>
Result<T> read_record(const Json& value) {
    constexpr auto& table = record_table<T>;
    std::optional<RecordObject> object;
    const Json* source = &value;
    if constexpr (table.form != Form::object) {
        object = TRY(RecordObject::open(value, record_keys<T>, table.name,
                                        table.form == Form::object_or_shorter_array));
        source = &object->get();
    }
    const auto reader = TRY(ObjectReader::open(*source, table.name));
    return read_fields_of<T>(reader);
}

template <class T>
struct RecordCodec {
    static Json write(const T& value) { return write_record(value); }
    static Result<T> read(const Json& value) { return read_record<T>(value); }
};

// --- writing straight into text ------------------------------------------------------------
// The same bytes as writing the Json that write_record builds, without building it, for long
// replies. A codec without a TextCodec of its own writes its Json value, which is the same.

template <class Codec>
struct TextCodec {
    template <class Value>
    static void write(TextWriter& out, const Value& value) {
        out.value(Codec::write(value));
    }
};

template <>
struct TextCodec<BoolCodec> {
    static void write(TextWriter& out, bool value) { out.value(value); }
};

template <std::integral T>
struct TextCodec<IntegerCodec<T>> {
    static void write(TextWriter& out, T value) { out.value(value); }
};

template <>
struct TextCodec<StringCodec> {
    static void write(TextWriter& out, const std::string& value) { out.value(std::string_view(value)); }
};

template <class E>
struct TextCodec<EnumCodec<E>> {
    static void write(TextWriter& out, E value) { out.value(enum_name(value)); }
};

template <class Element, class ElementCodec>
struct TextCodec<ArrayCodec<Element, ElementCodec>> {
    static void write(TextWriter& out, const std::vector<Element>& values) {
        out.begin_array();
        for (const auto& value : values)
            TextCodec<ElementCodec>::write(out, value);
        out.end_array();
    }
};

template <class Value, class ValueCodec>
struct TextCodec<NullableCodec<Value, ValueCodec>> {
    static void write(TextWriter& out, const std::optional<Value>& value) {
        if (value)
            TextCodec<ValueCodec>::write(out, *value);
        else
            out.null();
    }
};

template <class T>
void write_record(TextWriter& out, const T& record);

template <class T>
struct TextCodec<RecordCodec<T>> {
    static void write(TextWriter& out, const T& value) { write_record(out, value); }
};

template <class T>
void write_record(TextWriter& out, const T& record) {
    out.begin_object();
    for_each_field(record, [&](const auto& field, const auto& value) {
        using F = std::remove_cvref_t<decltype(field)>;
        out.key(field.key);
        if constexpr (F::presence == Presence::optional) {
            if (value)
                TextCodec<typename F::codec>::write(out, *value);
            else
                out.null();
        } else {
            TextCodec<typename F::codec>::write(out, value);
        }
    });
    out.end_object();
}

// A record, or a list of them, in the reply layout: dump_compact of its Json, byte for byte.
template <class T>
std::string compact_text(const T& value) {
    std::string out;
    TextWriter writer(out, Layout::Compact);
    TextCodec<CodecFor<T>>::write(writer, value);
    return out;
}

}  // namespace veltra::json
