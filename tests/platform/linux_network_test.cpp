// The linux build's adapters: real interfaces inside a network namespace that the test makes,
// default routes and resolver lists from small fixture files, and the cache flush.

#include "platform/linux/linux_network.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "network/adapters.h"
#include "platform/emulated/emulated_network.h"
#include "platform/linux/spawn.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

// True only when the command could be started, ended within ten seconds and gave exit code 0. The
// first element of args is the program, so args must not be empty.
bool run(const std::vector<std::string>& args) {
    auto code = run_program({.program = args[0],
                             .arguments = std::vector<std::string>(args.begin() + 1, args.end()),
                             .discard_output = true},
                            std::chrono::seconds(10));
    return code && *code == 0;
}

TEST(LinuxRoutesTest, DefaultGatewaysOfBothFamilies) {
    test::TempDir dir;
    // 10.0.2.2 and 192.168.7.1 in this machine's byte order (the kernel prints its own).
    test::write_text(dir / "route",
                     "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                     "eth0\t00000000\t0202000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                     "eth0\t0002000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                     "eth0\t00000000\t0307A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
                     "wlan0\t00000000\t0107A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"    // no gateway flag
                     "wlan0\t0000A8C0\t0107A8C0\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n");  // not default
    // The first row is a default route with a gateway, flags ending in 3. The second has prefix
    // length 00 too, but its flags 00200200 lack the gateway bit 2, so lo is left out. The third
    // has prefix length 0x40 = 64 and is no default route.
    test::write_text(dir / "ipv6_route",
                     "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                     "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     veth6\n"
                     "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                     "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
                     "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
                     "20010db8000000000000000000000001 00000100 00000001 00000000 00000003    wlan0\n");
    const DefaultGateways gateways = read_default_gateways(dir.path());
    EXPECT_EQ(gateways.first_ipv4, (std::map<std::string, std::string>{{"eth0", "10.0.2.2"}}));
    EXPECT_EQ(gateways.any, (std::set<std::string>{"eth0", "veth6"}));

    // A folder without route files means no gateways and is not an error.
    EXPECT_TRUE(read_default_gateways(dir / "missing").any.empty());
}

TEST(LinuxResolverTest, NameserversInStandardFormWithoutSiteLocalPlaceholders) {
    test::TempDir dir;
    test::write_text(dir / "resolv.conf",
                     "# generated\nsearch lan\nnameserver 192.168.1.1\nnameserver fec0:0:0:ffff::1\n"
                     "nameserver   2001:DB8:0:0::53  \n;nameserver 10.0.0.1\nnameserver fe80::1%eth0\n"
                     "nameserver not-an-address\nnameserver 127.0.0.53\n");
    // The order of the file is kept, and 2001:DB8:0:0::53 comes back in lower case with its zeros
    // compressed. Left out are the fec0 address, the line that starts with a semicolon, the
    // link-local address with a zone and the text that is no address.
    EXPECT_EQ(read_resolver_servers(dir / "resolv.conf"),
              (std::vector<std::string>{"192.168.1.1", "2001:db8::53", "127.0.0.53"}));
}

TEST(LinuxDnsFlushTest, ResolvectlWhereResolvedRunsElseRecordedInTheMachine) {
    test::TempDir dir;
    auto machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
    // An ordinary file is enough here: the flush goes to the tool when something exists at this
    // path, and nothing has to listen on it.
    test::write_text(dir / "socket", "");
    // Makes an executable script that ends with the given code. It puts a bar after each argument,
    // so "flush-caches|" proves that there was exactly one.
    auto tool = [&](std::string_view name, int code) {
        const fs::path path = dir / name;
        // Records its arguments, so the test sees the argument vector.
        test::write_text(path, fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" > '{}'\nexit {}\n",
                                           (dir / "args").string(), code));
        ::chmod(path.c_str(), 0755);
        return path;
    };
    const LinuxNetwork ok(LinuxNetworkOptions{
        .machine = machine, .resolvectl = tool("ok", 0), .resolved_socket = dir / "socket"});
    EXPECT_TRUE(ok.flush_dns_cache());
    EXPECT_EQ(test::read_text(dir / "args"), "flush-caches|");

    const LinuxNetwork failing(LinuxNetworkOptions{
        .machine = machine, .resolvectl = tool("failing", 3), .resolved_socket = dir / "socket"});
    auto failed = failing.flush_dns_cache();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail(), "resolvectl flush-caches ended with exit code 3");

    // No resolved: the machine keeps the flush.
    const LinuxNetwork emulated_only(LinuxNetworkOptions{
        .machine = machine, .resolvectl = tool("unused", 0), .resolved_socket = dir / "no-socket"});
    // The earlier runs left this file behind. Only after its removal does its absence show that
    // the tool was not started.
    fs::remove(dir / "args");
    EXPECT_TRUE(emulated_only.flush_dns_cache());
    EXPECT_TRUE(emulated_only.flush_dns_cache());
    EXPECT_FALSE(fs::exists(dir / "args"));
    // The count is 2 and not 4: the flushes that went through the tool, the successful and the
    // failed one, left no trace in the machine.
    const auto state = json::parse_strict(test::read_text(machine->state_file())).value();
    EXPECT_EQ(state["dns"]["cache"]["flushes"], 2);
}

// Runs `body` on a thread of its own inside a new network namespace; the commands it starts
// run there too. Answers the reason when no namespace can be made.
std::string in_new_network_namespace(const std::function<void()>& body) {
    std::string skip;
    // unshare moves only the calling thread to the new namespace, so the thread that runs the
    // tests keeps the real network. The join comes before the return, which lets the body and the
    // reason be captured by reference.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = fmt::format("cannot make a network namespace ({}); run the tests as root",
                               std::strerror(errno));
            return;
        }
        body();
    }).join();
    return skip;
}

TEST(LinuxAdaptersTest, RealInterfacesInANetworkNamespace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    test::TempDir dir;
    auto machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
    test::write_text(dir / "resolv.conf",
                     "nameserver 127.0.0.53\nnameserver fec0:0:0:ffff::1\nnameserver ::1\n");
    const LinuxNetwork linux_network(
        LinuxNetworkOptions{.machine = machine, .resolv_conf = dir / "resolv.conf"});

    // Filled inside the namespace and checked after it is gone. An ASSERT inside the lambda leaves
    // only the lambda, so the checks below still run.
    std::vector<network::AdapterInfo> first;
    std::vector<network::AdapterInfo> second;
    std::string down_kind;
    const std::string skip = in_new_network_namespace([&] {
        // Both ends of a veth pair must be up before either has a carrier, hence the commands for
        // the peers. "nodad" skips duplicate address detection, so the IPv6 address can be used at
        // once and the route after it does not race with the check.
        const std::vector<std::vector<std::string>> steps{
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "veth4", "type", "veth", "peer", "name", "veth4p"},
            {"ip", "link", "set", "veth4", "up"},
            {"ip", "link", "set", "veth4p", "up"},
            {"ip", "addr", "add", "10.200.0.2/24", "dev", "veth4"},
            {"ip", "route", "add", "default", "via", "10.200.0.1", "dev", "veth4"},
            {"ip", "link", "add", "veth6", "type", "veth", "peer", "name", "veth6p"},
            {"ip", "link", "set", "veth6", "up"},
            {"ip", "link", "set", "veth6p", "up"},
            {"ip", "-6", "addr", "add", "2001:db8::2/64", "dev", "veth6", "nodad"},
            {"ip", "-6", "route", "add", "default", "via", "2001:db8::1", "dev", "veth6"},
            {"ip", "tuntap", "add", "dev", "tun0", "mode", "tun"},
            {"ip", "link", "set", "tun0", "up"},
        };
        for (const auto& step : steps)
            ASSERT_TRUE(run(step)) << fmt::format("{}", fmt::join(step, " "));
        // A dummy where the kernel has the driver, else a bridge: either left down.
        down_kind = run({"ip", "link", "add", "down0", "type", "dummy"}) ? "dummy" : "bridge";
        if (down_kind == "bridge") {
            ASSERT_TRUE(run({"ip", "link", "add", "down0", "type", "bridge"}));
        }
        auto listed = network::list_adapters(linux_network);
        ASSERT_TRUE(listed) << app_error_debug(listed.error());
        first = *listed;
        // A second listing of the same interfaces, to compare the ids with those of the first.
        second = network::list_adapters(linux_network).value();
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;

    // The comparison of names is an ASSERT because the checks after it index up to first[4]. Had a
    // step in the namespace failed, the list would be empty and the test must stop here.
    std::vector<std::string> names;
    for (const auto& a : first)
        names.push_back(a.name);
    // lo and tun0 are left out; the ones with a gateway first, the down one last.
    ASSERT_EQ(names, (std::vector<std::string>{"veth4", "veth6", "veth4p", "veth6p", "down0"}));
    EXPECT_TRUE(first[0].connected);
    EXPECT_TRUE(first[0].has_gateway);
    EXPECT_EQ(first[0].gateway, "10.200.0.1");
    EXPECT_TRUE(first[1].has_gateway);
    // The gateway field holds an IPv4 address only. veth6 has just an IPv6 default route, so it is
    // marked as having a gateway but shows no address.
    EXPECT_EQ(first[1].gateway, std::nullopt);
    EXPECT_TRUE(first[2].connected);
    EXPECT_FALSE(first[2].has_gateway);
    EXPECT_FALSE(first[4].connected) << down_kind;
    EXPECT_EQ(first[4].description, down_kind + " adapter");
    // The resolver's list without the site-local placeholder; no static servers yet.
    EXPECT_EQ(first[0].dns_servers, (std::vector<std::string>{"127.0.0.53", "::1"}));
    EXPECT_TRUE(first[0].static_ipv4.empty());

    // Each interface keeps its GUID from one listing to the next; all differ.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The id must parse as an adapter id, stay equal in both listings and, through the size of
        // the set, be different for each interface.
        EXPECT_TRUE(network::parse_adapter_id(first[i].id)) << first[i].id;
        EXPECT_EQ(first[i].id, second[i].id);
        ids.insert(first[i].id);
    }
    EXPECT_EQ(ids.size(), first.size());

    // Static servers from the machine replace the resolver's, per family.
    ASSERT_TRUE(emulated::write_dns_servers(*machine, emulated::Elevation::Elevated, first[0].id,
                                            network::DnsFamily::IPv4, {"9.9.9.9"}));
    const auto records = emulated::list_adapters(*machine).value();
    // Looks the record up by interface name, so the comparison of the GUID shows that listing the
    // adapters stored the interface in the machine under the id it gave out.
    const auto veth4 = std::ranges::find_if(records, [](const auto& r) { return r.interface == "veth4"; });
    ASSERT_NE(veth4, records.end());
    EXPECT_EQ(veth4->guid, first[0].id);
    EXPECT_FALSE(veth4->mac.empty());
}

}  // namespace
}  // namespace veltra::platform
