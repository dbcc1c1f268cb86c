#pragma once

// Lays out device replies and firmware tables field by field, little-endian, from the
// structure layouts: the tests' own bytes, never a copy of a real machine's.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::test {

class ByteLayout {
  public:
    explicit ByteLayout(std::size_t size = 0) : m_bytes(size, 0) {}

    // Each grows the bytes when the field lies past their end.
    ByteLayout& u8(std::size_t at, std::uint8_t v) { return put(at, v, 1); }
    ByteLayout& u16(std::size_t at, std::uint16_t v) { return put(at, v, 2); }
    ByteLayout& u32(std::size_t at, std::uint32_t v) { return put(at, v, 4); }
    ByteLayout& u64(std::size_t at, std::uint64_t v) { return put(at, v, 8); }
    // The text and its NUL.
    ByteLayout& text(std::size_t at, std::string_view s) {
        grow(at + s.size() + 1);
        for (std::size_t i = 0; i < s.size(); ++i)
            m_bytes[at + i] = static_cast<std::uint8_t>(s[i]);
        m_bytes[at + s.size()] = 0;
        return *this;
    }
    ByteLayout& append(const std::vector<std::uint8_t>& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    ByteLayout& resize(std::size_t size) {
        m_bytes.resize(size, 0);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

  private:
    void grow(std::size_t size) {
        if (m_bytes.size() < size)
            m_bytes.resize(size, 0);
    }
    ByteLayout& put(std::size_t at, std::uint64_t v, std::size_t width) {
        grow(at + width);
        for (std::size_t i = 0; i < width; ++i)
            m_bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    std::vector<std::uint8_t> m_bytes;
};

// One SMBIOS structure: its formatted part (type, length and handle in the header) and the
// strings after it.
struct SmbiosRecord {
    SmbiosRecord(std::uint8_t type, std::uint8_t length, std::initializer_list<std::string> texts = {})
        : formatted(length), strings(texts) {
        formatted.u8(0, type).u8(1, length).u16(2, 0x0100 + type);
    }
    ByteLayout formatted;
    std::vector<std::string> strings;

    // The formatted part, then each string with its NUL, then the closing NUL (two NULs when
    // there are no strings).
    std::vector<std::uint8_t> bytes() const {
        ByteLayout out;
        out.append(formatted.bytes());
        for (const auto& s : strings)
            out.text(out.size(), s);
        out.u8(out.size(), 0);
        if (strings.empty())
            out.u8(out.size(), 0);
        return out.bytes();
    }
};

inline SmbiosRecord smbios_end() {
    return SmbiosRecord(127, 4);
}

inline std::vector<std::uint8_t> smbios_table(const std::vector<SmbiosRecord>& records) {
    ByteLayout out;
    for (const auto& r : records)
        out.append(r.bytes());
    return out.bytes();
}

// The firmware-table query's form: calling method, major, minor, revision, the table length,
// then the table.
inline std::vector<std::uint8_t> raw_smbios(const std::vector<std::uint8_t>& table) {
    ByteLayout out(8);
    out.u8(1, 3).u8(2, 4).u32(4, static_cast<std::uint32_t>(table.size()));
    return out.append(table).bytes();
}

// A memory device (type 17) of SMBIOS 3.x length (0x5C): locator string 1, manufacturer 2,
// part number 3.
struct MemoryDevice {
    std::uint16_t size_word = 0;
    std::uint32_t extended_size = 0;
    std::uint8_t memory_type = 0x1A;
    std::uint16_t speed = 0;
    std::uint16_t configured_speed = 0;
    std::uint32_t extended_speed = 0;
    std::uint32_t extended_configured_speed = 0;
    std::string locator = "DIMM A1";
    std::string manufacturer = "Maker";
    std::string part_number = "PN-1";
    std::uint8_t length = 0x5C;

    SmbiosRecord record() const {
        SmbiosRecord r(17, length, {locator, manufacturer, part_number});
        r.formatted.u16(12, size_word).u8(16, 1).u8(18, memory_type).u16(21, speed).u8(23, 2).u8(26, 3);
        if (length >= 32)
            r.formatted.u32(28, extended_size);
        if (length >= 34)
            r.formatted.u16(32, configured_speed);
        if (length >= 92)
            r.formatted.u32(84, extended_speed).u32(88, extended_configured_speed);
        r.formatted.resize(length);
        return r;
    }
};

}  // namespace veltra::test
