#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace veltra::shell {

// The updater's public key file: an untrusted comment line, then the Ed25519 key line in
// Base64 ("Ed", an 8-byte key id, the 32-byte key).
struct UpdatePublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

Result<UpdatePublicKey> parse_update_public_key(std::string_view file_text);

// Whether a configured `pubkey` (standard Base64 of that file) is usable.
bool update_public_key_configured(std::string_view pubkey_base64);

}  // namespace veltra::shell
