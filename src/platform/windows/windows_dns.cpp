/*
 * Writes and reads an interface's static DNS servers through entry points found at run time.
 * set_dns_servers() passes apply_dns_servers() and read_static_dns() as callbacks to
 * network::set_dns_servers, and here the interface id and the lists are only converted. Each of
 * those calls handles one address family, whose servers travel as a single comma-separated wide
 * string. A missing setter is an error, while a missing getter or a failed read gives an empty
 * list, just as an interface without servers does.
 */
#include "platform/windows/windows_dns.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

using network::DnsFamily;

namespace {

template <class Function>
Function lookup(HMODULE dll, const char* name) {
    // The step through void* avoids the compiler's warning about casting between unrelated
    // function types.
    return dll ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(dll, name))) : nullptr;
}

}  // namespace

bool valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right after it: D83D DE00 passes, D83D at the end
            // or before a letter does not.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}


const DnsSettingsApi& DnsSettingsApi::system() {
    static const DnsSettingsApi api = [] {
        // Loaded from the system folder only and never freed, as the pointers are used until the
        // process ends.
        HMODULE dll = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        DnsSettingsApi out;
        out.set = lookup<decltype(out.set)>(dll, "SetInterfaceDnsSettings");
        out.get = lookup<decltype(out.get)>(dll, "GetInterfaceDnsSettings");
        out.free = lookup<decltype(out.free)>(dll, "FreeInterfaceDnsSettings");
        return out;
    }();
    return api;
}

GUID to_windows_guid(const network::InterfaceGuid& id) {
    GUID guid{};
    guid.Data1 = id.data1;
    guid.Data2 = id.data2;
    guid.Data3 = id.data3;
    std::ranges::copy(id.data4, guid.Data4);
    return guid;
}

Result<> apply_dns_servers(const GUID& guid, const std::vector<std::string>& servers, DnsFamily family,
                           const DnsSettingsApi& api) {
    if (!api.set)
        return fail(
            AppError::unsupported("Changing DNS servers needs Windows 10 version 2004 or later "
                                  "(SetInterfaceDnsSettings is missing)."));
    // NameServer is a pointer to writable text, so the string is a local that outlives the call.
    std::wstring text = to_wide(fmt::format("{}", fmt::join(servers, ",")));
    DnsInterfaceSettings settings{};
    settings.Version = kDnsInterfaceSettingsVersion1;
    // For IPv6 both bits are set (0x2 | 0x1 = 0x3); for IPv4 the name server bit stands alone.
    settings.Flags = kDnsSettingNameServer | (family == DnsFamily::IPv6 ? kDnsSettingIpv6 : 0);
    settings.NameServer = text.data();
    if (const DWORD code = api.set(guid, &settings); code != NO_ERROR)
        return fail(AppError::os(fmt::format("Windows could not change the DNS servers (error {})", code)));
    return {};
}

std::vector<std::string> read_static_dns(const GUID& guid, DnsFamily family, const DnsSettingsApi& api) {
    if (!api.get)
        return {};
    DnsInterfaceSettings settings{};
    settings.Version = kDnsInterfaceSettingsVersion1;
    settings.Flags = family == DnsFamily::IPv6 ? kDnsSettingIpv6 : 0;
    if (api.get(guid, &settings) != NO_ERROR)
        return {};
    std::vector<std::string> servers;
    // The text belongs to the API, so it is copied into `servers` before the free below.
    if (settings.NameServer) {
        const std::wstring_view text(settings.NameServer);
        if (valid_utf16(text))
            servers = network::split_name_servers(from_wide(text));
    }
    if (api.free)
        api.free(&settings);
    return servers;
}

Result<> set_dns_servers(std::string_view adapter, const std::vector<std::string>& ipv4,
                         const std::vector<std::string>& ipv6, const DnsSettingsApi& api) {
    const network::DnsSettingsCalls calls{
        .apply =
            [&](const network::InterfaceGuid& id, const std::vector<std::string>& servers, DnsFamily family) {
                return apply_dns_servers(to_windows_guid(id), servers, family, api);
            },
        .read = [&](const network::InterfaceGuid& id, DnsFamily family) -> Result<std::vector<std::string>> {
            return read_static_dns(to_windows_guid(id), family, api);
        },
    };
    return network::set_dns_servers(adapter, ipv4, ipv6, calls);
}

}  // namespace veltra::platform::windows
