#pragma once

// Socket owners from procfs: /proc/net/{tcp,tcp6,udp,udp6} give the sockets' inodes, the
// links under /proc/[pid]/fd name the processes that hold them. The root is a parameter so
// that tests can point it at a fixture tree.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "network/listeners.h"

namespace veltra::platform {

struct SocketRow {
    std::uint16_t local_port = 0;
    std::uint8_t state = 0;
    std::uint64_t inode = 0;
};

// The rows of one /proc/net table; lines that do not parse are skipped.
std::vector<SocketRow> parse_proc_net_table(std::string_view text);

class LinuxSocketTable final : public network::SocketTable {
  public:
    explicit LinuxSocketTable(std::filesystem::path proc_root = "/proc") : m_root(std::move(proc_root)) {}
    Result<std::vector<std::uint32_t>> port_owners(network::MappingProtocol protocol,
                                                   std::uint16_t port) const override;

  private:
    std::filesystem::path m_root;
};

}  // namespace veltra::platform
