#include "shell/update_key.h"

#include <algorithm>

#include "base/ids.h"

namespace veltra::shell {

namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment:";

AppError bad_key() {
    return AppError::data_format("not an update public key file");
}

// Structure only (lead and continuation bytes), which is what the key file can get wrong.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        if (len == 0 || i + len > text.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

}  // namespace

Result<UpdatePublicKey> parse_update_public_key(std::string_view text) {
    auto newline = text.find('\n');
    if (newline == std::string_view::npos)
        return fail(bad_key());
    if (!text.substr(0, newline).starts_with(kCommentPrefix))
        return fail(bad_key());
    std::string_view rest = text.substr(newline + 1);
    std::string_view key_line = trim_line_end(rest.substr(0, rest.find('\n')));
    auto decoded = base64_decode(key_line);
    if (!decoded || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0)
        return fail(bad_key());
    UpdatePublicKey key;
    std::copy_n(decoded->begin() + 2, 8, key.key_id.begin());
    std::copy_n(decoded->begin() + 10, 32, key.key.begin());
    return key;
}

bool update_public_key_configured(std::string_view pubkey_base64) {
    auto file = base64_decode(pubkey_base64);
    return file && valid_utf8(*file) && parse_update_public_key(*file).has_value();
}

}  // namespace veltra::shell
