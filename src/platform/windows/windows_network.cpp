// winsock2.h before windows.h, which IP Helper's headers need.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include "platform/windows/windows_network.h"

#include <fmt/format.h>

#include "network/dns_servers.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_dns.h"

namespace veltra::platform::windows {

namespace {

constexpr ULONG kFirstBufferBytes = 16384;
constexpr DWORD kIfTypeSoftwareLoopback = 24;
constexpr DWORD kIfTypeTunnel = 131;
constexpr DWORD kFlushWaitMs = 30000;

std::string text_of(PWCHAR text) {
    if (!text)
        return {};
    const std::wstring_view view(text);
    return valid_utf16(view) ? from_wide(view) : std::string{};
}

std::optional<std::string> address_text(const SOCKET_ADDRESS& address, bool ipv4_only) {
    if (!address.lpSockaddr || address.iSockaddrLength < 8)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    const auto family = address.lpSockaddr->sa_family;
    if (family == AF_INET) {
        if (address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in)))
            return std::nullopt;
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
            return std::nullopt;
        return std::string(text);
    }
    if (family != AF_INET6 || ipv4_only || address.iSockaddrLength < 24)
        return std::nullopt;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
    // The site-local placeholders Windows lists when IPv6 has no server.
    if (in6->sin6_addr.s6_addr[0] == 0xfe && in6->sin6_addr.s6_addr[1] == 0xc0)
        return std::nullopt;
    if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)))
        return std::nullopt;
    return std::string(text);
}

}  // namespace

std::uint32_t call_with_growing_buffer(std::vector<std::uint64_t>& buffer,
                                       const std::function<std::uint32_t(void*, unsigned long*)>& call) {
    unsigned long size = kFirstBufferBytes;
    std::uint32_t code = ERROR_BUFFER_OVERFLOW;
    for (int round = 0; round < kMaxAdapterListRounds && code == ERROR_BUFFER_OVERFLOW; ++round) {
        buffer.assign((size + 7) / 8, 0);
        size = static_cast<unsigned long>(buffer.size() * 8);
        code = call(buffer.data(), &size);
    }
    return code;
}

Result<std::vector<network::AdapterInfo>> WindowsNetwork::adapters() const {
    std::vector<std::uint64_t> buffer;
    const std::uint32_t code = call_with_growing_buffer(buffer, [](void* data, unsigned long* size) {
        return static_cast<std::uint32_t>(::GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST, nullptr,
            static_cast<IP_ADAPTER_ADDRESSES*>(data), size));
    });
    std::vector<network::AdapterInfo> out;
    if (code == ERROR_NO_DATA)
        return out;
    if (code != NO_ERROR)
        return fail(AppError::os(fmt::format("GetAdaptersAddresses failed ({})", code)));

    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->IfType == kIfTypeSoftwareLoopback || a->IfType == kIfTypeTunnel || !a->AdapterName)
            continue;
        std::string_view name(a->AdapterName);
        while (!name.empty() && (name.front() == '{' || name.front() == '}'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == '{' || name.back() == '}'))
            name.remove_suffix(1);
        auto guid = network::parse_adapter_id(name);
        if (!guid)
            continue;
        network::AdapterInfo info;
        info.id = std::string(name);
        for (auto* dns = a->FirstDnsServerAddress; dns; dns = dns->Next) {
            if (auto text = address_text(dns->Address, false))
                info.dns_servers.push_back(std::move(*text));
        }
        info.name = text_of(a->FriendlyName);
        info.description = text_of(a->Description);
        info.connected = a->OperStatus == IfOperStatusUp;
        info.has_gateway = a->FirstGatewayAddress != nullptr;
        for (auto* gateway = a->FirstGatewayAddress; gateway && !info.gateway; gateway = gateway->Next)
            info.gateway = address_text(gateway->Address, true);
        const GUID id = to_windows_guid(*guid);
        info.static_ipv4 = read_static_dns(id, network::DnsFamily::IPv4);
        info.static_ipv6 = read_static_dns(id, network::DnsFamily::IPv6);
        out.push_back(std::move(info));
    }
    return out;
}

Result<> WindowsNetwork::flush_dns_cache() const {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WINDIR", folder, MAX_PATH);
    std::wstring program = length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"C:\\Windows";
    if (program.back() != L'\\')
        program += L'\\';
    program += L"System32\\ipconfig.exe";
    std::wstring command_line = L"\"" + program + L"\" /flushdns";

    // The tool's output goes nowhere; the outcome is its exit code.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (nul) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul.get();
        startup.hStdOutput = nul.get();
        startup.hStdError = nul.get();
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, nul ? TRUE : FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return fail(windows_error(::GetLastError(), "CreateProcessW (ipconfig)"));
    Handle thread(process.hThread);
    Handle child(process.hProcess);
    if (::WaitForSingleObject(child.get(), kFlushWaitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.get(), 1);
        return fail(AppError::os("ipconfig /flushdns did not finish"));
    }
    DWORD exit_code = 1;
    if (!::GetExitCodeProcess(child.get(), &exit_code))
        return fail(windows_error(::GetLastError(), "GetExitCodeProcess (ipconfig)"));
    if (exit_code != 0)
        return fail(AppError::os(fmt::format("ipconfig /flushdns ended with exit code {}", exit_code)));
    return {};
}

}  // namespace veltra::platform::windows
