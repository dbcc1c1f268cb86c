#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers: they use their types.
#include <ipexport.h>
#include <iphlpapi.h>
// After the IP helper types it declares its calls with.
#include <icmpapi.h>

#include "platform/windows/windows_ping.h"

#include <array>
#include <cstring>
#include <thread>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

constexpr std::size_t kPayloadSize = 32;
// One echo reply with its data, and room for the 8 bytes of an ICMP error message.
constexpr std::size_t kReplySize = sizeof(ICMP_ECHO_REPLY) + kPayloadSize + 8;

class IcmpHandle {
  public:
    explicit IcmpHandle(HANDLE handle) : m_handle(handle) {}
    ~IcmpHandle() { (void)::IcmpCloseHandle(m_handle); }
    IcmpHandle(const IcmpHandle&) = delete;
    IcmpHandle& operator=(const IcmpHandle&) = delete;
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

}  // namespace

network::PingReply echo_reply(DWORD answered, std::span<const unsigned char> reply) {
    network::PingReply result;
    if (answered == 0 || reply.size() < sizeof(ICMP_ECHO_REPLY))
        return result;
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply.data(), sizeof first);
    if (first.Status != IP_SUCCESS)
        return result;
    return {true, first.RoundTripTime};
}

Result<std::vector<network::PingReply>> WindowsPinger::icmp_ping(network::Ipv4 target) const {
    const HANDLE opened = ::IcmpCreateFile();
    if (opened == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_ACCESS_DENIED)
            return fail(AppError::requires_admin("pinging needs administrator rights on this PC"));
        return fail(last_error_hresult());
    }
    const IcmpHandle icmp(opened);

    std::array<char, kPayloadSize> payload;
    payload.fill('a');
    // IPAddr is the address in network byte order.
    const auto bytes = target.to_bytes();
    IPAddr to = 0;
    std::memcpy(&to, bytes.data(), sizeof to);

    std::vector<network::PingReply> replies;
    for (int i = 0; i < m_options.count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(m_options.interval);
        std::array<unsigned char, kReplySize> reply{};
        const DWORD answered = ::IcmpSendEcho(
            icmp.get(), to, payload.data(), static_cast<WORD>(payload.size()), nullptr, reply.data(),
            static_cast<DWORD>(reply.size()), static_cast<DWORD>(m_options.timeout.count()));
        replies.push_back(echo_reply(answered, reply));
    }
    return replies;
}

}  // namespace veltra::platform::windows
