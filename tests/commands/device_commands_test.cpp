// Keep-awake and window commands through the dispatcher, on services loaded from a temp
// emulated machine, with a fake desktop host and fake power requests.

#include "commands/device.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

using json::Json;
using test::FakePower;

// Copies each event's name and payload in arrival order. The name arrives as a string_view, so it
// is turned into a string that outlives the call.
class Events final : public shell::EventSink {
  public:
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> seen;
    void deliver(std::string_view, std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), payload);
    }
};

class DeviceCommandsTest : public test::CommandFixture {
  protected:
    // The sink is added before build, so an event sent while the commands are set up would be
    // recorded too. The stop test expects exactly one event after its first call and therefore
    // relies on setup sending none.
    void SetUp() override {
        events.add_sink(sink);
        build([this](Dispatcher& d) { return register_device_commands(d, host); }, {.power_requests = power});
    }

    // Shared with the services, so a test can look at the requests they hold open.
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::shared_ptr<Events> sink = std::make_shared<Events>();
};

TEST_F(DeviceCommandsTest, KeepAwakeMinutesAreCheckedAtTheirLimits) {
    struct Case {
        Json minutes;
        bool ok;
        const char* detail;
    };
    // Both sides of each limit: 0 and 1441 fall just outside, 1 and 1440 are the last accepted
    // values. A null is accepted and means no end time.
    const Case cases[] = {
        {0, false, nullptr},
        {1441, false, nullptr},
        {1, true, "For 1 minutes"},
        {1440, true, "For 1440 minutes"},
        {nullptr, true, "Until it is turned off"},
    };
    for (const auto& c : cases) {
        // Accepted starts add activity entries as the loop goes on, so a refusal is measured
        // against the count just before it.
        auto before = activity().size();
        auto reply = call("keep_awake_start", {{"minutes", c.minutes}, {"display", false}});
        ASSERT_EQ(reply.ok, c.ok) << c.minutes.dump() << " " << reply.body.dump();
        if (!c.ok) {
            EXPECT_EQ(reply.body["message"], "Invalid input: choose between 1 minute and 24 hours");
            EXPECT_EQ(activity().size(), before);
            // Refused rows have a null detail and must leave here, before it is compared.
            continue;
        }
        EXPECT_EQ(reply.body["on"], true);
        EXPECT_EQ(reply.body["until"].is_null(), c.minutes.is_null());
        EXPECT_EQ(activity().back().title, "Keep awake turned on");
        EXPECT_EQ(activity().back().detail, c.detail);
    }
    EXPECT_EQ(power->open.size(), 1u) << "each start replaces the earlier request";
}

TEST_F(DeviceCommandsTest, StopAnswersOffAndAnnouncesEvenWhenNothingRan) {
    auto reply = call("keep_awake_stop");
    ASSERT_TRUE(reply.ok);
    // Comparing the dumped text also fixes the order of the members and that the empty ones are
    // sent as null.
    EXPECT_EQ(reply.body.dump(), R"({"on":false,"since":null,"until":null,"display":false})");
    EXPECT_TRUE(activity().empty());
    EXPECT_EQ(host.tray_refreshes, 1);
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen[0].first, "keep-awake");

    ASSERT_TRUE(call("keep_awake_start", {{"display", true}}).ok);
    ASSERT_TRUE(call("keep_awake_stop").ok);
    EXPECT_EQ(activity().back().title, "Keep awake turned off");
    EXPECT_TRUE(power->open.empty());
    EXPECT_EQ(call("keep_awake_status").body["on"], false);
}

TEST_F(DeviceCommandsTest, MiniMonitorSetAnswersTheRequestedStateAndReportsAFailedOpen) {
    EXPECT_EQ(call("mini_monitor_open").body, false);
    EXPECT_EQ(call("mini_monitor_set", {{"open", true}}).body, true);
    EXPECT_EQ(call("mini_monitor_open").body, true);
    EXPECT_EQ(call("mini_monitor_set", {{"open", false}}).body, false);
    EXPECT_EQ(call("mini_monitor_open").body, false);
    // From here the fake host fails to open the monitor; its own text must end up inside the
    // reply's message.
    host.mini_fails = true;
    auto failed = call("mini_monitor_set", {{"open", true}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.body["code"], "error");
    EXPECT_EQ(failed.body["message"],
              "could not open the mini monitor: Windows reported an error: no display");
    EXPECT_FALSE(call("mini_monitor_set").ok) << "open is required";
    EXPECT_TRUE(call("show_veltra").ok);
    EXPECT_EQ(host.shown, 1);
}

}  // namespace
}  // namespace veltra::commands
