#include "platform/emulated/emulated_network.h"

#include <algorithm>

#include <fmt/format.h>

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
        auto address = network::canonical_dns_server(text, family);
        if (!address)
            return fail(emulated_windows_error(kErrorInvalidParameter, call));
        canonical.push_back(std::move(*address));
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
    // The machine knows its adapters by their GUID text, in any letter case.
    const network::DnsSettingsCalls calls{
        .apply =
            [&](const network::InterfaceGuid&, const std::vector<std::string>& servers, DnsFamily family) {
                return write_dns_servers(machine, elevation, adapter, family, servers);
            },
        .read = [&](const network::InterfaceGuid&,
                    DnsFamily family) { return read_dns_servers(machine, adapter, family); },
    };
    return network::set_dns_servers(adapter, ipv4, ipv6, calls);
}

}  // namespace veltra::platform::emulated
