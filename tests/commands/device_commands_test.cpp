// Keep-awake and window commands through the dispatcher, on services loaded from a temp
// emulated machine, with a fake desktop host and fake power requests.

#include "commands/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "app/services.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/linux_processes.h"
#include "support/temp_dir.h"

namespace veltra::commands {
namespace {

using namespace std::chrono_literals;
using json::Json;
namespace emulated = platform::emulated;

class FakePower final : public sys::PowerRequests {
  public:
    mutable std::mutex mutex;
    mutable std::set<sys::PowerRequestHandle> open;
    mutable sys::PowerRequestHandle next = 1;

    Result<sys::PowerRequestHandle> create_power_request(std::string_view) const override {
        std::lock_guard lock(mutex);
        open.insert(next);
        return next++;
    }
    Result<> set_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> clear_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> close_power_request(sys::PowerRequestHandle request) const override {
        std::lock_guard lock(mutex);
        open.erase(request);
        return {};
    }
};

class FakeHost final : public shell::DesktopHost {
  public:
    std::atomic<int> tray_refreshes{0};
    std::atomic<int> shown{0};
    std::atomic<bool> mini{false};
    bool mini_fails = false;

    void show_main_window() override { ++shown; }
    void disable_main_window_shadow() override {}
    void apply_window_look(persistence::Theme, persistence::Backdrop) override {}
    Result<> create_tray(std::string_view, std::string_view) override { return {}; }
    void set_tray_tooltip(std::string_view) override {}
    void refresh_tray() override { ++tray_refreshes; }
    void show_notification(std::string_view, std::string_view) override {}
    bool is_mini_monitor_open() override { return mini; }
    Result<> open_mini_monitor() override {
        if (mini_fails)
            return fail(AppError::os("no display"));
        mini = true;
        return {};
    }
    void close_mini_monitor() override { mini = false; }
    void post(std::function<void()> work) override { work(); }
    void request_exit() override {}
};

class Events final : public shell::EventSink {
  public:
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> seen;
    void deliver(std::string_view, std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), payload);
    }
};

class DeviceCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
        services = app::load_services(app::ServiceInputs{
            .data_folder = dir / "data",
            .system = std::make_shared<emulated::EmulatedSystem>(machine),
            .processes = std::make_shared<platform::LinuxProcesses>(),
            .elevated = nullptr,
            .startup_folders = {},
            .power_requests = power,
        });
        events.add_sink(sink);
        dispatcher = std::make_unique<Dispatcher>(events, 2, 2);
        ASSERT_TRUE(register_device_commands(*dispatcher, host));
        dispatcher->services().publish(services);
    }

    shell::CommandReply call(std::string command, Json args = Json::object()) {
        auto answer = std::make_shared<std::promise<shell::CommandReply>>();
        auto future = answer->get_future();
        shell::Invocation invocation{.window = "main", .command = command, .args = std::move(args)};
        invocation.reply = [answer](shell::CommandReply reply) { answer->set_value(std::move(reply)); };
        EXPECT_TRUE(dispatcher->dispatch_command(invocation)) << command;
        if (future.wait_for(30s) != std::future_status::ready)
            return {false, "no answer"};
        return future.get();
    }

    std::vector<persistence::ActivityEntry> activity() const { return services->activity->entries(); }

    test::TempDir dir;
    std::shared_ptr<emulated::EmulatedMachine> machine;
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    FakeHost host;
    shell::EventHub events;
    std::shared_ptr<Events> sink = std::make_shared<Events>();
    std::shared_ptr<app::Services> services;
    std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DeviceCommandsTest, KeepAwakeMinutesAreCheckedAtTheirLimits) {
    struct Case {
        Json minutes;
        bool ok;
        const char* detail;
    };
    const Case cases[] = {
        {0, false, nullptr},
        {1441, false, nullptr},
        {1, true, "For 1 minutes"},
        {1440, true, "For 1440 minutes"},
        {nullptr, true, "Until it is turned off"},
    };
    for (const auto& c : cases) {
        auto before = activity().size();
        auto reply = call("keep_awake_start", {{"minutes", c.minutes}, {"display", false}});
        ASSERT_EQ(reply.ok, c.ok) << c.minutes.dump() << " " << reply.body.dump();
        if (!c.ok) {
            EXPECT_EQ(reply.body["message"], "Invalid input: choose between 1 minute and 24 hours");
            EXPECT_EQ(activity().size(), before);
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
