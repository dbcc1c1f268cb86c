// A stop signal ends the real executable through its orderly stop: the exit code is 0 and the
// clean-up has run, whichever thread of the process the signal lands on.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_power_requests.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using platform::emulated::EmulatedMachine;
using test::BridgeClient;
using test::VeltraProcess;

// The power requests recorded in the emulated machine.
std::size_t power_requests(const fs::path& machine_folder) {
    auto machine = EmulatedMachine::open(machine_folder);
    EXPECT_TRUE(machine.has_value());
    if (!machine)
        return 0;
    auto list = platform::emulated::list_power_requests(**machine);
    EXPECT_TRUE(list.has_value());
    return list ? list->size() : 0;
}

struct StopCase {
    const char* name;
    int signal_number;
    // Sent to the main thread alone rather than to the process: a signal directed at a thread
    // that does not take it is never seen by another.
    bool main_thread_only;
};

class SignalStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(SignalStopTest, EndsWithZeroAfterItsCleanUp) {
    const StopCase& c = GetParam();
    test::TempDir dir;
    const fs::path machine = dir / "machine";
    // No system bus: keep-awake is recorded in the machine, where the test can see it end.
    VeltraProcess veltra(
        VELTRA_EXE,
        test::headless_env(machine, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}}));
    ASSERT_TRUE(veltra.started());
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address.has_value()) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    // Keep-awake is what the clean-up must end.
    client->call_ok("keep_awake_start", {{"minutes", nullptr}, {"display", true}});
    ASSERT_EQ(power_requests(machine), 1u);

    if (c.main_thread_only)
        ASSERT_EQ(::tgkill(veltra.pid(), veltra.pid(), c.signal_number), 0);
    else
        veltra.signal(c.signal_number);
    auto status = veltra.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << veltra.output();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << veltra.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << veltra.output();

    EXPECT_NE(veltra.output().find("Veltra closed after its clean-up"), std::string::npos) << veltra.output();
    EXPECT_EQ(power_requests(machine), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStopTest,
                         ::testing::Values(StopCase{"Term", SIGTERM, false}, StopCase{"Int", SIGINT, false},
                                           StopCase{"TermToTheMainThread", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra
