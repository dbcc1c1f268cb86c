#pragma once

// The Windows build's ICMP echo, through IP Helper's IcmpSendEcho on one ICMP handle per
// series.

#include "network/connection_check.h"

namespace veltra::platform::windows {

class WindowsPinger final : public network::Pinger {
  public:
    explicit WindowsPinger(network::PingOptions options = {}) : m_options(options) {}
    Result<std::vector<network::PingReply>> icmp_ping(network::Ipv4 target) const override;

  private:
    network::PingOptions m_options;
};

}  // namespace veltra::platform::windows
