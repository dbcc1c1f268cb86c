// The gaming stores' files: the active session's layout, and the history read while its
// save waits on the disk.

#include "gaming/gaming_state.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/held_disk.h"
#include "support/temp_dir.h"

namespace veltra::gaming {
namespace {

using namespace std::chrono_literals;

ActiveSession sample_session() {
    ActiveSession session;
    session.id = "s1";
    session.group_id = "session:s1";
    session.profile_id = "p1";
    session.profile_name = "Test game";
    session.exe_name = "testgame.exe";
    session.started_at = UtcTime{std::chrono::seconds{1704067200}};
    session.launched_by_veltra = true;
    session.game_pid = 4242;
    session.game_start_time = 133'000'000'000'000'000ull;
    session.game_detected_at = UtcTime{std::chrono::seconds{1704067230}};
    session.missing_ticks = 1;
    session.applied = {"Power plan switched", "Game launched"};
    session.warnings = {"other.exe: Access denied"};
    session.samples.push_back({.t = 1000, .cpu = 12.5f, .mem = 40, .game_cpu = 3.25f, .game_mem = 1000});
    session.samples.push_back({.t = 2000, .cpu = 0.1f, .gpu = 7, .mem = 41.75f});
    session.handled_processes.insert({77, 5});
    return session;
}

TEST(GamingStateTest, TheActiveSessionFileHoldsTheSessionWhileThereIsOne) {
    test::TempDir dir;
    GamingState state(dir.path(), {}, {});
    state.with_active([](ActiveSlot& slot) { slot.session = sample_session(); });
    state.save_active_session();
    EXPECT_EQ(test::read_text(state.active_path()), R"({
  "id": "s1",
  "groupId": "session:s1",
  "profileId": "p1",
  "profileName": "Test game",
  "exeName": "testgame.exe",
  "startedAt": "2024-01-01T00:00:00Z",
  "launchedByVeltra": true,
  "gamePid": 4242,
  "gameStartTime": 133000000000000000,
  "gameDetectedAt": "2024-01-01T00:00:30Z",
  "missingTicks": 1,
  "applied": [
    "Power plan switched",
    "Game launched"
  ],
  "warnings": [
    "other.exe: Access denied"
  ],
  "samples": [
    {
      "t": 1000,
      "cpu": 12.5,
      "gpu": null,
      "mem": 40.0,
      "gameCpu": 3.25,
      "gameMem": 1000,
      "cpuTemp": null,
      "gpuTemp": null
    },
    {
      "t": 2000,
      "cpu": 0.1,
      "gpu": 7.0,
      "mem": 41.75,
      "gameCpu": null,
      "gameMem": null,
      "cpuTemp": null,
      "gpuTemp": null
    }
  ]
})");

    state.with_active([](ActiveSlot& slot) { slot.session.reset(); });
    state.save_active_session();
    EXPECT_TRUE(dir.names().empty());
    // Nothing to remove is no failure.
    state.save_active_session();
    EXPECT_TRUE(dir.names().empty());
}

TEST(GamingStateTest, TheHistoryAnswersWhileItsSaveIsHeld) {
    test::TempDir dir;
    test::HeldDisk disk;
    GamingState state(dir.path(), {}, {}, disk.write());

    auto appending =
        std::async(std::launch::async, [&] { state.append_history(SessionSummary{.id = "s1"}); });
    auto reading = std::async(std::launch::async, [&] {
        EXPECT_TRUE(disk.wait_for_writer()) << "the history was never saved";
        return state.history();
    });
    struct Release {
        test::HeldDisk& disk;
        ~Release() { disk.release(); }
    } release{disk};

    ASSERT_EQ(reading.wait_for(7s), std::future_status::ready) << "the history waited for the disk";
    const auto history = reading.get();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, "s1");
    disk.release();
    appending.get();
    EXPECT_TRUE(std::filesystem::exists(state.history_path()));
}

}  // namespace
}  // namespace veltra::gaming
