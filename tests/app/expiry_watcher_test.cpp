/*
 * Checks how run_startup_pass, check_expiry and the expiry_watcher thread end what has run out or
 * was left open, with time that the tests move by hand. Fixture joins the keep-awake service,
 * activity log, port service and event hub to fakes for the clock, power requests, router,
 * notifier and event sink, and parts() hands them over as one bundle. Most tests set up state and
 * time, run one pass and compare what the fakes and the log recorded. The thread test steps a
 * running watcher through ManualClock instead, and has to see it asleep before each step. The last
 * test sleeps on SystemClock.
 */
#include "app/expiry_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::app {
namespace {

using namespace std::chrono_literals;
using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityEntry;
using persistence::ActivityOutcome;
using test::TempDir;

// A fixed noon, so that end times can be written as offsets: a keep-awake of one minute started
// here ends at kStart + 60s.
const UtcTime kStart = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

// Time that moves only when the test says so. Each sleep waits for the test to let it end,
// then moves the time on by its duration.
class ManualClock : public Clock {
  public:
    explicit ManualClock(UtcTime start) : m_now(start) {}

    UtcTime now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        std::unique_lock lock(m_mutex);
        // Counted and announced before the wait, so wait_for_sleeps returns once the sleeper has
        // finished the work that comes before this sleep.
        ++m_sleeps;
        m_changed.notify_all();
        // A sleep allowed by tick is used up even if a stop was asked for meanwhile. Only a stop
        // with nothing allowed gives false, and then the time stays where it was.
        if (!m_changed.wait(lock, stop, [&] { return m_allowed > 0; }))
            return false;
        --m_allowed;
        m_now += duration;
        return true;
    }

    // Jumps to a time without waking a sleeper or using up an allowed sleep. The tests that call
    // check_expiry themselves use this instead of tick.
    void set(UtcTime now) {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    // Waits until the sleeper has started `count` sleeps in all.
    bool wait_for_sleeps(int count) const {
        // Gives up after 10 s of real time and returns false, so a watcher that no longer sleeps
        // fails the test instead of hanging it.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_sleeps >= count; });
    }
    // Lets `n` sleeps end and waits until the sleeper is asleep again after the last.
    bool tick(int n) {
        int target;
        {
            // The sleeper must already be asleep, or its pending first sleep would count towards
            // the target and tick would return one sleep early. Example: with m_sleeps at 1,
            // tick(11) waits for 12, so eleven sleeps have ended and the twelfth has begun. Both
            // numbers change under one lock, so no sleep can start between them.
            std::lock_guard lock(m_mutex);
            m_allowed += n;
            target = m_sleeps + n;
            m_changed.notify_all();
        }
        return wait_for_sleeps(target);
    }

  private:
    mutable std::mutex m_mutex;
    // The _any form is needed because its wait takes a stop token, which std::condition_variable
    // does not offer.
    mutable std::condition_variable_any m_changed;
    // Mutable, like the counters, because sleep_for is const in the interface and yet moves the
    // time.
    mutable UtcTime m_now;
    mutable int m_sleeps = 0;
    // Sleeps that tick has allowed and the sleeper has not used yet.
    mutable int m_allowed = 0;
};

class FakePower : public sys::PowerRequests {
  public:
    // Handles created and not yet closed. Empty after a keep-awake ends means that its requests
    // were released.
    mutable std::set<sys::PowerRequestHandle> open;
    Result<sys::PowerRequestHandle> create_power_request(std::string_view) const override {
        // Counts up before use, so the first handle is 1 and a handle of 0 is not given out at the
        // start.
        open.insert(++m_next);
        return m_next;
    }
    Result<> set_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> clear_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> close_power_request(sys::PowerRequestHandle request) const override {
        open.erase(request);
        return {};
    }

  private:
    mutable sys::PowerRequestHandle m_next = 0;
};

class FakeNotifier : public Notifier {
  public:
    std::vector<std::pair<std::string, std::string>> shown;
    void show(std::string_view title, std::string_view body) override { shown.emplace_back(title, body); }
};

class RecordingSink : public shell::EventSink {
  public:
    std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
    void deliver(std::string_view, std::string_view event, const Json& payload) override {
        // Stored as text, so comparisons cover the order of the keys as well as the values, and a
        // null payload reads "null".
        events.emplace_back(event, json::dump_compact(payload));
    }
};

// Every removal is recorded as "TCP 8080" and fails, as with an unreachable router.
class UnreachableRouter : public RouterAccess {
  public:
    std::vector<std::string> calls;
    // Set to true, it makes removals succeed. Discovery and adding a mapping fail either way.
    bool reachable = false;
    Result<network::RouterInfo> discover_router() override { return fail(AppError::unsupported("no router")); }
    Result<network::PortMapping> add_port_mapping(network::RouterMethod, MappingProtocol, std::uint16_t,
                                                  const std::string&, std::uint32_t, const std::string&) override {
        return fail(AppError::unsupported("no router"));
    }
    Result<> remove_port_mapping(network::RouterMethod, MappingProtocol protocol, std::uint16_t port,
                                 std::uint16_t) override {
        // Recorded before the outcome is decided, so calls lists refused attempts too.
        calls.push_back(fmt::format("{} {}", protocol == MappingProtocol::Tcp ? "TCP" : "UDP", port));
        if (reachable)
            return {};
        return fail(AppError::os("the router did not answer"));
    }
};

// An in-memory port list; closing an id in `failing` fails.
class FakePortLeases : public PortLeases {
  public:
    std::vector<PortLease> list;
    std::set<std::string> failing;
    std::vector<std::string> close_calls;
    UnreachableRouter router_;

    std::vector<PortLease> load_previous_run() override { return {}; }
    void clear_previous_run() override {}
    RouterAccess& router() override { return router_; }
    std::vector<std::string> open_port_ids() const override {
        std::vector<std::string> out;
        for (const auto& lease : list)
            out.push_back(lease.id);
        return out;
    }
    std::vector<std::string> expired_port_ids(UtcTime now) const override {
        std::vector<std::string> out;
        for (const auto& lease : list) {
            // The end time itself counts as expired: at kStart a lease ending at kStart is listed,
            // one ending at kStart + 1s is not.
            if (lease.expires_at <= now)
                out.push_back(lease.id);
        }
        return out;
    }
    Result<> close_port_forward(std::string_view id) override {
        // Noted before the lookup, so a test can see that a close was tried even when it failed.
        close_calls.emplace_back(id);
        auto it = std::ranges::find(list, id, &PortLease::id);
        // An unknown id and an id in `failing` give the same error, and both leave the list as it
        // was.
        if (it == list.end() || failing.contains(std::string(id)))
            return fail(AppError::not_found("open port"));
        list.erase(it);
        return {};
    }
    std::optional<PortLease> close_expired_port(std::string_view id) override {
        auto it = std::ranges::find(list, id, &PortLease::id);
        if (it == list.end())
            return std::nullopt;
        // Copied first, because a successful close erases the element that `it` points to.
        PortLease lease = *it;
        // A refused close looks like an unknown id to the caller, but the lease stays in the list
        // and is still expired at the next check.
        if (!close_port_forward(id))
            return std::nullopt;
        return lease;
    }
};

// The order of the members matters: the later ones are built from the earlier ones. The folder
// comes first, so it is destroyed last, after the fixture's own hold on the services that keep
// files in it is gone.
struct Fixture {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::shared_ptr<services::KeepAwake> keep_awake =
        std::make_shared<services::KeepAwake>(power, [clock = clock] { return clock->now(); });
    std::shared_ptr<UnreachableRouter> router = std::make_shared<UnreachableRouter>();
    std::shared_ptr<persistence::ActivityLog> activity =
        std::make_shared<persistence::ActivityLog>(dir / "activity.json");
    // Held as the interface, so that a test can put FakePortLeases in its place. Tests write
    // open-ports.json after this is built, so they rely on the file being read by the start-up
    // pass and not here.
    std::shared_ptr<PortLeases> ports =
        std::make_shared<network::PortService>(dir / "open-ports.json", router, activity);
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<shell::EventHub> events = [this] {
        auto hub = std::make_shared<shell::EventHub>();
        hub->add_sink(sink);
        return hub;
    }();
    int tray_refreshes = 0;

    // Copies the pointers as they are now, so a replacement such as a new `ports` must be set
    // before the call. The tray callback keeps `this`, so the fixture must outlive the parts. In
    // the thread test the jthread is declared after the fixture and is therefore joined first.
    ExpiryWatcherParts parts() {
        return {.keep_awake = keep_awake,
                .ports = ports,
                .activity = activity,
                .notifier = notifier,
                .events = events,
                .clock = clock,
                .refresh_tray = [this] { ++tray_refreshes; }};
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& entry : activity->entries())
            out.push_back(entry.title);
        return out;
    }
};

// As the port service writes a forward.
std::string open_port_json(std::string_view id, int port, std::string_view protocol) {
    // The expiry of 14:00 is two hours after kStart. The start-up tests thus show that a leftover
    // forward is closed because its run is over, not because its time is up.
    return fmt::format(R"({{"id": "{}", "port": {}, "externalPort": {}, "method": "UPnP", "protocol": "{}",
      "localIp": "192.168.1.20", "externalIp": null, "router": "Router", "openedAt": "2024-05-01T10:00:00Z",
      "expiresAt": "2024-05-01T14:00:00Z", "routerLease": 0}})",
                       id, port, port, protocol);
}

TEST(ExpiryWatcherTest, StartupPassClosesWhatThePreviousRunLeftOpen) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> router_calls;
        std::vector<std::string> titles;
        bool quarantined;
    };
    // A missing file is normal and leaves nothing aside, while an empty one counts as corrupt.
    // Port 70000 is above 65535, the highest 16-bit value, and makes the whole file unusable. A
    // forward for both protocols takes two router calls but gets a single entry.
    const Case cases[] = {
        {"missing file", std::nullopt, {}, {}, false},
        {"both protocols, router unreachable",
         fmt::format("[{}]", open_port_json("a", 8080, "both")),
         {"TCP 8080", "UDP 8080"},
         {"Could not close port 8080 left open by a previous session"},
         false},
        {"file order",
         fmt::format("[{},{}]", open_port_json("b", 25565, "udp"), open_port_json("c", 3074, "tcp")),
         {"UDP 25565", "TCP 3074"},
         {"Could not close port 25565 left open by a previous session",
          "Could not close port 3074 left open by a previous session"},
         false},
        {"corrupt", R"([{"id": "a", "port": 8080)", {}, {}, true},
        {"port beyond 16 bits", fmt::format("[{}]", open_port_json("d", 70000, "tcp")), {}, {}, true},
        {"empty file", "", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.file)
            test::write_text(f.dir / "open-ports.json", *c.file);

        run_startup_pass(f.parts());

        EXPECT_EQ(f.router->calls, c.router_calls);
        // Holds for each case: the list is emptied even when the router refused, and a missing
        // file is created.
        EXPECT_EQ(test::read_text(f.dir / "open-ports.json"), "[]");
        EXPECT_EQ(f.titles(), c.titles);
        for (const auto& entry : f.activity->entries()) {
            EXPECT_EQ(entry.category, ActivityCategory::Network);
            // The router is unreachable here: each leftover says so with the router's messages.
            EXPECT_EQ(entry.outcome, ActivityOutcome::Failed);
            EXPECT_TRUE(entry.detail.starts_with("Windows reported an error: the router did not answer"));
            EXPECT_TRUE(entry.journal_ids.empty());
        }
        const auto names = f.dir.names();
        const auto aside = std::ranges::find_if(
            names, [](const std::string& name) { return name.starts_with("open-ports.json.corrupt-"); });
        // Must be an ASSERT, since the next step reads through `aside`, which is valid only if a
        // name was found.
        ASSERT_EQ(aside != names.end(), c.quarantined);
        if (c.quarantined) {
            // Putting the file aside keeps its content unchanged.
            EXPECT_EQ(test::read_text(f.dir / *aside), *c.file);
        }
        EXPECT_TRUE(f.notifier->shown.empty());
    }
}

TEST(ExpiryWatcherTest, KeepAwakeEndsOnceItsEndTimeIsReached) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake->start_keep_awake(1, true));

    // One second before the end of the one-minute keep-awake nothing may happen yet.
    f.clock->set(kStart + 59s);
    check_expiry(f.parts());
    EXPECT_TRUE(f.keep_awake->keep_awake_state().on);
    EXPECT_TRUE(f.titles().empty());

    // The end time itself counts as reached.
    f.clock->set(kStart + 60s);
    check_expiry(f.parts());
    EXPECT_FALSE(f.keep_awake->keep_awake_state().on);
    EXPECT_TRUE(f.power->open.empty());
    ASSERT_EQ(f.activity->size(), 1u);
    const ActivityEntry entry = f.activity->entries()[0];
    EXPECT_EQ(entry.title, "Keep awake ended: time is up");
    EXPECT_EQ(entry.category, ActivityCategory::System);
    EXPECT_EQ(entry.outcome, ActivityOutcome::Success);
    EXPECT_EQ(f.notifier->shown, (std::vector<std::pair<std::string, std::string>>{
                                     {"Keep awake ended", "Your PC can go to sleep again."}}));
    EXPECT_EQ(f.sink->events,
              (std::vector<std::pair<std::string, std::string>>{
                  {"keep-awake", R"({"on":false,"since":null,"until":null,"display":false})"}}));
    EXPECT_EQ(f.tray_refreshes, 1);

    // A later pass finds keep-awake already off and must not report its end a second time.
    f.clock->set(kStart + 65s);
    check_expiry(f.parts());
    EXPECT_EQ(f.activity->size(), 1u);
    EXPECT_EQ(f.tray_refreshes, 1);
}

TEST(ExpiryWatcherTest, KeepAwakeWithoutEndTimeIsNeverEnded) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake->start_keep_awake(std::nullopt, false));
    f.clock->set(kStart + std::chrono::days(30));
    check_expiry(f.parts());
    EXPECT_TRUE(f.keep_awake->keep_awake_state().on);
    EXPECT_TRUE(f.sink->events.empty());
}

TEST(ExpiryWatcherTest, EachClosedLeaseGetsAnEntryANotificationAndAnEvent) {
    Fixture f;
    auto ports = std::make_shared<FakePortLeases>();
    // The clock stands at kStart, so all but "future" have expired: "now" exactly, "refused" by a
    // minute, "earlier" by a second. "refused" sits between two that close, to show that a failure
    // does not stop the pass.
    ports->list = {
        {"future", 443, PortProtocol::Udp, kStart + 1s},
        {"now", 80, PortProtocol::Tcp, kStart},
        {"refused", 22, PortProtocol::Tcp, kStart - 1min},
        {"earlier", 53, PortProtocol::Both, kStart - 1s},
    };
    ports->failing = {"refused"};
    f.ports = ports;

    check_expiry(f.parts());

    // Follows the order of the list, not of the end times, and leaves out "future".
    EXPECT_EQ(ports->close_calls, (std::vector<std::string>{"now", "refused", "earlier"}));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Closed port 80 (TCP): time is up",
                                                    "Closed port 53 (TCP+UDP): time is up"}));
    for (const auto& entry : f.activity->entries()) {
        EXPECT_EQ(entry.category, ActivityCategory::Network);
        EXPECT_EQ(entry.outcome, ActivityOutcome::Success);
    }
    EXPECT_EQ(f.notifier->shown, (std::vector<std::pair<std::string, std::string>>{
                                     {"Port closed", "Port 80 was closed because its time is up."},
                                     {"Port closed", "Port 53 was closed because its time is up."}}));
    EXPECT_EQ(f.sink->events,
              (std::vector<std::pair<std::string, std::string>>{{"ports", "null"}, {"ports", "null"}}));
    // The refused lease got no entry, notification or event, and it is still open.
    EXPECT_EQ(ports->open_port_ids(), (std::vector<std::string>{"future", "refused"}));
    // Closing ports leaves the tray alone, unlike the end of a keep-awake.
    EXPECT_EQ(f.tray_refreshes, 0);
}

TEST(ExpiryWatcherTest, ProtocolLabelsAndMappings) {
    EXPECT_EQ(protocol_label(PortProtocol::Tcp), "TCP");
    EXPECT_EQ(protocol_label(PortProtocol::Udp), "UDP");
    EXPECT_EQ(protocol_label(PortProtocol::Both), "TCP+UDP");
    // TCP comes first, which gives the router calls for a "both" forward their order.
    EXPECT_EQ(mapping_protocols(PortProtocol::Both),
              (std::vector<MappingProtocol>{MappingProtocol::Tcp, MappingProtocol::Udp}));
}

TEST(ExpiryWatcherTest, ThreadRunsTheStartupPassThenChecksEveryFiveSecondsUntilStopped) {
    Fixture f;
    test::write_text(f.dir / "open-ports.json", fmt::format("[{}]", open_port_json("a", 8080, "tcp")));
    ASSERT_TRUE(f.keep_awake->start_keep_awake(1, false));

    // std::jthread passes its own stop token as the first argument, and request_stop below acts
    // through it.
    std::jthread watcher(expiry_watcher, f.parts());
    ASSERT_TRUE(f.clock->wait_for_sleeps(1));
    // The start-up pass is done before the first sleep.
    EXPECT_EQ(test::read_text(f.dir / "open-ports.json"), "[]");
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Could not close port 8080 left open by a previous session"}));

    // When tick returns, the watcher is asleep again, so the check at 55 s is complete and the
    // state can be read without a race.
    ASSERT_TRUE(f.clock->tick(11));  // 55 s
    EXPECT_TRUE(f.keep_awake->keep_awake_state().on);
    // The twelfth sleep of 5 s brings the time to the end of the one-minute keep-awake.
    ASSERT_TRUE(f.clock->tick(1));  // 60 s
    EXPECT_FALSE(f.keep_awake->keep_awake_state().on);
    EXPECT_EQ(f.titles().back(), "Keep awake ended: time is up");

    // Measured in real time, since ManualClock stands still here. No sleep is allowed any more, so
    // only the stop can end the one in progress.
    const auto asked = std::chrono::steady_clock::now();
    watcher.request_stop();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    // One call after twelve checks shows that the start-up pass is not repeated.
    EXPECT_EQ(f.router->calls, (std::vector<std::string>{"TCP 8080"}));
}

TEST(ExpiryWatcherTest, StartupPassReportsWhichLeftoverForwardsTheRouterLetGo) {
    Fixture f;
    // With the router answering, the same leftover is reported as closed instead of as a failure.
    f.router->reachable = true;
    test::write_text(f.dir / "open-ports.json", fmt::format("[{}]", open_port_json("a", 8080, "both")));
    run_startup_pass(f.parts());
    EXPECT_EQ(f.router->calls, (std::vector<std::string>{"TCP 8080", "UDP 8080"}));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Closed port 8080 left open by a previous session"}));
}

TEST(ExpiryWatcherTest, SystemClockSleepEndsAtOnceWhenStopped) {
    SystemClock clock;
    // Starts as true, so the false expected below can only come from what sleep_for returned.
    std::atomic<bool> slept_through{true};
    std::jthread sleeper([&](std::stop_token stop) { slept_through = clock.sleep_for(60s, stop); });
    // Gives the thread time to get into its sleep before the stop is asked for.
    std::this_thread::sleep_for(50ms);
    const auto asked = std::chrono::steady_clock::now();
    sleeper.request_stop();
    sleeper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(slept_through);

    // No stop is ever requested on this source, so the sleep runs its full length and returns
    // true.
    std::stop_source never;
    EXPECT_TRUE(clock.sleep_for(1ms, never.get_token()));
}

}  // namespace
}  // namespace veltra::app
