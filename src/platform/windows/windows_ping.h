#pragma once

// The Windows build's ICMP echo, through IP Helper's IcmpSendEcho on one ICMP handle per
// series.

// Before windows.h, as the socket code that includes this needs.
#include <winsock2.h>

#include <span>

#include "network/connection_check.h"

namespace veltra::platform::windows {

// One echo's result from IcmpSendEcho's answer (the number of replies) and its reply
// buffer: answered when there is a reply and the first one's status is success.
network::PingReply echo_reply(DWORD answered, std::span<const unsigned char> reply);

class WindowsPinger final : public network::Pinger {
  public:
    explicit WindowsPinger(network::PingOptions options = {}) : m_options(options) {}
    Result<std::vector<network::PingReply>> icmp_ping(network::Ipv4 target) const override;

  private:
    network::PingOptions m_options;
};

}  // namespace veltra::platform::windows
