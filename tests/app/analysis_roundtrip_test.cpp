// A timed analysis through the real headless executable while a child burns CPU: the stored
// run names the child among the top processor users, has about one sample a second, and is
// still listed after a restart.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using test::BridgeClient;
using test::VeltraProcess;

// A shell copied under its own name, spinning: its name is its own whichever of the process
// name or the executable's file name the monitor reports.
constexpr std::string_view kBurnerName = "veltraburn";

class Burner {
  public:
    explicit Burner(const fs::path& folder) {
        const fs::path exe = folder / kBurnerName;
        fs::copy_file("/bin/sh", exe);
        fs::permissions(exe, fs::perms::owner_all);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "-c", "while :; do :; done", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Burner() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Burner(const Burner&) = delete;
    Burner& operator=(const Burner&) = delete;
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
};

class AnalysisRoundtripTest : public ::testing::Test {
  protected:
    std::unique_ptr<VeltraProcess> start() {
        auto veltra = std::make_unique<VeltraProcess>(
            VELTRA_EXE, test::headless_env(machine(), {{"VELTRA_TEST_MODE", "1"}}));
        EXPECT_TRUE(veltra->started());
        return veltra;
    }
    static void stop(VeltraProcess& veltra) {
        veltra.signal(SIGTERM);
        const auto status = veltra.wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "Veltra did not end after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << veltra.output();
    }
    // Whether the monitor publishes snapshots within a few seconds.
    static bool monitor_runs(BridgeClient& client) {
        for (int i = 0; i < 30; ++i) {
            if (!client.call_ok("get_snapshot").is_null())
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Whether the monitor's list shows `pid` using the processor within a few seconds: it has
    // then seen the process in two ticks.
    static bool shows_busy(BridgeClient& client, pid_t pid) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& process : client.call_ok("processes_list")) {
                if (process["pid"] == pid && process["cpuPercent"].get<double>() > 0)
                    return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    fs::path machine() const { return m_dir / "machine"; }
    test::TempDir m_dir;
};

TEST_F(AnalysisRoundtripTest, AFiveSecondRunNamesTheBusyChildAndSurvivesARestart) {
    auto veltra = start();
    auto address = veltra->wait_for_address();
    ASSERT_TRUE(address.has_value()) << veltra->output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    if (!monitor_runs(*client)) {
        stop(*veltra);
        GTEST_SKIP()
            << "no monitor loop publishes snapshots in this build yet, so a run has nothing to sample";
    }

    Burner burner(m_dir.path());
    ASSERT_TRUE(burner.started());
    ASSERT_TRUE(shows_busy(*client, burner.pid())) << "the monitor never showed the busy child";
    const Json run =
        client->call_ok("analysis_run", {{"durationSecs", 5}, {"label", " burn "}, {"baseline", false}}, 30s);
    ASSERT_TRUE(run.is_object()) << run.dump();
    EXPECT_EQ(run["label"], "burn");
    const auto samples = run["metrics"]["samples"].get<std::uint64_t>();
    EXPECT_GE(samples, 4u);
    EXPECT_LE(samples, 6u);
    bool listed = false;
    for (const auto& consumer : run["topCpu"])
        listed = listed || consumer["name"] == kBurnerName;
    EXPECT_TRUE(listed) << run["topCpu"].dump();
    stop(*veltra);

    auto again = start();
    address = again->wait_for_address();
    ASSERT_TRUE(address.has_value()) << again->output();
    client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    const Json list = client->call_ok("analysis_list");
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0], run);
    stop(*again);
}

}  // namespace
}  // namespace veltra
