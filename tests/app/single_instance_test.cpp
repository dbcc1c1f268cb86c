// A second start of the real headless executable on the same data folder runs no second
// instance: it asks the running one for a fresh one-time address, prints it and ends with 0,
// without opening a bridge of its own, also while idle connections are held on the channel.
// The used address answers a page that says how to get a new one.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BridgeClient;
using test::VeltraProcess;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SingleInstance, ASecondHeadlessStartPrintsAFreshAddressOfTheFirstAndEnds) {
    test::TempDir dir;
    const fs::path machine = dir / "machine";
    VeltraProcess first(VELTRA_EXE, test::headless_env(machine));
    ASSERT_TRUE(first.started());
    auto address = first.wait_for_address();
    ASSERT_TRUE(address.has_value()) << first.output();
    auto parsed = test::parse_bridge_address(*address);
    ASSERT_TRUE(parsed);
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);

    // The used address again, as a reload or a second tab sends it.
    auto again = test::http_request(parsed->port, {.target = parsed->target});
    EXPECT_EQ(again.status, 403u);
    EXPECT_THAT(again.headers["content-type"], HasSubstr("text/html"));
    EXPECT_THAT(again.body, HasSubstr("This Veltra address was already used"));
    EXPECT_THAT(again.body, HasSubstr("start Veltra again"));

    const auto second_started = std::chrono::steady_clock::now();
    VeltraProcess second(VELTRA_EXE, test::headless_env(machine));
    ASSERT_TRUE(second.started());
    auto status = second.wait_for_exit(30s);
    const auto second_took = std::chrono::steady_clock::now() - second_started;
    ASSERT_TRUE(status.has_value()) << "the second start still runs\n" << second.output();
    ASSERT_TRUE(WIFEXITED(*status)) << second.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << second.output();
    EXPECT_THAT(second.output(), Not(HasSubstr("Veltra is running.")));
    EXPECT_THAT(second.output(), Not(HasSubstr("The bridge listens on"))) << "it opened a bridge of its own";
    std::smatch m;
    const std::string out = second.output();
    ASSERT_TRUE(std::regex_search(
        out, m,
        std::regex(
            R"(Veltra is already running\. Open (http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64}&window=main))")))
        << out;
    EXPECT_EQ(std::stoi(m[2]), parsed->port) << "the address is the first instance's";
    EXPECT_NE(m[1].str(), *address);

    // The fresh address opens the running instance, once; the first session still works.
    auto fresh = BridgeClient::connect(m[1].str());
    ASSERT_TRUE(fresh) << first.output();
    EXPECT_EQ(fresh->call_ok("app_info")["version"], client->call_ok("app_info")["version"]);
    EXPECT_FALSE(test::exchange_token(*test::parse_bridge_address(m[1].str())));

    // Idle connections that a program of the same user holds on the channel keep no later
    // start waiting: it is answered within about a second more than a start without them.
    const fs::path data_folder = machine / "C" / "Users" / platform::emulated::linux_login_name() /
                                 "AppData" / "Local" / "com.veltra.desktop";
    auto idle = test::open_idle_connections(data_folder / "single-instance.sock", 20, 2s);
    EXPECT_EQ(idle.size(), 20u) << "the running instance takes one connection after another";
    VeltraProcess third(VELTRA_EXE, test::headless_env(machine));
    ASSERT_TRUE(third.started());
    auto third_status =
        third.wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(second_took + 1s));
    ASSERT_TRUE(third_status.has_value())
        << "no answer within a second more than the start without idle connections took\n"
        << third.output();
    EXPECT_EQ(WEXITSTATUS(*third_status), 0) << third.output();
    EXPECT_THAT(third.output(), HasSubstr("Veltra is already running. Open http://127.0.0.1:"))
        << third.output();

    // The secret went to the second start's console only.
    EXPECT_THAT(first.output(), Not(HasSubstr(m[1].str().substr(m[1].str().find("token=")))));
    first.signal(SIGTERM);
    auto first_status = first.wait_for_exit();
    ASSERT_TRUE(first_status.has_value()) << first.output();
    EXPECT_EQ(WEXITSTATUS(*first_status), 0) << first.output();
}

}  // namespace
}  // namespace veltra
