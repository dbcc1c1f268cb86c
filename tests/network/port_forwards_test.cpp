// Port forwards over a scripted router: the checks, the rollback of "both", the store, the
// close by the entry's own method, expiry and the router status.

#include "network/port_forwards.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "base/json.h"
#include "persistence/store.h"
#include "support/temp_dir.h"

namespace veltra::network {
namespace {

using namespace std::chrono_literals;

// Records every call as "add UPnP TCP 8080 300" / "remove NAT-PMP UDP 8080"; answers from queues.
class ScriptedRouter : public RouterAccess {
  public:
    // Being a Result, this can be swapped for a failure, or have one field changed through the
    // arrow, after the service has been built.
    Result<RouterInfo> info = RouterInfo{.router = "203.0.113.254",
                                         .method = RouterMethod::Upnp,
                                         .local_ip = "203.0.113.10",
                                         .external_ip = "198.51.101.1"};
    // Answers are used from the front, one per call. An empty queue means that the router grants
    // what it was asked for, so a test queues only the answers that differ.
    std::deque<Result<PortMapping>> adds;
    std::deque<Result<>> removes;
    // Only adds and removes are written here, in the order they arrive; discovering the router
    // leaves no line.
    std::vector<std::string> calls;

    Result<RouterInfo> discover_router() override { return info; }
    Result<PortMapping> add_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                         const std::string&, std::uint32_t lease,
                                         const std::string& description) override {
        // The line is recorded before the answer is chosen, so a refused call is listed as well.
        // The description comes last, as in "add UPnP TCP 80 3600 Veltra 80".
        calls.push_back(fmt::format("add {} {} {} {} {}", router_method_name(method),
                                    mapping_protocol_name(protocol), port, lease, description));
        // With nothing queued, the grant repeats the request: the full lease, and an external port
        // equal to the internal one.
        if (adds.empty())
            return PortMapping{lease, port};
        // The answer is copied out first, because pop_front destroys the element that front refers
        // to.
        auto next = adds.front();
        adds.pop_front();
        return next;
    }
    Result<> remove_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                 std::uint16_t external) override {
        calls.push_back(fmt::format("remove {} {} {} {}", router_method_name(method),
                                    mapping_protocol_name(protocol), port, external));
        // An empty Result counts as success, so a removal works unless the test queued a failure.
        if (removes.empty())
            return {};
        auto next = removes.front();
        removes.pop_front();
        return next;
    }
};

// Member order matters here. The folder is made first because the activity log and the service
// take paths inside it, and it is destroyed last, after both have gone. The router is shared with
// the service, so a test can still script it later.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<ScriptedRouter> router = std::make_shared<ScriptedRouter>();
    std::shared_ptr<persistence::ActivityLog> activity =
        std::make_shared<persistence::ActivityLog>(dir / "activity.json");
    PortService service{dir / "open-ports.json", router, activity};

    // Each entry is put in front of the earlier ones, which reverses the order of the list. The
    // tests rely on this when they take back() as the latest entry.
    std::vector<std::string> activity_lines() const {
        std::vector<std::string> out;
        for (const auto& entry : persistence::list_activity(*activity, std::nullopt, 100))
            out.insert(out.begin(), fmt::format("{} | {} | {}", json::enum_name(entry.outcome), entry.title,
                                                entry.detail));
        return out;
    }
    // This reads the file itself and not the service's memory, so it shows what a later start
    // would find. It expects valid JSON, since the parse result is dereferenced without a check.
    json::Json stored() const {
        return *json::parse_strict(persistence::read_store_text(dir / "open-ports.json").text);
    }
};

// A refused request still leaves a trace for the user: one failed activity line that ends in the
// same message the caller received.
TEST(PortForwardsTest, ChecksRunBeforeAnyRouterCallAndLeaveAFailedEntry) {
    struct Case {
        std::uint16_t port;
        PortProtocol protocol;
        std::uint32_t minutes;
        std::string message;
    };
    // The times sit right outside the allowed range: 4 is one minute below the minimum, and 1441
    // is one above 24 * 60 = 1440. Port 0 fits the integer type but is no usable port, and 445 is
    // in range but blocked by rule.
    const Case cases[] = {
        {0, PortProtocol::Tcp, 30, "Invalid input: choose a port between 1 and 65535"},
        {445, PortProtocol::Tcp, 30,
         "Not allowed: Port 445 is used by Windows file sharing (SMB). Veltra does not open it to the "
         "internet because "
         "that would expose this PC to attacks."},
        {8080, PortProtocol::Udp, 4, "Invalid input: choose a time between 5 minutes and 24 hours"},
        {8080, PortProtocol::Udp, 1441, "Invalid input: choose a time between 5 minutes and 24 hours"},
    };
    for (const auto& c : cases) {
        // A new fixture for every row keeps the logs apart, so the comparison below can demand
        // exactly one activity line.
        Fixture f;
        auto opened = f.service.open_port_forward(c.port, c.protocol, c.minutes);
        ASSERT_FALSE(opened);
        EXPECT_EQ(app_error_message(opened.error()), c.message);
        EXPECT_TRUE(f.router->calls.empty());
        EXPECT_EQ(f.activity_lines(),
                  (std::vector<std::string>{fmt::format("failed | Open port {} ({}) for {} min | {}", c.port,
                                                        protocol_label(c.protocol), c.minutes, c.message)}));
    }
}

// "Both" is two router mappings but one forward for the user: TCP is asked first, then UDP, and a
// single entry is stored. The 60 minutes reach the router as 3600 seconds.
TEST(PortForwardsTest, BothMakesTwoMappingsAndIsStoredInOrder) {
    Fixture f;
    auto opened = f.service.open_port_forward(80, PortProtocol::Both, 60);
    ASSERT_TRUE(opened) << app_error_message(opened.error());
    EXPECT_EQ(f.router->calls,
              (std::vector<std::string>{"add UPnP TCP 80 3600 Veltra 80", "add UPnP UDP 80 3600 Veltra 80"}));
    // Both grants carry a lease of 3600 seconds, so the router ends the mappings by itself and the
    // entry may say so.
    EXPECT_TRUE(opened->router_lease);
    EXPECT_EQ(opened->expires_at - opened->opened_at, 3600s);
    const json::Json stored = f.stored();
    ASSERT_EQ(stored.size(), 1u);
    // The keys are gathered by walking the object, so the comparison checks their order in the
    // file as well as their names.
    std::vector<std::string> keys;
    for (auto it = stored[0].begin(); it != stored[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "port", "externalPort", "method", "protocol", "localIp",
                                        "externalIp", "router", "openedAt", "expiresAt", "routerLease"}));
    // Reading the stored entry back must give an equal value, times included. The file therefore
    // has to keep the times as finely as the returned entry does.
    EXPECT_EQ(*json::open_port_from_json(stored[0]), *opened);

    // 80 "tcp" overlaps; another port does not.
    auto again = f.service.open_port_forward(80, PortProtocol::Tcp, 60);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_message(again.error()), "Conflict: port 80 is already open");
}

// A "both" request succeeds as a whole or leaves nothing behind. Without the rollback the TCP port
// would stay open with no entry through which to close it.
TEST(PortForwardsTest, AFailedUdpMappingRemovesTheTcpOneAndStoresNothing) {
    Fixture f;
    // The first answer goes to the TCP request and the second to UDP, following the order in which
    // the service asks.
    f.router->adds = {PortMapping{3600, 80}, fail(AppError::os("The router refused the request: x"))};
    auto opened = f.service.open_port_forward(80, PortProtocol::Both, 60);
    ASSERT_FALSE(opened);
    // The removal is the last call, so it came after the failed UDP request. It names the external
    // port 80 that the TCP grant had returned.
    EXPECT_EQ(f.router->calls.back(), "remove UPnP TCP 80 80");
    EXPECT_TRUE(f.service.clone_open_ports().empty());
    EXPECT_EQ(
        f.activity_lines().back(),
        "failed | Open port 80 (TCP+UDP) for 60 min | Windows reported an error: The router refused the "
        "request: x");
}

TEST(PortForwardsTest, NatPmpGrantsShortenTheExpiryAndCloseGoesTheSameWay) {
    Fixture f;
    f.router->info->method = RouterMethod::NatPmp;
    // Remapped to 40000, 120 s of the 300 asked; then a permanent UDP grant.
    f.router->adds = {PortMapping{120, 40000}, PortMapping{0, 40001}};
    // Five minutes are 300 seconds, so the TCP grant of 120 is shorter than what was asked and the
    // UDP grant of 0 has no end.
    auto opened = f.service.open_port_forward(8080, PortProtocol::Both, 5);
    ASSERT_TRUE(opened);
    // An entry holds a single external port. With two different grants it is the one from the
    // later UDP mapping.
    EXPECT_EQ(opened->external_port, 40001);
    // One permanent grant is enough to clear this flag: the router would never end that mapping,
    // so the service has to close it.
    EXPECT_FALSE(opened->router_lease);
    // The expiry follows the shortest lease that ends at all. Out of 300 asked, 120 granted and
    // one permanent, that is 120 seconds; counting the 0 as a duration would make the forward
    // expire at once.
    EXPECT_EQ(opened->expires_at - opened->opened_at, 120s);

    // The router has since been found over UPnP; the forward still closes over NAT-PMP.
    f.router->info->method = RouterMethod::Upnp;
    ASSERT_TRUE(f.service.close_port(opened->id));
    // Calls 0 and 1 were the two adds, so the removals start at index 2. Both carry the entry's
    // stored external port, 40001.
    EXPECT_EQ(f.router->calls[2], "remove NAT-PMP TCP 8080 40001");
    EXPECT_EQ(f.router->calls[3], "remove NAT-PMP UDP 8080 40001");
    EXPECT_EQ(f.activity_lines().back(), "success | Closed port 8080 (TCP+UDP) | ");
}

// Closing drops the entry even when the router objects, and the caller still gets the error.
// Otherwise a mapping that the router no longer knows would leave an entry that could never be
// closed.
TEST(PortForwardsTest, ARouterFailureOnCloseDropsTheEntryAndIsRecorded) {
    Fixture f;
    auto opened = f.service.open_port_forward(8080, PortProtocol::Both, 30);
    ASSERT_TRUE(opened);
    // The TCP removal fails and the UDP one succeeds, so a single failure out of two is enough to
    // make the close report an error.
    f.router->removes = {fail(AppError::os("UPnP error 714 (NoSuchEntryInArray)")), Result<>{}};
    auto closed = f.service.close_port(opened->id);
    ASSERT_FALSE(closed);
    // The router's error is placed inside the new message together with its own prefix, which is
    // why "Windows reported an error" appears twice.
    EXPECT_EQ(
        app_error_message(closed.error()),
        "Windows reported an error: Port 8080 was removed from Veltra, but the router reported: Windows "
        "reported an error: UPnP error 714 (NoSuchEntryInArray). It also closes by itself when its time is "
        "up "
        "if the router supports time limits.");
    EXPECT_TRUE(f.service.clone_open_ports().empty());
    // After the last entry has gone, the file holds an empty array, so a reader always finds a
    // list.
    EXPECT_EQ(f.stored(), json::Json::array());
    EXPECT_TRUE(f.activity_lines().back().starts_with("failed | Close port 8080 (TCP+UDP) | "));

    // An unknown id is a refusal without an activity entry.
    const auto before = f.activity_lines().size();
    auto unknown = f.service.close_port(opened->id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(app_error_message(unknown.error()), "Not found: open port");
    EXPECT_EQ(f.activity_lines().size(), before);
}

// A missing router is a normal answer for the status: the failure is put into the error field of
// the reply, and the details of the router become null.
TEST(PortForwardsTest, RouterStatus) {
    Fixture f;
    EXPECT_EQ(json::dump_compact(json::to_json(f.service.read_router_status())),
              R"({"routerFound":true,"router":"203.0.113.254","method":"UPnP","localIp":"203.0.113.10",)"
              R"("externalIp":"198.51.101.1","externalPublic":true,"error":null})");
    f.router->info = fail(AppError::unsupported("gone"));
    EXPECT_EQ(json::dump_compact(json::to_json(f.service.read_router_status())),
              R"({"routerFound":false,"router":null,"method":null,"localIp":null,"externalIp":null,)"
              R"("externalPublic":false,"error":"Not supported on this system: gone"})");
}

// Here the router is found, but its info carries a problem. That alone must stop the open before
// any mapping is requested.
TEST(PortForwardsTest, ARouterProblemRefusesTheOpen) {
    Fixture f;
    f.router->info->error = "double NAT";
    auto opened = f.service.open_port_forward(8080, PortProtocol::Tcp, 30);
    ASSERT_FALSE(opened);
    EXPECT_EQ(app_error_message(opened.error()), "Not supported on this system: double NAT");
    EXPECT_TRUE(f.router->calls.empty());
}

// The rejected addresses come from shared, private, documentation, multicast and other reserved
// ranges, along with one IPv6 address and one text that is no address. None of them may count as
// publicly reachable over IPv4.
TEST(PortForwardsTest, PublicAddresses) {
    for (const char* address :
         {"100.72.1.1", "172.20.0.5", "203.0.113.9", "224.0.0.1", "0.1.2.3", "192.0.0.9", "198.19.4.4",
          "255.255.255.255", "10.0.0.1", "2001:db8::1", "junk"})
        EXPECT_FALSE(is_public_ipv4(address)) << address;
    // These lie just outside reserved ranges. The shared range, for example, covers second octets
    // 64 to 127, so 72 above is rejected and 128 here is accepted; a mask that is one bit too wide
    // would fail.
    for (const char* address : {"100.128.0.1", "172.32.0.1", "198.51.101.1", "198.20.0.1", "192.0.1.1"})
        EXPECT_TRUE(is_public_ipv4(address)) << address;
}

// A router whose calls wait inside until the test lets them go, so that a second call can
// arrive while the first one is out on the network.
class GatedRouter : public RouterAccess {
  public:
    RouterInfo info{.router = "203.0.113.254", .method = RouterMethod::Upnp, .local_ip = "203.0.113.10"};
    std::mutex mutex;
    std::condition_variable changed;
    // This counts the calls that have reached the gate and never goes down by itself. A test that
    // wants to wait for a new call must first set it back to 0.
    int waiting = 0;
    bool open_gate = false;
    int adds = 0;

    // The condition is checked before sleeping, so a call that arrived earlier is noticed even
    // though its notification has already passed.
    void wait_for_caller() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return waiting > 0; }));
    }
    // The gate stays open afterwards. One release therefore lets through both mappings of a "both"
    // request, including the UDP one that only starts later.
    void release() {
        std::lock_guard lock(mutex);
        open_gate = true;
        changed.notify_all();
    }
    // A call the service should have refused waits here too; the wait is bounded, and then
    // opens the gate for every call, so that such a call fails the test instead of hanging it.
    void pass_gate() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        // Waiting gives up the mutex, which lets release() and other callers in. The condition is
        // tested again on each wake-up, so the notification about a new caller does not open the
        // way.
        if (!changed.wait_for(lock, 5s, [&] { return open_gate; })) {
            ADD_FAILURE() << "a router call waited 5 s for the gate";
            open_gate = true;
            changed.notify_all();
        }
    }

    Result<RouterInfo> discover_router() override { return info; }
    Result<PortMapping> add_port_mapping(RouterMethod, MappingProtocol, std::uint16_t port,
                                         const std::string&, std::uint32_t lease,
                                         const std::string&) override {
        pass_gate();
        // pass_gate() has let go of the mutex by the time it returns. Holding it across that call
        // would deadlock, since a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex);
        ++adds;
        return PortMapping{lease, port};
    }
    Result<> remove_port_mapping(RouterMethod, MappingProtocol, std::uint16_t, std::uint16_t) override {
        pass_gate();
        return {};
    }
};

// The "already open" check and the router call are one step for other callers: a second
// open or a close of the same port while the first is out on the network is refused.
TEST(PortForwardsTest, ASecondCallOnAPortInProgressIsRefusedClearly) {
    test::TempDir dir;
    auto router = std::make_shared<GatedRouter>();
    auto activity = std::make_shared<persistence::ActivityLog>(dir / "activity.json");
    PortService service(dir / "open-ports.json", router, activity);

    // The future is declared after the service, so it is destroyed first, and the destructor of a
    // std::async future waits for its thread. If the test ends early, the service still outlives
    // the call that uses it.
    auto first = std::async(std::launch::async,
                            [&] { return service.open_port_forward(7000, PortProtocol::Both, 30); });
    // Without this wait, one of the calls below could arrive first and take the port itself.
    router->wait_for_caller();
    // The first call holds both protocols, so TCP alone, UDP alone and both together all overlap
    // with it.
    for (PortProtocol overlapping : {PortProtocol::Tcp, PortProtocol::Udp, PortProtocol::Both}) {
        auto second = service.open_port_forward(7000, overlapping, 30);
        ASSERT_FALSE(second);
        EXPECT_EQ(app_error_message(second.error()),
                  "Conflict: port 7000 is being opened right now; try again in a moment");
    }
    router->release();
    const auto opened = first.get();
    ASSERT_TRUE(opened) << app_error_message(opened.error());
    // Two adds are the TCP and UDP mappings of the first call. A higher count would mean that a
    // refused call had reached the router.
    EXPECT_EQ(router->adds, 2);
    EXPECT_EQ(service.clone_open_ports().size(), 1u);

    // During the close: another close and an open of the port are refused; the entry is gone after.
    router->open_gate = false;
    // The two adds left this at 2. Without the reset, the next wait would return at once, possibly
    // before the close had reached the router.
    router->waiting = 0;
    auto closing = std::async(std::launch::async, [&] { return service.close_port(opened->id); });
    router->wait_for_caller();
    const auto reopened = service.open_port_forward(7000, PortProtocol::Udp, 30);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(app_error_message(reopened.error()),
              "Conflict: port 7000 is being closed right now; try again in a moment");
    // The entry still exists at this point, but a close of it is already running, so a second one
    // is refused.
    EXPECT_FALSE(service.close_port(opened->id));
    router->release();
    ASSERT_TRUE(closing.get());
    EXPECT_TRUE(service.clone_open_ports().empty());
    // Once the close is done, the port must be free again; a leftover "in progress" mark would
    // refuse this call. The gate is still open, so it does not wait.
    EXPECT_TRUE(service.open_port_forward(7000, PortProtocol::Udp, 30));
}

// Many callers at once: exactly one of them gets the port.
TEST(PortForwardsTest, ConcurrentOpensOfOnePortLeaveOneForward) {
    Fixture f;
    // Declared after the fixture, so these futures are destroyed, and their threads joined, before
    // the service goes away.
    std::vector<std::future<Result<OpenPort>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async,
                                   [&] { return f.service.open_port_forward(7001, PortProtocol::Tcp, 30); }));
    int succeeded = 0;
    // Every result is collected before anything is counted. A refused call comes back as an empty
    // Result and adds 0.
    for (auto& call : calls)
        succeeded += call.get().has_value() ? 1 : 0;
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(f.service.clone_open_ports().size(), 1u);
}

}  // namespace
}  // namespace veltra::network
