#pragma once

// A DNS server's address as text, in the form every layer compares and stores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::sys {

enum class DnsFamily : std::uint8_t { IPv4, IPv6 };

// The server's address in its standard text form, or none when the text is no address of that
// family. An IPv6 address with a zone index ("fe80::1%2") is no server address.
std::optional<std::string> canonical_dns_server(std::string_view text, DnsFamily family);

}  // namespace veltra::sys
