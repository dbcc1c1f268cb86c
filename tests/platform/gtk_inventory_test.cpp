// pc_inventory under the window host: the displays come from GDK on the host's main loop. Runs
// with the desktop window tests, on their virtual display (tests/desktop/run_desktop_tests.sh).

#if VELTRA_DESKTOP

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/device.h"
#include "platform/linux/gtk_host.h"
#include "support/command_fixture.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;

// Claims no command. The tests call the fixture's dispatcher directly, so the host only needs some
// handler to be created with.
class NoPageCommands final : public shell::CommandHandler {
  public:
    bool dispatch_command(shell::Invocation&) override { return false; }
};

class DesktopWindowInventoryTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        // Both variables must be set. GTEST_SKIP returns from SetUp and gtest then leaves out the
        // test body, so nothing below runs without a display.
        if (!std::getenv("VELTRA_DESKTOP_SESSION") || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display of its own: run the ctest entry desktop_window";
        // The host has to exist before build runs, because the registration lambda dereferences
        // gtk.
        gtk = platform::GtkHost::create(page_commands, std::make_shared<shell::EventHub>(),
                                        {.application_id = "com.veltra.inventorytest"});
        ASSERT_TRUE(gtk);
        build([this](commands::Dispatcher& d) { return commands::register_device_commands(d, *gtk); });
    }

    // The call runs on the blocking pool and asks the main loop, which this thread runs meanwhile.
    shell::CommandReply call_pumping(std::string command) {
        // Shared between this function and the reply closure: if the wait below times out, a late
        // reply still finds a live promise to set.
        auto answer = std::make_shared<std::promise<shell::CommandReply>>();
        auto future = answer->get_future();
        shell::Invocation invocation{
            .window = "main", .command = std::move(command), .args = json::Json::object()};
        invocation.reply = [answer](shell::CommandReply reply) { answer->set_value(std::move(reply)); };
        EXPECT_TRUE(dispatcher->dispatch_command(invocation));
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
            // FALSE keeps the iteration from blocking, so the deadline is checked on each pass.
            // The thread sleeps only when no event source was dispatched, which avoids a busy
            // loop.
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(5ms);
        }
        // The loop also ends at the deadline, and get() on an unanswered future would then block
        // for good. A failed reply lets the test report the timeout instead.
        if (future.wait_for(0s) != std::future_status::ready)
            return {false, "no answer"};
        return future.get();
    }

    // Declared before gtk, so it is destroyed after the host that was given it.
    NoPageCommands page_commands;
    std::unique_ptr<platform::GtkHost> gtk;
};

TEST_F(DesktopWindowInventoryTest, ListsTheVirtualDisplayWithItsSize) {
    const auto reply = call_pumping("pc_inventory");
    ASSERT_TRUE(reply.ok) << reply.body.dump();
    const auto& displays = reply.body["displays"];
    ASSERT_EQ(displays.size(), 1u) << displays.dump();
    // The size run_desktop_tests.sh gives the virtual screen.
    EXPECT_EQ(displays[0]["width"], 1920);
    EXPECT_EQ(displays[0]["height"], 1080);
    EXPECT_EQ(displays[0]["primary"], true);
    // Only the relation is checked, as the refresh rate is not fixed here: the best rate of a
    // display cannot be below its current one.
    EXPECT_GE(displays[0]["maxHz"].get<std::uint32_t>(), displays[0]["hz"].get<std::uint32_t>());
    EXPECT_FALSE(displays[0]["name"].get<std::string>().empty());
}

}  // namespace
}  // namespace veltra

#endif
