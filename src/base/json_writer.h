#pragma once

// Writes JSON text straight into a string, in the store layout (two-space indent, ": " after
// keys) or the reply layout (no white space), byte for byte as dump_pretty and dump_compact
// write it. A store keeps the text of each record it wrote and writes the file from those
// pieces, so only a changed record is written again.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace veltra::json {

enum class Layout { Pretty, Compact };

class TextWriter {
  public:
    // Appends to `out`. `depth` is how deep the first value stands in the document it will be
    // part of (1 for an element of a pretty top-level list); its own first line is not indented.
    explicit TextWriter(std::string& out, Layout layout = Layout::Pretty, std::size_t depth = 0);

    Layout layout() const { return m_layout; }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next value inside an object.
    void key(std::string_view name);
    // The same, given already quoted (a key that needs no escapes, quoted once).
    void quoted_key(std::string_view quoted);

    void null();
    void value(bool b);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(double number);
    // A float as f32() puts it into a document: its shortest text read back as a double, in
    // that double's form; null when not finite. Named apart so that a float given to value()
    // keeps its plain double form.
    void float_value(float number);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void value(T number) {
        if constexpr (std::is_signed_v<T>)
            signed_value(number);
        else
            unsigned_value(number);
    }
    // A whole document.
    void value(const Json& document);

    // A value already written in this layout at this depth (by a TextWriter given that depth).
    void raw(std::string_view text);
    // Keys and values already written in the reply layout, inside the open object: what lies
    // between the braces of an object's compact text. Reply layout only.
    void raw_fields(std::string_view text);

  private:
    void before_value();
    void after_key();
    void separate();
    void indent(std::size_t depth);
    // Starts a container with `bracket`.
    void open(char bracket);
    // Ends the innermost container with `bracket`.
    void close(char bracket);
    void signed_value(std::int64_t number);
    void unsigned_value(std::uint64_t number);

    std::string& m_out;
    Layout m_layout;
    std::size_t m_base_depth;
    // How many containers are open, whether the innermost has an item yet, and the same for
    // each one around it (kept apart so that the per-value check touches no vector).
    std::size_t m_depth = 0;
    bool m_has_item = false;
    std::vector<bool> m_outer_has_items;
    bool m_after_key = false;
};

// The reply text of a record's leading fields, made once where they are the same each time the
// record is written: what lies between the braces up to its first other field. It is what those
// fields say, so it never decides whether two records are equal.
struct FixedFieldsText {
    std::string_view text;
    bool operator==(const FixedFieldsText&) const { return true; }
};

// The pieces of a pretty top-level list of element texts, each written at depth 1: the same
// bytes as writing them with raw(), without joining them. Holds views of the texts, which
// must outlive it.
class PrettyListPieces {
  public:
    explicit PrettyListPieces(std::size_t elements);
    void add(std::string_view element);
    // Closes the list; add no more after it.
    std::span<const std::string_view> finish();

  private:
    std::vector<std::string_view> m_pieces;
};

// `text` as a quoted JSON string. Bytes that are not well-formed UTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view text);

}  // namespace veltra::json
