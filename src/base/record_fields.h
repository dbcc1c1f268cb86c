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
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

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

// --- fixed-size arrays and write-only texts -------------------------------------------------

// An array of exactly N values; any other length is refused once its elements have been read.
template <class Element, std::size_t N, class ElementCodec = CodecFor<Element>>
struct FixedArrayCodec {
    static_assert(N >= 1 && N <= 9, "the length error names N in words");
    static Json write(const std::array<Element, N>& values) {
        Json out = Json::array();
        for (const auto& value : values)
            out.push_back(ElementCodec::write(value));
        return out;
    }
    static Result<std::array<Element, N>> read(const Json& value) {
        static constexpr std::array<std::string_view, 9> words{"one", "two",   "three", "four", "five",
                                                               "six", "seven", "eight", "nine"};
        auto elements =
            TRY(read_array(value, [](const Json& element) { return ElementCodec::read(element); }));
        if (elements.size() != N)
            return fail(AppError::data_format(
                fmt::format("invalid length {}, expected an array of exactly {} {}", elements.size(),
                            words[N - 1], std::is_arithmetic_v<Element> ? "numbers" : "values")));
        std::array<Element, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = std::move(elements[i]);
        return out;
    }
};

// Texts of fixed tables and derived fields: written only.
struct StringViewCodec {
    static Json write(std::string_view value) { return Json(std::string(value)); }
};

template <class Element>
struct SpanCodec {
    static Json write(std::span<const Element> values) {
        Json out = Json::array();
        for (const auto& value : values)
            out.push_back(CodecFor<Element>::write(value));
        return out;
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

template <class Element, std::size_t N>
struct CodecForType<std::array<Element, N>> {
    using type = FixedArrayCodec<Element, N>;
};
template <>
struct CodecForType<std::string_view> {
    using type = StringViewCodec;
};
template <class Element>
struct CodecForType<std::span<const Element>> {
    using type = SpanCodec<Element>;
};
template <class Variant>
struct TaggedCodec;
template <class... Alternatives>
struct CodecForType<std::variant<Alternatives...>> {
    using type = TaggedCodec<std::variant<Alternatives...>>;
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
    // An std::optional member read as `optional`, whose key is left out when it is absent.
    omitted_when_none,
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

template <class Codec = void, class Record, class Member>
constexpr auto omitted_when_none(std::string_view key, Member Record::*member) {
    using Value = typename OptionalValue<Member>::type;
    using C = std::conditional_t<std::is_void_v<Codec>, CodecFor<Value>, Codec>;
    return Field<Record, Member, C, Presence::omitted_when_none>{key, member};
}

// --- fields of other shapes ----------------------------------------------------------------

// A member record whose fields stand in the enclosing object, in their own key order.
template <class Record, class Member>
struct InlineField {
    using record_type = Record;
    using member_type = Member;
    Member Record::*member;
};

template <class Record, class Member>
constexpr auto inlined(Member Record::*member) {
    return InlineField<Record, Member>{member};
}

// A key computed from the record when it is written; the reader skips it.
template <class Record, class Value, class Codec>
struct DerivedField {
    using record_type = Record;
    using codec = Codec;
    std::string_view key;
    Value (*compute)(const Record&);
};

template <class Codec = void, class Record, class Value>
constexpr auto derived(std::string_view key, Value (*compute)(const Record&)) {
    using C = std::conditional_t<std::is_void_v<Codec>, CodecFor<Value>, Codec>;
    return DerivedField<Record, Value, C>{key, compute};
}

template <class F>
inline constexpr bool is_inline_field = false;
template <class Record, class Member>
inline constexpr bool is_inline_field<InlineField<Record, Member>> = true;

template <class F>
inline constexpr bool is_derived_field = false;
template <class Record, class Value, class Codec>
inline constexpr bool is_derived_field<DerivedField<Record, Value, Codec>> = true;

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
constexpr auto make_record_keys();

// The keys in order, as a static array (for RecordObject and the key lists of callers).
template <class T>
inline constexpr auto record_keys = make_record_keys<T>();

template <class F>
constexpr std::size_t field_key_count() {
    if constexpr (is_inline_field<F>)
        return record_keys<typename F::member_type>.size();
    else
        return 1;
}

template <class Fields>
struct KeyCount;
template <class... Fields>
struct KeyCount<std::tuple<Fields...>> {
    static constexpr std::size_t value = (field_key_count<Fields>() + ... + std::size_t{0});
};

template <class T>
constexpr auto make_record_keys() {
    using Fields = std::remove_cvref_t<decltype(record_table<T>.fields)>;
    std::array<std::string_view, KeyCount<Fields>::value> keys{};
    std::size_t next = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    using F = std::remove_cvref_t<decltype(field)>;
                    if constexpr (is_inline_field<F>) {
                        for (const auto key : record_keys<typename F::member_type>)
                            keys[next++] = key;
                    } else {
                        keys[next++] = field.key;
                    }
                }(),
                ...);
        },
        record_table<T>.fields);
    return keys;
}

// --- writing and reading -------------------------------------------------------------------

// A field's key, with its quoted text made once when it needs no escapes (else empty).
struct FieldKey {
    std::string_view name;
    std::string_view quoted;
};

constexpr bool needs_no_escapes(std::string_view key) {
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// The key of the I-th field of T's table (not an inlined one).
template <class T, std::size_t I>
struct QuotedKey {
    static constexpr std::string_view name = std::get<I>(record_table<T>.fields).key;
    static constexpr auto text = [] {
        std::array<char, name.size() + 2> out{};
        out.front() = '"';
        for (std::size_t i = 0; i < name.size(); ++i)
            out[i + 1] = name[i];
        out.back() = '"';
        return out;
    }();
    static constexpr FieldKey key{
        name, needs_no_escapes(name) ? std::string_view(text.data(), text.size()) : std::string_view()};
};

template <class T, class Sink>
void walk_fields(const T& record, Sink& sink);

template <class T, std::size_t I, class Sink>
void walk_field(const T& record, Sink& sink) {
    constexpr auto& field = std::get<I>(record_table<T>.fields);
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (is_inline_field<F>) {
        walk_fields(record.*field.member, sink);
    } else {
        using C = typename F::codec;
        constexpr FieldKey key = QuotedKey<T, I>::key;
        if constexpr (is_derived_field<F>) {
            sink.template field<C>(key, field.compute(record));
        } else {
            const auto& value = record.*field.member;
            if constexpr (F::presence == Presence::optional) {
                if (value)
                    sink.template field<C>(key, *value);
                else
                    sink.null_field(key);
            } else if constexpr (F::presence == Presence::omitted_when_none) {
                if (value)
                    sink.template field<C>(key, *value);
            } else {
                sink.template field<C>(key, value);
            }
        }
    }
}

template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(record_table<T>.fields)>>;

// Where the field of `key` stands in T's table (an inlined record counts as one place), or
// field_count<T> when none has it.
template <class T>
constexpr std::size_t field_position(std::string_view key) {
    std::size_t at = field_count<T>;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if constexpr (!is_inline_field<std::remove_cvref_t<decltype(field)>>) {
                        if (at == field_count<T> && field.key == key)
                            at = i;
                    }
                    ++i;
                }(),
                ...);
        },
        record_table<T>.fields);
    return at;
}

// The walk below over the table's places From to To (not including To) alone.
template <std::size_t From, std::size_t To, class T, class Sink>
void walk_fields_between(const T& record, Sink& sink) {
    static_assert(From <= To && To <= field_count<T>);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (walk_field<T, From + I>(record, sink), ...);
    }
    (std::make_index_sequence<To - From>{});
}

// The one walk over a record's written fields in key order: inlined records in place, derived
// keys computed, an absent optional as null and an absent omitted one left out. The sink takes
// `field<Codec>(key, value)` and `null_field(key)`; the document and the text are two sinks.
template <class T, class Sink>
void walk_fields(const T& record, Sink& sink) {
    walk_fields_between<0, field_count<T>>(record, sink);
}

struct DocumentSink {
    Json& out;
    template <class Codec, class Value>
    void field(FieldKey key, const Value& value) {
        out[std::string(key.name)] = Codec::write(value);
    }
    void null_field(FieldKey key) { out[std::string(key.name)] = nullptr; }
};

// Adds the record's fields to `out` (after a variant's tag, say).
template <class T>
void write_fields(Json& out, const T& record) {
    DocumentSink sink{out};
    walk_fields(record, sink);
}

template <class T>
Json write_record(const T& record) {
    Json out = Json::object();
    write_fields(out, record);
    return out;
}

template <class Field>
Result<void> read_member(const ObjectReader& reader, const Field& field, typename Field::record_type& out) {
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
    if constexpr (Field::presence == Presence::optional || Field::presence == Presence::omitted_when_none) {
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

template <class T>
Result<void> read_fields(const ObjectReader& reader, T& out);

template <class Field>
Result<void> read_field(const ObjectReader& reader, const Field& field, typename Field::record_type& out) {
    if constexpr (is_inline_field<Field>)
        return read_fields(reader, out.*field.member);
    else if constexpr (is_derived_field<Field>)
        return {};
    else
        return read_member(reader, field, out);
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

// --- tagged variants -----------------------------------------------------------------------

// A variant written as the name of the alternative it holds under `tag_key` (by index, from the
// tag enum's names) followed by that alternative's fields; read with the tag anywhere in its
// object. Declared like a record:
//
//     constexpr auto record_fields(json::Of<SettingTarget>) {
//         return json::tagged<SettingTargetType, SettingTarget>("SettingTarget", "type");
//     }
template <class Tag, class Variant>
struct VariantTable {
    std::string_view name;
    std::string_view tag_key;
};

template <class Tag, class Variant>
constexpr auto tagged(std::string_view name, std::string_view tag_key) {
    static_assert(EnumNames<Tag>::names.size() == std::variant_size_v<Variant>, "one tag per alternative");
    return VariantTable<Tag, Variant>{name, tag_key};
}

template <class Table>
struct VariantTag;
template <class Tag, class Variant>
struct VariantTag<VariantTable<Tag, Variant>> {
    using type = Tag;
};

template <class Variant>
Json write_tagged(const Variant& value) {
    constexpr auto& table = record_table<Variant>;
    using Tag = typename VariantTag<std::remove_cvref_t<decltype(table)>>::type;
    Json out = Json::object();
    out[std::string(table.tag_key)] = enum_json(static_cast<Tag>(value.index()));
    std::visit([&](const auto& alternative) { write_fields(out, alternative); }, value);
    return out;
}

template <class Variant, std::size_t I>
Result<Variant> read_alternative(const ObjectReader& reader) {
    auto read = read_fields_of<std::variant_alternative_t<I, Variant>>(reader);
    if (!read)
        return fail(std::move(read).error());
    return Variant(std::in_place_index<I>, std::move(*read));
}

// The reader of each alternative, by the tag's index.
template <class Variant, std::size_t... I>
constexpr auto alternative_readers(std::index_sequence<I...>) {
    return std::array<Result<Variant> (*)(const ObjectReader&), sizeof...(I)>{
        &read_alternative<Variant, I>...};
}

template <class Variant>
Result<Variant> read_tagged(const Json& value) {
    constexpr auto& table = record_table<Variant>;
    using Tag = typename VariantTag<std::remove_cvref_t<decltype(table)>>::type;
    const auto reader = TRY(ObjectReader::open(value, table.name));
    const auto tag = TRY(reader.required(table.tag_key, read_enum<Tag>));
    constexpr auto readers =
        alternative_readers<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
    return readers[static_cast<std::size_t>(tag)](reader);
}

template <class Variant>
struct TaggedCodec {
    static Json write(const Variant& value) { return write_tagged(value); }
    static Result<Variant> read(const Json& value) { return read_tagged<Variant>(value); }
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
struct TextCodec<F32Codec> {
    static void write(TextWriter& out, float value) { out.float_value(value); }
};

template <>
struct TextCodec<F64Codec> {
    static void write(TextWriter& out, double value) { out.value(value); }
};

template <>
struct TextCodec<TimeCodec> {
    // Its text needs no escapes, so it is quoted here.
    static void write(TextWriter& out, UtcTime value) {
        char text[kRfc3339Capacity + 2];
        text[0] = '"';
        char* end = write_rfc3339(text + 1, value);
        *end++ = '"';
        out.raw(std::string_view(text, static_cast<std::size_t>(end - text)));
    }
};

template <>
struct TextCodec<StringViewCodec> {
    static void write(TextWriter& out, std::string_view value) { out.value(value); }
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

template <class ElementCodec, class Values>
void write_elements(TextWriter& out, const Values& values) {
    out.begin_array();
    for (const auto& value : values)
        TextCodec<ElementCodec>::write(out, value);
    out.end_array();
}

template <class Element, class ElementCodec>
struct TextCodec<ArrayCodec<Element, ElementCodec>> {
    static void write(TextWriter& out, const std::vector<Element>& values) {
        write_elements<ElementCodec>(out, values);
    }
};

template <class Element, std::size_t N, class ElementCodec>
struct TextCodec<FixedArrayCodec<Element, N, ElementCodec>> {
    static void write(TextWriter& out, const std::array<Element, N>& values) {
        write_elements<ElementCodec>(out, values);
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

struct TextSink {
    TextWriter& out;
    void key(FieldKey key) {
        if (key.quoted.empty())
            out.key(key.name);
        else
            out.quoted_key(key.quoted);
    }
    template <class Codec, class Value>
    void field(FieldKey name, const Value& value) {
        key(name);
        TextCodec<Codec>::write(out, value);
    }
    void null_field(FieldKey name) {
        key(name);
        out.null();
    }
};

// The fields of `record` into the open object.
template <class T>
void write_fields(TextWriter& out, const T& record) {
    TextSink sink{out};
    walk_fields(record, sink);
}

// Only the table's places From to To (not including To), into the open object.
template <std::size_t From, std::size_t To, class T>
void write_fields_between(TextWriter& out, const T& record) {
    TextSink sink{out};
    walk_fields_between<From, To>(record, sink);
}

// A record that may carry such a text: it names its first other field and holds the text,
// which is empty when none was made (the fields are written one by one then).
template <class T>
concept CarriesFixedFieldsText = requires(const T& record) {
    { T::kFirstChangingField } -> std::convertible_to<std::string_view>;
    { record.fixed_fields_text } -> std::convertible_to<FixedFieldsText>;
};

template <CarriesFixedFieldsText T>
inline constexpr std::size_t first_changing_field = field_position<T>(T::kFirstChangingField);

template <class T>
void write_record(TextWriter& out, const T& record) {
    out.begin_object();
    if constexpr (CarriesFixedFieldsText<T>) {
        constexpr std::size_t cut = first_changing_field<T>;
        static_assert(cut < field_count<T>);
        if (!record.fixed_fields_text.text.empty() && out.layout() == Layout::Compact)
            out.raw_fields(record.fixed_fields_text.text);
        else
            write_fields_between<0, cut>(out, record);
        write_fields_between<cut, field_count<T>>(out, record);
    } else {
        write_fields(out, record);
    }
    out.end_object();
}

// The text for `record`'s fixed_fields_text, from its fields as they are.
template <CarriesFixedFieldsText T>
std::string fixed_fields_text(const T& record) {
    std::string out;
    TextWriter writer(out, Layout::Compact);
    writer.begin_object();
    write_fields_between<0, first_changing_field<T>>(writer, record);
    writer.end_object();
    return out.substr(1, out.size() - 2);
}

template <class Variant>
struct TextCodec<TaggedCodec<Variant>> {
    static void write(TextWriter& out, const Variant& value) {
        constexpr auto& table = record_table<Variant>;
        using Tag = typename VariantTag<std::remove_cvref_t<decltype(table)>>::type;
        out.begin_object();
        out.key(table.tag_key);
        out.value(enum_name(static_cast<Tag>(value.index())));
        std::visit([&](const auto& alternative) { write_fields(out, alternative); }, value);
        out.end_object();
    }
};

// A record, or a list of them, in the reply layout: dump_compact of its Json, byte for byte.
template <class T>
std::string compact_text(const T& value) {
    std::string out;
    TextWriter writer(out, Layout::Compact);
    TextCodec<CodecFor<T>>::write(writer, value);
    return out;
}

// A list of what `element` gives for each of `values`, in the reply layout. Its text is made
// room for once the first element is written (the rest at that size and a quarter more), so
// that a long list is not copied again and again as it grows.
template <class ElementCodec, class Values, class Element>
std::string compact_list_text(const Values& values, Element element) {
    std::string out;
    TextWriter writer(out, Layout::Compact);
    writer.begin_array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        TextCodec<ElementCodec>::write(writer, element(values[i]));
        if (i == 0)
            out.reserve(out.size() + out.size() * (values.size() - 1) * 5 / 4 + 1);
    }
    writer.end_array();
    return out;
}

template <class Element>
std::string compact_text(const std::vector<Element>& values) {
    return compact_list_text<CodecFor<Element>>(values,
                                                [](const Element& value) -> const Element& { return value; });
}

}  // namespace veltra::json
