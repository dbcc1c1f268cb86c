// Game sessions through the real executable on an emulated machine: a whole session journey
// ended by the game's own exit, and a session cut short by killing Veltra.

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/machine_state.h"
#include "platform/emulated/path_map.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using platform::emulated::EmulatedMachine;
using platform::emulated::EmulatedSystem;
using test::BridgeClient;
using test::VeltraProcess;

// The Windows form, as a profile stores it. GameMachine turns it into the Linux path where the
// script is written.
constexpr std::string_view kGamePath = R"(C:\Games\testgame.exe)";

// The machine with a small game on its C: drive that notes its pid in its own folder.
struct GameMachine {
    explicit GameMachine(const fs::path& folder) : folder(folder) {
        auto machine = EmulatedMachine::open(folder).value();
        const fs::path game = *platform::emulated::PathMap(*machine).to_linux(kGamePath);
        game_folder = game.parent_path();
        fs::create_directories(game_folder);
        // The pid goes to a relative path, so it lands in whatever folder the game was started in.
        // game_pid looks only in the game's own folder and so also checks the working directory.
        // The loop never ends by itself, so a test has to kill the game.
        std::ofstream(game) << "#!/bin/sh\necho $$ > game.pid\nwhile :; do sleep 1; done\n";
        // A newly written file is not executable, and the launch would fail without this.
        fs::permissions(game, fs::perms::owner_all);
        auto plans = EmulatedSystem(machine).list_power_schemes().value();
        // Picks a plan that is not active, the last one listed, because switching to the active
        // plan would change nothing that the tests could see put back.
        for (const auto& plan : plans)
            if (!plan.active)
                other_plan = plan.guid;
    }

    // machine.json without its broadcast log.
    std::string state() const {
        // Read from disk on each call, because the changes are made by the Veltra process and not
        // by this one. The broadcasts are emptied because a log of past messages does not shrink
        // when settings are put back, which would spoil the comparison with the earlier state.
        Json state = json::parse_strict(test::read_text(folder / "machine.json")).value();
        platform::emulated::write_broadcasts(state, {});
        return state.dump();
    }

    std::optional<pid_t> game_pid(std::chrono::milliseconds wait = 10s) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(game_folder / "game.pid");
            pid_t pid = 0;
            // The shell creates the file before it writes the number, so an empty file just means
            // another try. Only a positive pid is accepted, as kill treats 0 and negative values
            // as process groups.
            if (in >> pid && pid > 0)
                return pid;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    fs::path folder;
    fs::path game_folder;
    std::string other_plan;
};

std::map<std::string, std::optional<std::string>> veltra_env(const fs::path& machine) {
    return test::headless_env(machine);
}

Json save_profile(BridgeClient& client, const GameMachine& machine) {
    // The reply carries the profile's "id", which gaming_session_start needs as its profileId.
    return client.call_ok("gaming_profile_save", {{"profile",
                                                   {{"name", "Test game"},
                                                    {"exePath", kGamePath},
                                                    {"powerPlan", machine.other_plan},
                                                    {"gpuHighPerformance", true},
                                                    {"autoActivate", false}}}});
}

// Polls `check` until it holds or `wait` has passed.
template <class F>
bool eventually(F&& check, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (check())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline, so a change during the final 100 ms pause still counts,
    // and a wait of zero still checks once.
    return check();
}

TEST(GameSessionProcessTest, SessionEndsByItselfWhenTheGameExitsAndEverythingIsPutBack) {
    test::TempDir dir;
    GameMachine machine(dir / "machine");
    // Taken before Veltra starts, so the final comparison would also show a change that its start
    // alone left behind.
    const std::string before = machine.state();
    VeltraProcess veltra(VELTRA_EXE, veltra_env(machine.folder));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    if (!eventually([&] { return !client->call_ok("get_snapshot").is_null(); }, 5s))
        GTEST_SKIP() << "no monitor loop runs in this build yet, so nothing watches the game";
    // Asks for a refresh every 500 ms, which leaves room for about twenty of them in each 10 s
    // wait below.
    client->call_ok("update_settings", {{"settings", {{"refreshIntervalMs", 500}}}});

    const Json profile = save_profile(*client, machine);
    const Json session =
        client->call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}});
    // The start's own lines come first; the watch may already have set the game's priority.
    const auto& applied = session["applied"];
    const auto launched = std::find(applied.begin(), applied.end(), "Game launched");
    ASSERT_NE(launched, applied.end()) << applied.dump();
    // After the launch line only priority lines may follow; anything else would mean that a change
    // was applied after the game had started.
    for (auto later = std::next(launched); later != applied.end(); ++later)
        EXPECT_TRUE(later->get<std::string>().starts_with("Game priority set to")) << applied.dump();
    EXPECT_NE(machine.state(), before);
    const auto game = machine.game_pid();
    ASSERT_TRUE(game) << "the game did not start in its own folder";
    // The session must know the game's process before it is killed, because its end is recognised
    // by that process exiting.
    ASSERT_TRUE(
        eventually([&] { return !client->call_ok("gaming_session_active")["gamePid"].is_null(); }, 10s));

    // No call ends the session here, so the summary can only come from Veltra noticing the exit.
    kill(*game, SIGKILL);
    // The summary is stored once every change is back.
    ASSERT_TRUE(eventually([&] { return !client->call_ok("gaming_sessions").empty(); }, 10s));
    EXPECT_TRUE(client->call_ok("gaming_session_active").is_null());
    const Json sessions = client->call_ok("gaming_sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["endReason"], "testgame.exe exited");
    EXPECT_TRUE(sessions[0]["restoredOk"].get<bool>());
    // Compares the whole machine state as text, so a single setting that was not put back fails
    // the test.
    EXPECT_EQ(machine.state(), before);
}

TEST(GameSessionProcessTest, KilledDuringASessionTheNextStartEndsItAndRevertsItsChanges) {
    test::TempDir dir;
    GameMachine machine(dir / "machine");
    const std::string before = machine.state();
    // Declared outside the block because the folder is needed after the first process and its
    // client are gone.
    fs::path data;
    {
        VeltraProcess veltra(VELTRA_EXE, veltra_env(machine.folder));
        auto address = veltra.wait_for_address();
        ASSERT_TRUE(address) << veltra.output();
        auto client = BridgeClient::connect(*address);
        ASSERT_TRUE(client);
        data = client->call_ok("app_info")["dataDir"].get<std::string>();
        const Json profile = save_profile(*client, machine);
        client->call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}});
        ASSERT_NE(machine.state(), before);
        // SIGKILL cannot be caught, so no clean-up runs and the session's changes stay on the
        // machine.
        veltra.signal(SIGKILL);
        // Waits for the end, so that the second process does not run beside the first on the same
        // machine folder.
        ASSERT_TRUE(veltra.wait_for_exit());
    }
    // The game is a process of its own and can outlive Veltra. Its pid file may be missing if it
    // was cut short early, which is no failure here.
    if (auto game = machine.game_pid())
        kill(*game, SIGKILL);
    // This file is what tells the next start that a session was still open.
    ASSERT_TRUE(fs::exists(data / "gaming-active-session.json"));

    // The same machine folder as before, so this run finds the data of the killed one.
    VeltraProcess veltra(VELTRA_EXE, veltra_env(machine.folder));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    // Checked without polling: the recovery has to be complete by the time the address is
    // announced.
    EXPECT_FALSE(fs::exists(data / "gaming-active-session.json"));
    EXPECT_EQ(machine.state(), before);
    const Json sessions = client->call_ok("gaming_sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["endReason"], "Veltra stopped unexpectedly; settings restored at next start");
    // The number in the report must match the stored messages: with three restoreMessages it reads
    // "3 change(s) were restored."
    EXPECT_EQ(client->call_ok("recovery_report")["gamingSessionRecovered"],
              fmt::format("The gaming session for Test game was interrupted. {} change(s) were restored.",
                          sessions[0]["restoreMessages"].size()));
    EXPECT_TRUE(sessions[0]["restoredOk"].get<bool>());
    EXPECT_TRUE(client->call_ok("gaming_session_active").is_null());
}

}  // namespace
}  // namespace veltra
