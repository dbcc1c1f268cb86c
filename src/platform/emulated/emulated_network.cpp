#include "platform/emulated/emulated_network.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "base/ids.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

using json::Json;

namespace {

constexpr std::string_view kSection = "dns";
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNotFound = 1168;

Result<EmulatedAdapter> read_adapter(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "adapter"));
    EmulatedAdapter adapter;
    adapter.guid = TRY(r.required("guid", json::read_string));
    adapter.interface = TRY(r.required("interface", json::read_string));
    auto list = [](const Json& v) { return json::read_array(v, json::read_string); };
    adapter.ipv4 = TRY(r.with_default("ipv4", list, std::vector<std::string>{}));
    adapter.ipv6 = TRY(r.with_default("ipv6", list, std::vector<std::string>{}));
    return adapter;
}

template <class T>
Result<T> from_state(Result<T> read, const EmulatedMachine& machine) {
    if (read)
        return read;
    return fail(AppError::data_format(
        fmt::format("{}: {}: {}", machine.state_file().string(), kSection, read.error().detail())));
}

EmulatedAdapter* find(std::vector<EmulatedAdapter>& adapters, std::string_view guid) {
    auto it = std::ranges::find_if(
        adapters, [&](const EmulatedAdapter& a) { return sys::equals_ignoring_ascii_case(a.guid, guid); });
    return it == adapters.end() ? nullptr : &*it;
}

std::optional<boost::asio::ip::address> parse_address(std::string_view text, DnsFamily family) {
    boost::system::error_code ec;
    const std::string s(text);
    if (family == DnsFamily::IPv4) {
        auto v4 = boost::asio::ip::make_address_v4(s, ec);
        if (ec)
            return std::nullopt;
        return boost::asio::ip::address(v4);
    }
    auto v6 = boost::asio::ip::make_address_v6(s, ec);
    // A zone index is not a server address.
    if (ec || v6.scope_id() != 0)
        return std::nullopt;
    return boost::asio::ip::address(v6);
}

std::string_view family_call(DnsFamily family) {
    return family == DnsFamily::IPv4 ? "SetInterfaceDnsSettings (IPv4)" : "SetInterfaceDnsSettings (IPv6)";
}

}  // namespace

Result<std::vector<EmulatedAdapter>> read_adapters(const Json& state) {
    const auto section = state.find(kSection);
    if (section == state.end())
        return std::vector<EmulatedAdapter>{};
    auto r = TRY(json::ObjectReader::open(*section, "dns"));
    return r.with_default(
        "adapters", [](const Json& v) { return json::read_array(v, read_adapter); },
        std::vector<EmulatedAdapter>{});
}

void write_adapters(Json& state, const std::vector<EmulatedAdapter>& adapters) {
    Json list = Json::array();
    for (const auto& a : adapters) {
        Json item = Json::object();
        item["guid"] = a.guid;
        item["interface"] = a.interface;
        item["ipv4"] = a.ipv4;
        item["ipv6"] = a.ipv6;
        list.push_back(std::move(item));
    }
    Json& section = state[std::string(kSection)];
    if (!section.is_object())
        section = Json::object();
    section["adapters"] = std::move(list);
}

Result<std::string> adapter_guid(const EmulatedMachine& machine, std::string_view interface) {
    if (interface.empty())
        return fail(AppError::invalid_input("empty network interface name"));
    return machine.update([&](Json& state) -> Result<std::string> {
        auto adapters = TRY(from_state(read_adapters(state), machine));
        for (const auto& a : adapters) {
            if (a.interface == interface)
                return a.guid;
        }
        EmulatedAdapter adapter{new_uuid_v4(), std::string(interface), {}, {}};
        std::string guid = adapter.guid;
        adapters.push_back(std::move(adapter));
        write_adapters(state, adapters);
        return guid;
    });
}

Result<std::vector<EmulatedAdapter>> list_adapters(const EmulatedMachine& machine) {
    return machine.read([&](const Json& state) { return from_state(read_adapters(state), machine); });
}

Result<std::vector<std::string>> read_dns_servers(const EmulatedMachine& machine, std::string_view guid,
                                                  DnsFamily family) {
    return machine.read([&](const Json& state) -> Result<std::vector<std::string>> {
        auto adapters = TRY(from_state(read_adapters(state), machine));
        const EmulatedAdapter* adapter = find(adapters, guid);
        if (!adapter)
            return fail(emulated_windows_error(kErrorNotFound, "GetInterfaceDnsSettings"));
        return family == DnsFamily::IPv4 ? adapter->ipv4 : adapter->ipv6;
    });
}

Result<> write_dns_servers(const EmulatedMachine& machine, Elevation elevation, std::string_view guid,
                           DnsFamily family, const std::vector<std::string>& servers) {
    const std::string_view call = family_call(family);
    if (elevation != Elevation::Elevated)
        return fail(emulated_windows_error(sys::kErrorAccessDenied, call));
    std::vector<std::string> canonical;
    for (const auto& text : servers) {
        auto address = parse_address(text, family);
        if (!address)
            return fail(emulated_windows_error(kErrorInvalidParameter, call));
        canonical.push_back(address->to_string());
    }
    return machine.update([&](Json& state) -> Result<> {
        auto adapters = TRY(from_state(read_adapters(state), machine));
        EmulatedAdapter* adapter = find(adapters, guid);
        if (!adapter)
            return fail(emulated_windows_error(kErrorNotFound, call));
        (family == DnsFamily::IPv4 ? adapter->ipv4 : adapter->ipv6) = canonical;
        write_adapters(state, adapters);
        return {};
    });
}

Result<> set_dns_servers(const EmulatedMachine& machine, Elevation elevation, std::string_view adapter,
                         const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6) {
    if (!is_guid_text(adapter))
        return fail(AppError::invalid_input("invalid network adapter id"));
    TRY(write_dns_servers(machine, elevation, adapter, DnsFamily::IPv4, ipv4));
    TRY(write_dns_servers(machine, elevation, adapter, DnsFamily::IPv6, ipv6));
    // Compared as addresses, so the stored canonical form of an equal address still matches.
    auto same = [](const std::vector<std::string>& wanted, const std::vector<std::string>& got,
                   DnsFamily family) {
        if (wanted.size() != got.size())
            return false;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            auto a = parse_address(wanted[i], family);
            auto b = parse_address(got[i], family);
            if (!a || !b || *a != *b)
                return false;
        }
        return true;
    };
    const auto got4 = TRY(read_dns_servers(machine, adapter, DnsFamily::IPv4));
    const auto got6 = TRY(read_dns_servers(machine, adapter, DnsFamily::IPv6));
    if (!same(ipv4, got4, DnsFamily::IPv4) || !same(ipv6, got6, DnsFamily::IPv6))
        return fail(AppError::os("the DNS servers were not applied as requested"));
    return {};
}

}  // namespace veltra::platform::emulated
