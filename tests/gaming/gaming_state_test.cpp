// The session history's save: the history is read while a save waits on the disk.

#include "gaming/gaming_state.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/held_disk.h"
#include "support/temp_dir.h"

namespace veltra::gaming {
namespace {

using namespace std::chrono_literals;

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
