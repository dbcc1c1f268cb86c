#include "sys/dns_address.h"

#include <boost/asio/ip/address.hpp>

namespace veltra::sys {

std::optional<std::string> canonical_dns_server(std::string_view text, DnsFamily family) {
    boost::system::error_code ec;
    const std::string s(text);
    // The parser reads up to the first NUL; text after one makes it no address.
    if (s.find('\0') != std::string::npos)
        return std::nullopt;
    if (family == DnsFamily::IPv4) {
        auto v4 = boost::asio::ip::make_address_v4(s, ec);
        if (ec)
            return std::nullopt;
        return v4.to_string();
    }
    auto v6 = boost::asio::ip::make_address_v6(s, ec);
    // A zone index is not a server address.
    if (ec || v6.scope_id() != 0)
        return std::nullopt;
    return v6.to_string();
}

}  // namespace veltra::sys
