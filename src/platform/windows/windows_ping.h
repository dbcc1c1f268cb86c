#pragma once

// The Windows build's ICMP echo. It comes through IP Helper's IcmpSendEcho, which this build
// does not call yet: the connection check answers unsupported rather than a false loss.

#include "network/connection_check.h"

namespace veltra::platform::windows {

class WindowsPinger final : public network::Pinger {
  public:
    Result<std::vector<network::PingReply>> icmp_ping(network::Ipv4 target) const override;
};

}  // namespace veltra::platform::windows
