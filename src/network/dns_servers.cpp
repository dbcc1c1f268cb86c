#include "network/dns_servers.h"

#include <charconv>
#include <locale>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "base/ids.h"

namespace veltra::network {

namespace {

template <class T>
T hex_field(std::string_view text) {
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

bool same_servers(const std::vector<std::string>& wanted, const std::vector<std::string>& got,
                  DnsFamily family) {
    if (wanted.size() != got.size())
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Equal addresses have one standard text.
        auto a = canonical_dns_server(wanted[i], family);
        auto b = canonical_dns_server(got[i], family);
        if (!a || !b || *a != *b)
            return false;
    }
    return true;
}

}  // namespace

Result<InterfaceGuid> parse_adapter_id(std::string_view text) {
    if (!is_guid_text(text))
        return fail(AppError::invalid_input("invalid network adapter id"));
    // The syntax check fixes every group's place: 8-4-4-4-12 at offsets 0, 9, 14, 19 and 24.
    InterfaceGuid guid;
    guid.data1 = hex_field<std::uint32_t>(text.substr(0, 8));
    guid.data2 = hex_field<std::uint16_t>(text.substr(9, 4));
    guid.data3 = hex_field<std::uint16_t>(text.substr(14, 4));
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
        guid.data4[i] = hex_field<std::uint8_t>(text.substr(at, 2));
    }
    return guid;
}

std::vector<std::string> split_name_servers(std::string_view text) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(", ;"));
    for (auto& piece : pieces)
        boost::algorithm::trim(piece, std::locale::classic());
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

Result<> verify_dns_servers(const std::vector<std::string>& wanted_ipv4,
                            const std::vector<std::string>& wanted_ipv6,
                            const std::vector<std::string>& got_ipv4,
                            const std::vector<std::string>& got_ipv6) {
    if (!same_servers(wanted_ipv4, got_ipv4, DnsFamily::IPv4) ||
        !same_servers(wanted_ipv6, got_ipv6, DnsFamily::IPv6))
        return fail(AppError::os("the DNS servers were not applied as requested"));
    return {};
}

Result<> set_dns_servers(std::string_view adapter, const std::vector<std::string>& ipv4,
                         const std::vector<std::string>& ipv6, const DnsSettingsCalls& calls) {
    const InterfaceGuid guid = TRY(parse_adapter_id(adapter));
    TRY(calls.apply(guid, ipv4, DnsFamily::IPv4));
    TRY(calls.apply(guid, ipv6, DnsFamily::IPv6));
    const auto got_ipv4 = TRY(calls.read(guid, DnsFamily::IPv4));
    const auto got_ipv6 = TRY(calls.read(guid, DnsFamily::IPv6));
    return verify_dns_servers(ipv4, ipv6, got_ipv4, got_ipv6);
}

}  // namespace veltra::network
