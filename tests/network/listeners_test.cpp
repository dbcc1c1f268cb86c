// Port listeners from the real /proc tables against the test's own sockets, cross-checked
// with `ss`, and their naming from the process list.

#include "network/listeners.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <cstdio>
#include <memory>

#include "platform/linux/linux_sockets.h"
#include "support/temp_dir.h"

namespace veltra::network {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

// The port argument is ignored, so the number passed with this table has no influence on the
// result.
class FixedTable : public SocketTable {
  public:
    std::vector<std::uint32_t> tcp, udp;
    Result<std::vector<std::uint32_t>> port_owners(MappingProtocol protocol, std::uint16_t) const override {
        return protocol == MappingProtocol::Tcp ? tcp : udp;
    }
};

std::string ss_output(const std::string& args) {
    // Error output is discarded, so a machine without ss gives an empty string instead of a
    // failure. The smart pointer closes the pipe, and skips that when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("ss -H " + args + " 2>/dev/null").c_str(), "r"),
                                               ::pclose);
    std::string out;
    char buffer[512];
    // A line longer than the buffer arrives in several pieces, which the appending joins again.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

TEST(PortListenersTest, MergesTcpBeforeUdpAndNamesFromTheProcessList) {
    FixedTable table;
    table.tcp = {10, 10, 20};
    table.udp = {20, 30};
    const std::vector<monitoring::ProcessInfo> processes = {{.pid = 10, .name = "game.exe"},
                                                            {.pid = 30, .name = "voice.exe"}};
    const auto both = find_port_listeners(7777, PortProtocol::Both, table, processes).value();
    // TCP gives 10, 10, 20 and UDP adds 20, 30. Each process is kept once at its first position,
    // giving 10, 20, 30. Process 20 is not in the list, so its name falls back to the PID text.
    EXPECT_EQ(both, (std::vector<PortListener>{{10, "game.exe"}, {20, "PID 20"}, {30, "voice.exe"}}));
    EXPECT_EQ(find_port_listeners(7777, PortProtocol::Udp, table, {}).value(),
              (std::vector<PortListener>{{20, "PID 20"}, {30, "PID 30"}}));
}

TEST(PortListenersTest, ProcTablesFindOurOwnSocketsAsSsDoes) {
    asio::io_context io;
    // Port 0 lets the kernel pick a free port, which is then read back and shared by the other
    // sockets.
    tcp::acceptor v4(io, tcp::endpoint(tcp::v4(), 0));
    const std::uint16_t port = v4.local_endpoint().port();
    tcp::acceptor v6(io);
    v6.open(tcp::v6());
    // Without this option the IPv6 socket could also claim IPv4 and collide with the listener
    // already on this port.
    v6.set_option(asio::ip::v6_only(true));
    boost::system::error_code ec;
    // The bind may fail, so the error is kept rather than thrown, and the expected socket count
    // below depends on it.
    v6.bind(tcp::endpoint(tcp::v6(), port), ec);
    if (!ec)
        v6.listen();
    udp::socket bound(io, udp::endpoint(udp::v4(), port));
    // A connected socket whose local port is not a listener's: only listeners count.
    tcp::socket client(io);
    // The kernel completes the connection from the listen queue, so connecting before accepting
    // does not block this single thread.
    client.connect(v4.local_endpoint());
    tcp::socket accepted = v4.accept();
    const std::uint16_t client_port = client.local_endpoint().port();

    platform::LinuxSocketTable table;
    const auto self = static_cast<std::uint32_t>(::getpid());
    // The TCP and UDP sockets on this port belong to one process, so they collapse into one row.
    EXPECT_EQ(find_port_listeners(port, PortProtocol::Both, table, {}).value(),
              (std::vector<PortListener>{{self, fmt::format("PID {}", self)}}));
    EXPECT_TRUE(find_port_listeners(client_port, PortProtocol::Tcp, table, {}).value().empty());
    // The table itself reports one owner per listening socket, so the same PID appears twice when
    // IPv6 was bound. The accepted socket has the same local port but is not listening, so it adds
    // nothing.
    EXPECT_EQ(table.port_owners(MappingProtocol::Tcp, port).value().size(), ec ? 1u : 2u);

    const std::string ss = ss_output(fmt::format("-ltnup 'sport = :{}'", port));
    // Empty output means ss is not usable here, and the cross-check is skipped.
    if (!ss.empty()) {
        EXPECT_NE(ss.find(fmt::format("pid={}", self)), std::string::npos) << ss;
        EXPECT_EQ(ss_output(fmt::format("-ltnp 'sport = :{}'", client_port)), "");
    }

    // A listener in a child process is the child's.
    int ready[2];
    // The pipe carries the child's port and also serves as the signal that its listener is open,
    // because the child writes after creating it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child builds its own io_context instead of using the one copied by the fork.
        asio::io_context child_io;
        tcp::acceptor own(child_io, tcp::endpoint(tcp::v4(), 0));
        const std::uint16_t child_port = own.local_endpoint().port();
        (void)!::write(ready[1], &child_port, sizeof child_port);
        ::pause();
        ::_exit(0);
    }
    std::uint16_t child_port = 0;
    ASSERT_EQ(::read(ready[0], &child_port, sizeof child_port), static_cast<ssize_t>(sizeof child_port));
    // The lookup must happen while the child is alive, since its entries in /proc vanish with it.
    // The result is compared after the child has been killed and reaped, so a mismatch leaves no
    // process behind.
    const auto found = find_port_listeners(child_port, PortProtocol::Tcp, table,
                                           {{.pid = static_cast<std::uint32_t>(child), .name = "child"}})
                           .value();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(found, (std::vector<PortListener>{{static_cast<std::uint32_t>(child), "child"}}));
}

TEST(PortListenersTest, ProcNetRowsThatDoNotParseAreSkipped) {
    const auto rows = platform::parse_proc_net_table(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n"
        "   1: garbage\n"
        "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 7 1\n");
    ASSERT_EQ(rows.size(), 1u);
    // Ports in the table are hexadecimal: 1F90 is 8080. State 0A is a listening TCP socket. The
    // heading, the garbage row and the row with port ZZZZ are dropped without spoiling the good
    // one.
    EXPECT_EQ(rows[0].local_port, 8080);
    EXPECT_EQ(rows[0].state, 0x0A);
    EXPECT_EQ(rows[0].inode, 4242u);
}

// A fake /proc: the socket's inode in the table and under one process's fd folder.
TEST(PortListenersTest, FakeProcTreeGivesTheOwnerOrAClearError) {
    test::TempDir proc;
    std::filesystem::create_directories(proc / "net");
    std::filesystem::create_directories(proc / "4321" / "fd");
    // The link's target does not exist as a file; its text alone carries the inode 555 that ties
    // process 4321 to the table row, whose port 0D05 is 3333.
    std::filesystem::create_symlink("socket:[555]", proc / "4321" / "fd" / "7");
    test::write_text(
        proc / "net" / "udp",
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:0D05 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 555 2\n");
    const platform::LinuxSocketTable table(proc.path());
    // No udp6 table (IPv6 off) is no error.
    EXPECT_EQ(table.port_owners(MappingProtocol::Udp, 3333).value(), std::vector<std::uint32_t>{4321});
    // No tcp table at all is.
    const auto tcp = table.port_owners(MappingProtocol::Tcp, 3333);
    ASSERT_FALSE(tcp);
    EXPECT_EQ(tcp.error().kind(), ErrorKind::Os);
    // The UDP half would succeed, but the TCP error fails the whole lookup, so a partial list is
    // not mistaken for a complete one.
    EXPECT_FALSE(find_port_listeners(3333, PortProtocol::Both, table, {}));
}

}  // namespace
}  // namespace veltra::network
