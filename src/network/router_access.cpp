#include "network/router_access.h"

namespace veltra::network {

std::string_view protocol_label(PortProtocol protocol) {
    switch (protocol) {
        case PortProtocol::Tcp:
            return "TCP";
        case PortProtocol::Udp:
            return "UDP";
        case PortProtocol::Both:
            return "TCP+UDP";
    }
    return "TCP";
}

std::string_view mapping_protocol_name(MappingProtocol protocol) {
    return protocol == MappingProtocol::Tcp ? "TCP" : "UDP";
}

std::vector<MappingProtocol> mapping_protocols(PortProtocol protocol) {
    switch (protocol) {
        case PortProtocol::Tcp:
            return {MappingProtocol::Tcp};
        case PortProtocol::Udp:
            return {MappingProtocol::Udp};
        case PortProtocol::Both:
            return {MappingProtocol::Tcp, MappingProtocol::Udp};
    }
    return {};
}

std::string_view router_method_name(RouterMethod method) {
    return method == RouterMethod::Upnp ? "UPnP" : "NAT-PMP";
}

Result<RouterMethod> router_method_from_name(std::string_view name) {
    if (name == "UPnP")
        return RouterMethod::Upnp;
    if (name == "NAT-PMP")
        return RouterMethod::NatPmp;
    return fail(AppError::data_format(std::string("unknown router method `") + std::string(name) + "`"));
}

}  // namespace veltra::network
