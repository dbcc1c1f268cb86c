#include "network/natpmp.h"

#include <array>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "network/timed_receive.h"

namespace veltra::network {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::uint8_t kOpExternal = 0;
constexpr std::uint8_t kReplyBit = 128;

std::uint8_t map_opcode(MappingProtocol protocol) {
    return protocol == MappingProtocol::Tcp ? 2 : 1;
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
    return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
           (std::uint32_t{in[at + 2]} << 8) | std::uint32_t{in[at + 3]};
}

AppError unexpected_reply() {
    return AppError::os("unexpected NAT-PMP reply");
}

Result<> check_header(std::span<const std::uint8_t> reply, std::size_t min_size, std::uint8_t opcode) {
    if (reply.size() < min_size || reply[0] != 0 || reply[1] != kReplyBit + opcode)
        return fail(unexpected_reply());
    return {};
}

std::vector<std::uint8_t> mapping_request(std::uint8_t opcode, std::uint16_t port, std::uint16_t external,
                                          std::uint32_t lifetime) {
    std::vector<std::uint8_t> out(12, 0);
    out[1] = opcode;
    put16(out, 4, port);
    put16(out, 6, external);
    put32(out, 8, lifetime);
    return out;
}

}  // namespace

std::string natpmp_result_text(std::uint16_t code) {
    switch (code) {
        case 1:
            return "The router does not support this version of NAT-PMP.";
        case 2:
            return "The router refused to forward ports. Check that NAT-PMP / UPnP port forwarding is "
                   "allowed in "
                   "its settings.";
        case 3:
            return "Your router answered but reports it has no internet address of its own (NAT-PMP code 3). "
                   "It "
                   "probably sits behind another router or your provider's modem (double NAT). Forward the "
                   "port on "
                   "that outer device, or set it to bridge mode.";
        case 4:
            return "The router has no room for more port forwards.";
        case 5:
            return "The router does not support this request.";
        default:
            return fmt::format("The router reported error {}.", code);
    }
}

std::vector<std::uint8_t> natpmp_external_request() {
    return {0, kOpExternal};
}

std::vector<std::uint8_t> natpmp_map_request(MappingProtocol protocol, std::uint16_t port,
                                             std::uint32_t lifetime) {
    return mapping_request(map_opcode(protocol), port, port, lifetime == 0 ? 1 : lifetime);
}

std::vector<std::uint8_t> natpmp_unmap_request(MappingProtocol protocol, std::uint16_t port) {
    return mapping_request(map_opcode(protocol), port, 0, 0);
}

Result<NatPmpExternal> parse_natpmp_external(std::span<const std::uint8_t> reply, Ipv4 local) {
    TRY(check_header(reply, 12, kOpExternal));
    if (const std::uint16_t code = get16(reply, 2); code != 0)
        return NatPmpExternal{local, natpmp_result_text(code)};
    const Ipv4 address(get32(reply, 8));
    if (address.is_unspecified())
        return NatPmpExternal{local, natpmp_result_text(3)};
    return NatPmpExternal{local, address};
}

Result<PortMapping> parse_natpmp_mapping(std::span<const std::uint8_t> reply, MappingProtocol protocol) {
    TRY(check_header(reply, 16, map_opcode(protocol)));
    if (const std::uint16_t code = get16(reply, 2); code != 0)
        return fail(AppError::os(natpmp_result_text(code)));
    return PortMapping{.lease = get32(reply, 12), .external_port = get16(reply, 10)};
}

Result<NatPmpExchange> natpmp_request(const NatPmpTarget& target, std::span<const std::uint8_t> request) {
    asio::io_context io;
    udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec)
        socket.bind(udp::endpoint(udp::v4(), 0), ec);
    if (!ec)
        socket.connect(udp::endpoint(target.gateway, target.port), ec);
    if (ec)
        return fail(AppError::io_message(ec.message()));
    const udp::endpoint local = socket.local_endpoint(ec);
    if (ec)
        return fail(AppError::io_message(ec.message()));
    if (!local.address().is_v4())
        return fail(AppError::unsupported("IPv6 route to router"));

    std::chrono::milliseconds wait = target.first_wait;
    for (int attempt = 0; attempt < 4; ++attempt, wait *= 2) {
        socket.send(asio::buffer(request.data(), request.size()), 0, ec);
        if (ec)
            return fail(AppError::io_message(ec.message()));
        std::array<std::uint8_t, 64> buffer{};
        if (auto received = receive_within(io, socket, asio::buffer(buffer), wait))
            return NatPmpExchange{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*received)},
                                  local.address().to_v4()};
    }
    return fail(AppError::unsupported("the router did not answer NAT-PMP"));
}

Result<NatPmpExternal> natpmp_external_address(const NatPmpTarget& target) {
    const auto exchange = TRY(natpmp_request(target, natpmp_external_request()));
    return parse_natpmp_external(exchange.reply, exchange.local);
}

Result<PortMapping> natpmp_map_port(const NatPmpTarget& target, MappingProtocol protocol, std::uint16_t port,
                                    std::uint32_t lifetime) {
    const auto exchange = TRY(natpmp_request(target, natpmp_map_request(protocol, port, lifetime)));
    return parse_natpmp_mapping(exchange.reply, protocol);
}

Result<> natpmp_unmap_port(const NatPmpTarget& target, MappingProtocol protocol, std::uint16_t port) {
    const auto exchange = TRY(natpmp_request(target, natpmp_unmap_request(protocol, port)));
    TRY(parse_natpmp_mapping(exchange.reply, protocol));
    return {};
}

}  // namespace veltra::network
