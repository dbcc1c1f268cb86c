#pragma once

// ICMP echo on Linux: an unprivileged ICMP datagram socket where net.ipv4.ping_group_range
// allows it, else a raw socket, else the requires-administrator error. Also the local
// subnet test that the router search applies to SSDP answers.

#include <chrono>
#include <functional>

#include <boost/asio/ip/address.hpp>

#include "network/connection_check.h"

namespace veltra::platform {

using network::PingOptions;

class LinuxPinger final : public network::Pinger {
  public:
    explicit LinuxPinger(PingOptions options = {}) : m_options(options) {}
    Result<std::vector<network::PingReply>> icmp_ping(network::Ipv4 target) const override;

  private:
    PingOptions m_options;
};

// Whether an address lies in the subnet of one of this machine's interfaces that are up.
bool on_local_subnet(const boost::asio::ip::address& address);

}  // namespace veltra::platform
