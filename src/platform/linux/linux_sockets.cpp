/*
 * Finds which processes hold a local port by joining two views of procfs on the socket inode. The
 * table parser turns one text table into rows of port, state and inode; `port_owners` filters
 * those rows, then walks the descriptor links under the numeric folders to learn which pid holds
 * which inode. Nothing is kept between calls, so an answer is a snapshot put together from reads
 * made one after another.
 */
#include "platform/linux/linux_sockets.h"

#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace veltra::platform {

namespace {

constexpr std::uint8_t kTcpListen = 0x0A;

// No value means the file could not be opened, which `port_owners` tells apart from a table
// without rows.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The number must fill the whole text: "12a" and an empty text fail, and so does a value too large
// for T, so a port is never cut to fit.
template <class T>
bool parse_number(std::string_view text, T& out, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc{} && end == text.data() + text.size();
}

// "socket:[12345]" -> 12345.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']'))
        return std::nullopt;
    // "socket:[12345]" has 14 characters and the prefix 8, so 14 - 8 - 1 = 5 digits are left
    // between the brackets.
    std::uint64_t inode = 0;
    if (!parse_number(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode, 10))
        return std::nullopt;
    return inode;
}

}  // namespace

std::vector<SocketRow> parse_proc_net_table(std::string_view text) {
    std::vector<SocketRow> rows;
    bool header = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline. Without the test for npos, adding 1 would wrap to 0
        // and the same line would come round for ever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (std::exchange(header, false))
            continue;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const auto first = line.find_first_not_of(' ', at);
            if (first == std::string_view::npos)
                break;
            const auto last = line.find(' ', first);
            fields.push_back(line.substr(first, last - first));
            at = last == std::string_view::npos ? line.size() : last;
        }
        if (fields.size() < 10)
            continue;
        // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
        const auto colon = fields[1].rfind(':');
        SocketRow row;
        if (colon == std::string_view::npos ||
            !parse_number(fields[1].substr(colon + 1), row.local_port, 16) ||
            !parse_number(fields[3], row.state, 16) || !parse_number(fields[9], row.inode, 10))
            continue;
        rows.push_back(row);
    }
    return rows;
}

Result<std::vector<std::uint32_t>> LinuxSocketTable::port_owners(network::MappingProtocol protocol,
                                                                 std::uint16_t port) const {
    const bool tcp = protocol == network::MappingProtocol::Tcp;
    std::vector<std::uint64_t> inodes;
    for (const char* table : tcp ? std::array{"tcp", "tcp6"} : std::array{"udp", "udp6"}) {
        const auto text = read_whole(m_root / "net" / table);
        // Without IPv6 the second table is missing; without the first there is no answer.
        if (!text) {
            if (std::string_view(table).ends_with('6'))
                continue;
            return fail(AppError::os(fmt::format("cannot read {}", (m_root / "net" / table).string())));
        }
        for (const auto& row : parse_proc_net_table(*text)) {
            // Only listeners of TCP; every bound UDP endpoint. Inode 0 is a socket in teardown.
            if (row.local_port != port || row.inode == 0 || (tcp && row.state != kTcpListen))
                continue;
            inodes.push_back(row.inode);
        }
    }
    if (inodes.empty())
        return std::vector<std::uint32_t>{};

    std::unordered_map<std::uint64_t, std::uint32_t> owner;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint32_t pid = 0;
        const std::string name = it->path().filename().string();
        if (!parse_number(std::string_view(name), pid, 10))
            continue;
        std::error_code fd_error;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_error), fd_end;
             !fd_error && fd != fd_end; fd.increment(fd_error)) {
            std::error_code link_error;
            const auto target = std::filesystem::read_symlink(fd->path(), link_error);
            if (link_error)
                continue;
            // Processes can share a socket, for instance after a fork; the first pid met is kept,
            // so an inode has one owner here.
            if (auto inode = socket_inode(target.string()))
                owner.try_emplace(*inode, pid);
        }
    }
    std::vector<std::uint32_t> pids;
    // A pid appears once for each matching socket it holds, so it can repeat; an inode whose
    // holder was not found adds nothing.
    for (auto inode : inodes)
        if (auto it = owner.find(inode); it != owner.end())
            pids.push_back(it->second);
    return pids;
}

}  // namespace veltra::platform
