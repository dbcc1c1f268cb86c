#include "base/ids.h"

#include <array>
#include <random>

#include <fmt/format.h>

namespace veltra {

std::string new_uuid_v4() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 8) {
        auto word = engine();
        for (std::size_t j = 0; j < 8; ++j)
            b[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

bool is_guid_text(std::string_view text) {
    static constexpr std::array<std::size_t, 5> lengths{8, 4, 4, 4, 12};
    std::size_t group = 0, run = 0;
    for (char c : text) {
        if (c == '-') {
            if (group >= lengths.size() || run != lengths[group])
                return false;
            ++group;
            run = 0;
            continue;
        }
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
        ++run;
    }
    return group == 4 && run == lengths[4];
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decode_char(char c, char c62, char c63) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == c62)
        return 62;
    if (c == c63)
        return 63;
    return -1;
}

// Both alphabets of RFC 4648 decode alike but for two characters; padding is the caller's.
Result<std::string> decode_groups(std::string_view text, char c62, char c63) {
    if (text.size() % 4 == 1)
        return fail(AppError::invalid_input("base64 text has a dangling character"));
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = decode_char(c, c62, c63);
        if (v < 0)
            return fail(AppError::invalid_input(fmt::format("invalid base64 character {:?}", c)));
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, so that one text decodes one way only.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail(AppError::invalid_input("base64 text has non-zero trailing bits"));
    return out;
}
}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += kAlphabet[(acc << (6 - bits)) & 0x3F];
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> base64url_decode(std::string_view text) {
    return decode_groups(text, '-', '_');
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return fail(AppError::invalid_input("base64 text is not padded"));
    std::size_t padding = 0;
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=')
        ++padding;
    return decode_groups(text.substr(0, text.size() - padding), '+', '/');
}

}  // namespace veltra
