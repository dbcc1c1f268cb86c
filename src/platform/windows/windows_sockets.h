#pragma once

// The Windows build's socket table. The owners of a port come from IP Helper's extended
// TCP and UDP tables, which this build does not read yet: it says so instead of answering
// "no listener".

#include "network/listeners.h"

namespace veltra::platform::windows {

class WindowsSocketTable final : public network::SocketTable {
  public:
    Result<std::vector<std::uint32_t>> port_owners(network::MappingProtocol protocol,
                                                   std::uint16_t port) const override;
};

}  // namespace veltra::platform::windows
