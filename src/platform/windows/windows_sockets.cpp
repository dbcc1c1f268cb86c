/*
 * Finds the process ids that own a port by parsing the raw owner tables of IP Helper. For each
 * address family, port_owners gets the bytes from read_extended_table through the stored call,
 * then add_port_owners walks them with the row layout of that protocol and family. Both passes add
 * to one list, which keeps a process that uses the port on IPv4 and IPv6 from appearing twice.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers: it uses their types.
#include <iphlpapi.h>

#include "platform/windows/windows_sockets.h"

#include <algorithm>
#include <cstring>

namespace veltra::platform::windows {

namespace {

constexpr int kMaxCalls = 4;
// Room for rows that appear between the sizing call and the filling one.
constexpr std::size_t kSpareWords = 64;

template <class Row>
constexpr RowLayout layout_of(std::size_t port_offset, std::size_t pid_offset) {
    return {sizeof(Row), port_offset, pid_offset};
}

const RowLayout kTcp4 = layout_of<MIB_TCPROW_OWNER_PID>(offsetof(MIB_TCPROW_OWNER_PID, dwLocalPort),
                                                        offsetof(MIB_TCPROW_OWNER_PID, dwOwningPid));
const RowLayout kTcp6 = layout_of<MIB_TCP6ROW_OWNER_PID>(offsetof(MIB_TCP6ROW_OWNER_PID, dwLocalPort),
                                                         offsetof(MIB_TCP6ROW_OWNER_PID, dwOwningPid));
const RowLayout kUdp4 = layout_of<MIB_UDPROW_OWNER_PID>(offsetof(MIB_UDPROW_OWNER_PID, dwLocalPort),
                                                        offsetof(MIB_UDPROW_OWNER_PID, dwOwningPid));
const RowLayout kUdp6 = layout_of<MIB_UDP6ROW_OWNER_PID>(offsetof(MIB_UDP6ROW_OWNER_PID, dwLocalPort),
                                                         offsetof(MIB_UDP6ROW_OWNER_PID, dwOwningPid));

// The parser steps through raw bytes by sizeof(Row), so a row of another size would shift what
// follows it; the build stops instead.
static_assert(sizeof(MIB_TCPROW_OWNER_PID) == 24 && sizeof(MIB_TCP6ROW_OWNER_PID) == 56 &&
              sizeof(MIB_UDPROW_OWNER_PID) == 12 && sizeof(MIB_UDP6ROW_OWNER_PID) == 28);

// Copies rather than casts, because a byte pointer promises no alignment for a 32-bit read.
std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

DWORD system_socket_table(network::MappingProtocol protocol, ULONG family, void* buffer, DWORD* size) {
    // Unsorted, reserved argument 0; only listeners of TCP, every bound UDP endpoint.
    if (protocol == network::MappingProtocol::Tcp)
        return ::GetExtendedTcpTable(buffer, size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    return ::GetExtendedUdpTable(buffer, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
}

std::optional<std::vector<std::uint8_t>> read_extended_table(const TableCall& call) {
    std::vector<std::uint8_t> buffer;
    bool have_buffer = false;
    DWORD size = 0;
    // The first call has no buffer and its answer code is ignored, since just the size counts.
    // That leaves three filling calls for a table that keeps growing.
    for (int calls = 0; calls < kMaxCalls; ++calls) {
        const DWORD answer = call(have_buffer ? buffer.data() : nullptr, &size);
        if (have_buffer && answer == NO_ERROR)
            return buffer;
        if (have_buffer && answer != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        // Rounds up to whole 32-bit words, then adds the spare: 101 bytes needed gives 26 + 64 =
        // 90 words, a buffer of 360 bytes.
        const std::size_t words = (static_cast<std::size_t>(size) + 3) / 4 + kSpareWords;
        buffer.assign(words * 4, 0);
        have_buffer = true;
        size = static_cast<DWORD>(buffer.size());
    }
    return std::nullopt;
}

void add_port_owners(std::span<const std::uint8_t> table, const RowLayout& layout, std::uint16_t port,
                     std::vector<std::uint32_t>& owners) {
    if (table.size() < 4 || layout.size == 0)
        return;
    const std::uint32_t count = read_u32(table.data());
    for (std::uint64_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so a huge count cannot wrap past the check. With 24-byte rows, row
        // 2 ends at 4 + 3 * 24 = 76; a 75-byte table stops after two rows.
        const std::uint64_t end = 4 + (i + 1) * layout.size;
        if (end > table.size())
            return;
        const std::uint8_t* row = table.data() + 4 + i * layout.size;
        // High byte first: 0x1F then 0x90 gives 0x1F90, port 8080.
        const auto row_port =
            static_cast<std::uint16_t>((row[layout.port_offset] << 8) | row[layout.port_offset + 1]);
        if (row_port != port)
            continue;
        const std::uint32_t pid = read_u32(row + layout.pid_offset);
        if (std::ranges::find(owners, pid) == owners.end())
            owners.push_back(pid);
    }
}

Result<std::vector<std::uint32_t>> WindowsSocketTable::port_owners(network::MappingProtocol protocol,
                                                                   std::uint16_t port) const {
    const bool tcp = protocol == network::MappingProtocol::Tcp;
    std::vector<std::uint32_t> owners;
    bool any_read = false;
    for (const ULONG family : {ULONG{AF_INET}, ULONG{AF_INET6}}) {
        const auto table = read_extended_table(
            [&](void* buffer, DWORD* size) { return m_call(protocol, family, buffer, size); });
        // One unreadable family does not fail the query; the answer then covers the other family
        // alone.
        if (!table)
            continue;
        any_read = true;
        const bool v4 = family == AF_INET;
        add_port_owners(*table, tcp ? (v4 ? kTcp4 : kTcp6) : (v4 ? kUdp4 : kUdp6), port, owners);
    }
    // Neither table: saying that nobody uses the port would be a guess.
    if (!any_read)
        return fail(AppError::os(tcp ? "cannot read the system's TCP listener tables"
                                     : "cannot read the system's UDP endpoint tables"));
    return owners;
}

}  // namespace veltra::platform::windows
