/*
 * Stores each network adapter's GUID and DNS server lists in the machine's "dns" section, together
 * with a record of cache flushes. Reads parse the section into a vector of adapters; changes parse
 * it inside an update, edit that copy and write the list back before the update saves the file. An
 * adapter record is created by asking for an interface's record, and the DNS functions then find
 * it by GUID and fail when there is none. No callback here may call back into the machine, because
 * each read or update takes the machine's lock for itself.
 */
#include "platform/emulated/emulated_network.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/time.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

using json::Json;

namespace {

constexpr std::string_view kSection = "dns";
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNotFound = 1168;

// The GUID and interface name are required, since an entry is looked up by them. An absent "mac"
// becomes an empty string and an absent server list an empty one, so an entry holding just the two
// required fields is valid.
Result<EmulatedAdapter> read_adapter(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "adapter"));
    EmulatedAdapter adapter;
    adapter.guid = TRY(r.required("guid", json::read_string));
    adapter.interface = TRY(r.required("interface", json::read_string));
    adapter.mac = TRY(r.with_default("mac", json::read_string, std::string{}));
    auto list = [](const Json& v) { return json::read_array(v, json::read_string); };
    adapter.ipv4 = TRY(r.with_default("ipv4", list, std::vector<std::string>{}));
    adapter.ipv6 = TRY(r.with_default("ipv6", list, std::vector<std::string>{}));
    return adapter;
}

// The pointer leads into the caller's vector, so it holds only until that vector grows or goes
// away. Letter case is ignored, unlike the interface and hardware address comparisons in
// adapter_records, which are exact.
EmulatedAdapter* find(std::vector<EmulatedAdapter>& adapters, std::string_view guid) {
    auto it = std::ranges::find_if(
        adapters, [&](const EmulatedAdapter& a) { return sys::equals_ignoring_ascii_case(a.guid, guid); });
    return it == adapters.end() ? nullptr : &*it;
}

std::string_view family_call(DnsFamily family) {
    return family == DnsFamily::IPv4 ? "SetInterfaceDnsSettings (IPv4)" : "SetInterfaceDnsSettings (IPv6)";
}

}  // namespace

// A state without the section has no adapters yet, which is a success with an empty list. Errors
// come back bare; callers pass them through from_state so that they name the state file and
// section.
Result<std::vector<EmulatedAdapter>> read_adapters(const Json& state) {
    const auto section = state.find(kSection);
    if (section == state.end())
        return std::vector<EmulatedAdapter>{};
    auto r = TRY(json::ObjectReader::open(*section, "dns"));
    return r.with_default(
        "adapters", [](const Json& v) { return json::read_array(v, read_adapter); },
        std::vector<EmulatedAdapter>{});
}

// Replaces the whole adapter list, so callers must pass every adapter and not just the changed
// one. Each entry is rebuilt from the five fields below; any other key in a stored entry is not
// carried over.
void write_adapters(Json& state, const std::vector<EmulatedAdapter>& adapters) {
    Json list = Json::array();
    for (const auto& a : adapters) {
        Json item = Json::object();
        item["guid"] = a.guid;
        item["interface"] = a.interface;
        item["mac"] = a.mac;
        item["ipv4"] = a.ipv4;
        item["ipv6"] = a.ipv6;
        list.push_back(std::move(item));
    }
    // Only "adapters" is replaced in an existing section, which keeps the "cache" record beside
    // it. A section just created by this lookup is null and becomes an object first.
    Json& section = state[std::string(kSection)];
    if (!section.is_object())
        section = Json::object();
    section["adapters"] = std::move(list);
}

Result<std::string> adapter_guid(const EmulatedMachine& machine, std::string_view interface, std::string_view mac) {
    if (interface.empty())
        return fail(AppError::invalid_input("empty network interface name"));
    // One key in gives exactly one record out on success, so front() has an element. An empty
    // hardware address is a key like any other: "eth0" with no address and "eth0" with one are two
    // different adapters.
    auto records = TRY(adapter_records(machine, {{std::string(interface), std::string(mac)}}));
    return records.front().guid;
}

Result<std::vector<EmulatedAdapter>> adapter_records(const EmulatedMachine& machine,
                                                     const std::vector<InterfaceKey>& interfaces) {
    // Answers the records, or none when an interface has no record yet.
    auto look_up = [&](const std::vector<EmulatedAdapter>& known) -> std::optional<std::vector<EmulatedAdapter>> {
        std::vector<EmulatedAdapter> out;
        for (const auto& key : interfaces) {
            auto it = std::ranges::find_if(
                known, [&](const EmulatedAdapter& a) { return a.interface == key.interface && a.mac == key.mac; });
            if (it == known.end())
                return std::nullopt;
            out.push_back(*it);
        }
        return out;
    };
    // A read comes first so that the usual case, where each interface is known, does not rewrite
    // the state file. An empty request also ends here, with an empty list.
    auto found =
        TRY(machine.read([&](const Json& state) -> Result<std::optional<std::vector<EmulatedAdapter>>> {
            return look_up(TRY(machine.from_state(read_adapters(state), kSection)));
        }));
    if (found)
        return std::move(*found);
    return machine.update([&](Json& state) -> Result<std::vector<EmulatedAdapter>> {
        // The lock was released after the read, so another process may have added some of these
        // interfaces meanwhile. The list is read again, and only what is still missing gets a
        // GUID; using the earlier answer could give one interface two records.
        auto adapters = TRY(machine.from_state(read_adapters(state), kSection));
        for (const auto& key : interfaces) {
            // The search covers entries added earlier in this loop, so a key requested twice gets
            // one GUID. Name and address must both match: with eth0/aa stored, a request for
            // eth0/bb adds a second record and leaves the first in place.
            const bool known = std::ranges::any_of(
                adapters, [&](const EmulatedAdapter& a) { return a.interface == key.interface && a.mac == key.mac; });
            if (!known)
                adapters.push_back(EmulatedAdapter{new_uuid_v4(), key.interface, key.mac, {}, {}});
        }
        write_adapters(state, adapters);
        // The lookup cannot come back empty now, as each requested key was either found or just
        // added. It also puts the records in the order of the request rather than of the file.
        return std::move(*look_up(adapters));
    });
}

// Works on the raw JSON without parsing the adapters, so an unreadable adapter list does not stop
// a flush from being recorded, and the list stays as it is.
Result<> record_dns_cache_flush(const EmulatedMachine& machine) {
    return machine.update([](Json& state) -> Result<> {
        Json& section = state[std::string(kSection)];
        if (!section.is_object())
            section = Json::object();
        Json& cache = section["cache"];
        if (!cache.is_object())
            cache = Json::object();
        // A missing count, or one that is not an unsigned number, counts as 0: a stored 4 becomes
        // 5, while a stored "4" or -4 becomes 1.
        const std::uint64_t flushes = cache.contains("flushes") && cache["flushes"].is_number_unsigned()
                                          ? cache["flushes"].get<std::uint64_t>()
                                          : 0;
        cache["flushes"] = flushes + 1;
        cache["lastFlush"] = format_rfc3339(utc_now());
        return {};
    });
}

Result<std::vector<EmulatedAdapter>> list_adapters(const EmulatedMachine& machine) {
    return machine.read(
        [&](const Json& state) { return machine.from_state(read_adapters(state), kSection); });
}

Result<std::vector<std::string>> read_dns_servers(const EmulatedMachine& machine, std::string_view guid,
                                                  DnsFamily family) {
    return machine.read([&](const Json& state) -> Result<std::vector<std::string>> {
        auto adapters = TRY(machine.from_state(read_adapters(state), kSection));
        const EmulatedAdapter* adapter = find(adapters, guid);
        if (!adapter)
            return fail(emulated_windows_error(kErrorNotFound, "GetInterfaceDnsSettings"));
        // An empty list is a successful answer, distinct from the error for an unknown adapter.
        return family == DnsFamily::IPv4 ? adapter->ipv4 : adapter->ipv6;
    });
}

Result<> write_dns_servers(const EmulatedMachine& machine, Elevation elevation, std::string_view guid,
                           DnsFamily family, const std::vector<std::string>& servers) {
    const std::string_view call = family_call(family);
    // Checks run in a fixed order: elevation, then the addresses, then the adapter. A caller that
    // is not elevated gets access denied even for a bad address, and the machine is not locked
    // until the first two have passed.
    if (elevation != Elevation::Elevated)
        return fail(emulated_windows_error(sys::kErrorAccessDenied, call));
    // The full list is converted before anything is stored, so one bad address among several
    // leaves the adapter's servers unchanged. An empty list passes and clears the family's stored
    // servers.
    std::vector<std::string> canonical;
    for (const auto& text : servers) {
        auto address = network::canonical_dns_server(text, family);
        if (!address)
            return fail(emulated_windows_error(kErrorInvalidParameter, call));
        canonical.push_back(std::move(*address));
    }
    return machine.update([&](Json& state) -> Result<> {
        auto adapters = TRY(machine.from_state(read_adapters(state), kSection));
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
