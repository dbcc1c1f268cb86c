#pragma once

// The Windows build's socket table: the owners of a port come from IP Helper's extended TCP
// listener and UDP endpoint tables with their owning process ids, IPv4 and then IPv6.

// Before windows.h, as the socket code that includes this needs.
#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "network/listeners.h"

namespace veltra::platform::windows {

// One call of a table function: the buffer (null on the first call) and its size in bytes,
// which the function sets to the size it needs.
using TableCall = std::function<DWORD(void* buffer, DWORD* size)>;

// The table as the system fills it, sized by the answers of the calls, in at most four
// calls; nullopt when the table cannot be had.
std::optional<std::vector<std::uint8_t>> read_extended_table(const TableCall& call);

// Where a row keeps its local port (network byte order in its first two bytes) and its
// owning process id.
struct RowLayout {
    std::size_t size = 0;
    std::size_t port_offset = 0;
    std::size_t pid_offset = 0;
};

// Adds the owners of the rows on `port` to `owners`, each once, in table order. The table is
// a 32-bit entry count and the rows; rows that would reach beyond the bytes are not read.
void add_port_owners(std::span<const std::uint8_t> table, const RowLayout& layout, std::uint16_t port,
                     std::vector<std::uint32_t>& owners);

// One call of the system's table function for a protocol and an address family (AF_INET,
// AF_INET6).
using SocketTableCall =
    std::function<DWORD(network::MappingProtocol, ULONG family, void* buffer, DWORD* size)>;
DWORD system_socket_table(network::MappingProtocol protocol, ULONG family, void* buffer, DWORD* size);

class WindowsSocketTable final : public network::SocketTable {
  public:
    explicit WindowsSocketTable(SocketTableCall call = system_socket_table) : m_call(std::move(call)) {}
    Result<std::vector<std::uint32_t>> port_owners(network::MappingProtocol protocol,
                                                   std::uint16_t port) const override;

  private:
    SocketTableCall m_call;
};

}  // namespace veltra::platform::windows
