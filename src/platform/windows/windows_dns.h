#pragma once

// Static DNS servers per interface through IP Helper. Its interface DNS functions exist from
// Windows 10 version 2004 on, and Wine lacks them, so they are looked up in iphlpapi.dll at
// run time; where they are missing a change fails and a read gives no servers.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "network/dns_servers.h"

namespace veltra::platform::windows {

// DNS_INTERFACE_SETTINGS of netioapi.h (version 1), which mingw-w64's headers lack.
struct DnsInterfaceSettings {
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};

inline constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
inline constexpr ULONG64 kDnsSettingIpv6 = 0x1;
inline constexpr ULONG64 kDnsSettingNameServer = 0x2;

// The three entry points; a null one is missing from this system.
struct DnsSettingsApi {
    DWORD(WINAPI* set)(GUID, const DnsInterfaceSettings*) = nullptr;
    DWORD(WINAPI* get)(GUID, DnsInterfaceSettings*) = nullptr;
    void(WINAPI* free)(DnsInterfaceSettings*) = nullptr;

    // iphlpapi.dll's, looked up once.
    static const DnsSettingsApi& system();
};

// Unpaired surrogates make a text invalid; such a text reads as empty.
bool valid_utf16(std::wstring_view text);

GUID to_windows_guid(const network::InterfaceGuid& id);

// Replaces the family's static servers; an empty list makes the family automatic again.
Result<> apply_dns_servers(const GUID& guid, const std::vector<std::string>& servers,
                           network::DnsFamily family, const DnsSettingsApi& api = DnsSettingsApi::system());
// The family's static servers; any failure gives none.
std::vector<std::string> read_static_dns(const GUID& guid, network::DnsFamily family,
                                         const DnsSettingsApi& api = DnsSettingsApi::system());

// The elevated helper's DNS change (network::set_dns_servers on these calls).
Result<> set_dns_servers(std::string_view adapter, const std::vector<std::string>& ipv4,
                         const std::vector<std::string>& ipv6,
                         const DnsSettingsApi& api = DnsSettingsApi::system());

}  // namespace veltra::platform::windows
