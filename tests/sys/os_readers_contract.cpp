/*
 * Checks a backend's readers against the running machine, where exact values are not known in
 * advance. The cases therefore compare sources with each other, test ranges and look for things
 * the test itself creates: its own process, a busy child, sockets on loopback. Loads, rates and
 * byte differences need two reads through the same reader, so those cases keep one reader and read
 * again. Where a system cannot deliver a group of figures, the world's skip_reason turns the case
 * into a skip; without a reason the expectations apply in full.
 */
#include "sys/os_readers_contract.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "network/dns_servers.h"

namespace veltra::test {

using namespace std::chrono_literals;

// Opens a fresh world for each test, as GoogleTest builds a new fixture every time. The fatal
// check matters: after it fails GoogleTest does not run the test body, so world() never
// dereferences a null pointer.
void OsReadersContract::SetUp() {
    m_world = GetParam().open();
    ASSERT_TRUE(m_world) << "the backend could not open a world";
}

// Asking does not skip anything by itself; the caller decides. The reason is printed on each call
// that finds one, so a case that may ask repeatedly should keep the answer.
std::optional<std::string> OsReadersContract::skip_reason(std::string_view group) const {
    auto reason = m_world->skip_reason(group);
    if (reason)
        std::cout << "[  SKIP    ] " << group << ": " << *reason << "\n";
    return reason;
}

namespace {

std::vector<monitoring::ProcessReading> process_table(monitoring::SystemReader& reader) {
    std::vector<monitoring::ProcessReading> list;
    reader.read_processes(list);
    return list;
}

// The pointer leads into the caller's list: it is null when the pid is absent, and refilling or
// destroying the list invalidates it. Look the process up again after every read.
const monitoring::ProcessReading* find_pid(const std::vector<monitoring::ProcessReading>& list,
                                           std::uint32_t pid) {
    auto it = std::ranges::find(list, pid, &monitoring::ProcessReading::pid);
    return it == list.end() ? nullptr : &*it;
}

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::time(nullptr));
}

}  // namespace

TEST_P(OsReadersContract, ProcessTableHoldsThisProcessWithItsFigures) {
    auto reader = world().make_reader();
    const auto list = process_table(*reader);
    const auto* self = find_pid(list, reader->own_pid());
    ASSERT_NE(self, nullptr) << "pid " << reader->own_pid() << " not among " << list.size() << " processes";
    EXPECT_EQ(self->name, world().own_file_name());
    ASSERT_TRUE(self->exe_path.has_value());
    EXPECT_TRUE(self->exe_path->ends_with(world().own_file_name())) << *self->exe_path;
    EXPECT_GT(self->memory_bytes, 0u);
    EXPECT_TRUE(self->user.has_value());
    // Started before now, and not before the system.
    EXPECT_GT(self->start_time, 0u);
    EXPECT_LE(self->start_time, unix_now());
    // Both times are whole seconds from different sources, so 2 seconds of slack are allowed: with
    // a boot time of 1000, a start at 998 passes and one at 997 fails.
    if (auto boot = reader->boot_time()) {
        EXPECT_GE(self->start_time + 2, *boot);
    }
    // Nothing to compare with on the first read.
    EXPECT_EQ(self->cpu_load_percent, 0.0);
    // Every pid once.
    std::set<std::uint32_t> pids;
    for (const auto& p : list) {
        EXPECT_TRUE(pids.insert(p.pid).second) << "pid " << p.pid << " listed twice";
    }
}

TEST_P(OsReadersContract, BusyChildShowsLoadAndProcessorsAreBusy) {
    auto reader = world().make_reader();
    const auto child = world().start_cpu_burner();
    ASSERT_TRUE(child);
    monitoring::CpuReading cpu;
    // The figures of this read are not checked. It comes before the wait so that the second
    // read_cpu, at the end, has an earlier sample from the same reader and covers the time the
    // child was busy.
    reader->read_cpu(cpu);
    // One list refilled by every read, as the monitor keeps it.
    std::vector<monitoring::ProcessReading> list;
    reader->read_processes(list);
    // A child that needs a moment to start (a whole program under Wine) is waited for; until
    // it runs its loop it is barely busy.
    double load = 0;
    // Waits up to 20 rounds of 300 ms, 6 seconds of sleep in all, and stops at the first load
    // above 10. A missing child fails at once, since waiting is meant for a slow start, not for an
    // unlisted process.
    for (int round = 0; round < 20 && load <= 10.0; ++round) {
        std::this_thread::sleep_for(300ms);
        reader->read_processes(list);
        const auto* burner = find_pid(list, child->pid());
        ASSERT_NE(burner, nullptr) << "the child " << child->pid() << " is not listed";
        load = burner->cpu_load_percent;
    }
    // A low load is excused only if the backend has a reason for it. Without one, control falls
    // through to the expectation below, which then fails.
    if (load <= 10.0) {
        if (auto reason = skip_reason("child load"))
            GTEST_SKIP() << *reason << " (read " << load << "%)";
    }
    EXPECT_GT(load, 10.0);
    // Load is counted per processor, so a process may exceed 100: with 8 processors the limit is
    // 805. hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    EXPECT_LT(load, 100.0 * std::max<std::size_t>(std::thread::hardware_concurrency(), 1) + 5);

    reader->read_cpu(cpu);
    ASSERT_FALSE(cpu.processors.empty());
    EXPECT_GT(cpu.total_load_percent, 0.0f);
    EXPECT_LE(cpu.total_load_percent, 100.0f);
    float busiest = 0;
    for (const auto& p : cpu.processors) {
        EXPECT_GE(p.load_percent, 0.0f);
        EXPECT_LE(p.load_percent, 100.0f);
        busiest = std::max(busiest, p.load_percent);
    }
    EXPECT_GT(busiest, 0.0f);
}

TEST_P(OsReadersContract, MemoryAndClocksAgreeWithTheHardwareSource) {
    auto reader = world().make_reader();
    const auto memory = reader->read_memory();
    EXPECT_GT(memory.total, 0u);
    EXPECT_GT(memory.available, 0u);
    EXPECT_LE(memory.available, memory.total);
    EXPECT_LE(memory.swap_used, memory.swap_total);
    // The commit figures come as a pair: a reader gives both or neither.
    ASSERT_EQ(memory.commit_used.has_value(), memory.commit_limit.has_value());
    if (memory.commit_limit) {
        EXPECT_GT(*memory.commit_limit, 0u);
    }
    EXPECT_EQ(world().hardware().total_memory(), memory.total);

    const auto uptime = reader->uptime_secs();
    const auto boot = reader->boot_time();
    ASSERT_TRUE(uptime && boot);
    EXPECT_GT(*uptime, 0u);
    // Both clocks tell the same start, within the rounding of whole seconds.
    const auto implied = static_cast<std::int64_t>(unix_now()) - static_cast<std::int64_t>(*uptime);
    // With the clock at 10000 and an uptime of 400 the implied start is 9600, and a boot time from
    // 9598 to 9602 passes. The values are made signed first, because an unsigned difference would
    // wrap to a huge number when the boot time is the later one.
    EXPECT_LE(std::llabs(implied - static_cast<std::int64_t>(*boot)), 2);
    const auto hardware_boot = world().hardware().boot_time();
    ASSERT_TRUE(hardware_boot);
    EXPECT_LE(std::llabs(static_cast<std::int64_t>(*hardware_boot) - static_cast<std::int64_t>(*boot)), 2);
}

TEST_P(OsReadersContract, HardwareSourceDescribesThisMachine) {
    const auto& hardware = world().hardware();
    const auto host = hardware.hostname();
    ASSERT_TRUE(host.has_value());
    EXPECT_FALSE(host->empty());
    // A std::string can carry NUL characters, so a name copied together with its terminator or the
    // rest of a fixed buffer would show up here.
    EXPECT_EQ(host->find('\0'), std::string::npos);

    auto reader = world().make_reader();
    monitoring::CpuReading cpu;
    reader->read_cpu(cpu);
    const auto processor = hardware.processor();
    EXPECT_EQ(processor.logical_count, cpu.processors.size());
    EXPECT_GT(processor.logical_count, 0u);
    if (auto cores = hardware.physical_cores()) {
        EXPECT_GT(*cores, 0u);
        EXPECT_LE(*cores, processor.logical_count);
    }

    const auto drives = hardware.drives();
    std::optional<std::uint32_t> previous;
    // Indexes must rise strictly, which also rules out duplicates: 0, 2 passes, 0, 0 does not. The
    // previous index is optional because 0 is a valid one. An empty list passes.
    for (const auto& drive : drives) {
        EXPECT_LT(drive.index, 32u);
        EXPECT_GT(drive.size, 0u);
        if (previous) {
            EXPECT_GT(drive.index, *previous) << "drives out of order";
        }
        previous = drive.index;
    }
}

TEST_P(OsReadersContract, InterfacesCountOnlyForward) {
    if (auto reason = skip_reason("interfaces"))
        GTEST_SKIP() << *reason;
    auto reader = world().make_reader();
    std::vector<monitoring::InterfaceReading> first;
    reader->read_interfaces(first);
    ASSERT_FALSE(first.empty());
    for (const auto& i : first) {
        EXPECT_FALSE(i.name.empty());
        // Nothing to compare with yet.
        EXPECT_EQ(i.received_bytes, 0u) << i.name;
        EXPECT_EQ(i.sent_bytes, 0u) << i.name;
    }
    std::vector<monitoring::InterfaceReading> second;
    reader->read_interfaces(second);
    // The plain byte counts are the growth since this reader's previous read, the totals run on,
    // so growth can never exceed its total.
    for (const auto& i : second) {
        EXPECT_LE(i.received_bytes, i.total_received) << i.name;
        EXPECT_LE(i.sent_bytes, i.total_sent) << i.name;
    }
}

TEST_P(OsReadersContract, AdaptersAreIdentifiedAndLeaveLoopbackOut) {
    const auto adapters = world().network().adapters();
    ASSERT_TRUE(adapters) << app_error_message(adapters.error());
    // An empty list is not a failure in itself: without a reason to skip, the test goes on and the
    // loop over the adapters has nothing to check.
    if (adapters->empty()) {
        if (auto reason = skip_reason("adapters"))
            GTEST_SKIP() << *reason;
    }
    auto reader = world().make_reader();
    std::set<std::string> loopback_names;
    std::vector<monitoring::InterfaceReading> interfaces;
    reader->read_interfaces(interfaces);
    // The adapter list is checked against another source: the names which the system reader marks
    // as loopback.
    for (const auto& i : interfaces)
        if (i.loopback)
            loopback_names.insert(i.name);
    std::set<std::string> ids;
    for (const auto& a : *adapters) {
        EXPECT_TRUE(network::parse_adapter_id(a.id).has_value()) << a.id;
        EXPECT_TRUE(ids.insert(a.id).second) << a.id << " listed twice";
        EXPECT_FALSE(a.name.empty()) << a.id;
        EXPECT_FALSE(loopback_names.contains(a.name)) << a.name << " is a loopback device";
        // This holds in one direction only: a known gateway address requires the flag, while the
        // flag may be set without an address.
        if (a.gateway) {
            EXPECT_TRUE(a.has_gateway);
        }
    }
}

TEST_P(OsReadersContract, CountersArePrimedThenReadInRange) {
    auto reader = world().make_reader();
    const auto primed = reader->collect_counters();
    // Rates need a previous sample.
    EXPECT_FALSE(primed.disk_read_bps.has_value());
    EXPECT_FALSE(primed.page_reads_per_sec.has_value());
    std::this_thread::sleep_for(250ms);
    const auto counters = reader->collect_counters();
    // Asked after both samples, so the checks on the first one also run on a system without
    // counters.
    if (auto reason = skip_reason("counters"))
        GTEST_SKIP() << *reason;
    // A missing value passes here; the disk figures that must exist are asserted separately below.
    // NaN and infinity are rejected, the latter needing isfinite because it would pass the
    // comparison with 0.
    const auto non_negative = [](const std::optional<double>& v) {
        return !v || (std::isfinite(*v) && *v >= 0);
    };
    EXPECT_TRUE(non_negative(counters.disk_read_bps));
    EXPECT_TRUE(non_negative(counters.disk_write_bps));
    EXPECT_TRUE(non_negative(counters.page_reads_per_sec));
    EXPECT_TRUE(non_negative(counters.processor_frequency));
    ASSERT_TRUE(counters.disk_read_bps.has_value());
    ASSERT_TRUE(counters.disk_idle_percent.has_value());
    EXPECT_LE(*counters.disk_idle_percent, 100.5);
}

TEST_P(OsReadersContract, GraphicsAdaptersAreListedOnce) {
    auto reader = world().make_reader();
    const auto adapters = reader->list_gpu_adapters();
    if (adapters.empty()) {
        if (auto reason = skip_reason("graphics"))
            GTEST_SKIP() << *reason;
        GTEST_SKIP() << "this machine lists no graphics adapter";
    }
    // Identity is the LUID, not the name, since two cards of the same model share a name.
    std::set<std::string> luids;
    for (const auto& adapter : adapters) {
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_TRUE(luids.insert(monitoring::luid_text(adapter)).second) << adapter.name;
        if (auto celsius = reader->gpu_temperature(adapter)) {
            EXPECT_TRUE(std::isfinite(*celsius)) << adapter.name;
        }
    }
}

TEST_P(OsReadersContract, SocketTablesNameThisProcessForItsOwnListenersOnly) {
    namespace ip = boost::asio::ip;
    using network::MappingProtocol;
    boost::asio::io_context io;
    const auto reader = world().make_reader();
    const std::uint32_t self = reader->own_pid();

    // Port 0 lets the system pick a free port, which is read back below. The sockets stay open to
    // the end of the test, as the tables list them only while they exist.
    ip::tcp::acceptor listener(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
    ip::udp::socket udp(io, ip::udp::endpoint(ip::address_v4::loopback(), 0));
    // A connected pair: neither end is a listener, though the accepted end shares its port.
    ip::tcp::socket client(io);
    // A blocking connect works before accept on this single thread, because the system completes
    // the handshake for a listening socket by itself.
    client.connect(listener.local_endpoint());
    ip::tcp::socket accepted(io);
    listener.accept(accepted);

    struct Case {
        const char* label;
        MappingProtocol protocol;
        std::uint16_t port;
        bool owned;
    };
    const std::uint16_t tcp_port = listener.local_endpoint().port();
    const std::uint16_t udp_port = udp.local_endpoint().port();
    std::vector<Case> cases{
        {"TCP listener", MappingProtocol::Tcp, tcp_port, true},
        {"UDP socket", MappingProtocol::Udp, udp_port, true},
        {"connected TCP client", MappingProtocol::Tcp, client.local_endpoint().port(), false},
        {"UDP port asked as TCP", MappingProtocol::Tcp, udp_port, false},
        {"TCP port asked as UDP", MappingProtocol::Udp, tcp_port, false},
    };

    // The IPv6 tables, where this machine has IPv6 loopback.
    boost::system::error_code v6_error;
    // Declared outside the steps below so that they are still open when the tables are read. Each
    // step runs only if v6_error is still clear, so the first failure ends the chain and its
    // message is the one printed.
    ip::tcp::acceptor listener6(io);
    ip::udp::socket udp6(io);
    const ip::address_v6 loopback6 = ip::address_v6::loopback();
    (void)listener6.open(ip::tcp::v6(), v6_error);
    if (!v6_error)
        (void)listener6.bind({loopback6, 0}, v6_error);
    if (!v6_error)
        (void)listener6.listen(boost::asio::socket_base::max_listen_connections, v6_error);
    if (!v6_error)
        (void)udp6.open(ip::udp::v6(), v6_error);
    if (!v6_error)
        (void)udp6.bind({loopback6, 0}, v6_error);
    if (v6_error) {
        std::cout << "[  NOTE    ] no IPv6 loopback here (" << v6_error.message()
                  << "): the IPv6 tables are not checked\n";
    } else {
        cases.push_back(
            {"TCP listener on IPv6", MappingProtocol::Tcp, listener6.local_endpoint().port(), true});
        cases.push_back({"UDP socket on IPv6", MappingProtocol::Udp, udp6.local_endpoint().port(), true});
    }

    // Id 0 is no process's. A system that gives no owners reports it for every row: then a
    // row on the port shows a socket there, and a 0 where none is owned shows a wrong row.
    std::optional<std::string> no_owners;
    for (const auto& c : cases) {
        const auto owners = world().sockets().port_owners(c.protocol, c.port);
        ASSERT_TRUE(owners) << c.label << ": " << app_error_message(owners.error());
        const auto listed = ::testing::PrintToString(*owners);
        if (!c.owned) {
            EXPECT_EQ(std::ranges::count(*owners, self), 0)
                << c.label << " on port " << c.port << ": " << listed;
            EXPECT_EQ(std::ranges::count(*owners, 0u), 0)
                << c.label << " on port " << c.port << ": " << listed;
            continue;
        }
        // If this process is missing but a 0 is present, the backend is asked whether owners are
        // unavailable here. With a reason the row counts as found; without one the check below
        // fails. The reason is kept, so it is asked for and printed once, not for every case.
        if (std::ranges::count(*owners, self) == 0 && std::ranges::count(*owners, 0u) > 0) {
            if (!no_owners)
                no_owners = skip_reason("socket owners");
            if (no_owners)
                continue;
        }
        // Exactly one entry is expected: the accepted connection shares the listener's port, and
        // counting it too would name this process twice.
        EXPECT_EQ(std::ranges::count(*owners, self), 1) << c.label << " on port " << c.port << ": " << listed;
    }
    // Skipped only after the loop, so that every port has been checked for its rows first.
    if (no_owners)
        GTEST_SKIP() << *no_owners << " (the rows on the ports were there)";

    // The command's lookup names the listener from the process list.
    const auto listeners =
        network::find_port_listeners(tcp_port, network::PortProtocol::Both, world().sockets(), [&] {
            // The lambda is called on the spot; its result, a process list with just pid and name
            // filled in, is the argument.
            std::vector<monitoring::ProcessInfo> processes;
            for (const auto& p : process_table(*reader)) {
                monitoring::ProcessInfo info;
                info.pid = p.pid;
                info.name = p.name;
                processes.push_back(std::move(info));
            }
            return processes;
        }());
    ASSERT_TRUE(listeners) << app_error_message(listeners.error());
    // Contains rather than equality, because both protocols are looked up and another process may
    // hold the same port number for UDP.
    EXPECT_THAT(*listeners, ::testing::Contains(network::PortListener{self, world().own_file_name()}));
}

TEST_P(OsReadersContract, EchoToLoopbackIsAnsweredEveryTime) {
    const auto pinger = world().make_pinger({.count = 3, .interval = 10ms, .timeout = 1000ms});
    const auto replies = pinger->icmp_ping(network::Ipv4::loopback());
    // Missing rights are a property of the user running the tests, so this error skips; any other
    // error fails in the assertion below.
    if (!replies && replies.error().kind() == ErrorKind::RequiresAdmin)
        GTEST_SKIP() << "no ICMP socket for this user: " << app_error_message(replies.error());
    ASSERT_TRUE(replies) << app_error_message(replies.error());
    ASSERT_EQ(replies->size(), 3u);
    const auto answered = std::ranges::count(*replies, true, &network::PingReply::replied);
    // Only complete silence can be excused by the backend. One or two answers out of three show
    // that echo works, and the lost ones then fail the test.
    if (answered == 0) {
        if (auto reason = skip_reason("icmp"))
            GTEST_SKIP() << *reason;
    }
    EXPECT_EQ(answered, 3);
    for (const auto& reply : *replies) {
        EXPECT_LT(reply.rtt_ms, 1000u);
    }
}

}  // namespace veltra::test
