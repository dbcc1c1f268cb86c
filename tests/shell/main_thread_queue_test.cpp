// The main-thread queue every desktop host runs its posted work through, with a loop that
// only counts its wakes and cancels; the test's own thread is the main loop's.

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_thread_queue.h"

namespace veltra::shell {
namespace {

struct CountingLoop {
    std::atomic<int> wakes = 0;
    std::atomic<int> cancels = 0;
    MainThreadQueue::Loop loop() {
        return {.wake = [this] { ++wakes; }, .cancel = [this] { ++cancels; }};
    }
};

TEST(MainThreadQueue, RunsWorkInOrderWithOneWakePerDrain) {
    MainThreadQueue queue;
    CountingLoop loop;
    queue.attach(loop.loop());
    std::vector<std::string> ran;
    EXPECT_TRUE(queue.post([&] { ran.push_back("a"); }));
    EXPECT_TRUE(queue.post([&] {
        ran.push_back("b");
        // Work posted while a drain runs needs a wake of its own.
        queue.post([&] { ran.push_back("d"); });
    }));
    EXPECT_TRUE(queue.post([&] { ran.push_back("c"); }));
    EXPECT_EQ(loop.wakes, 1);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(loop.wakes, 2);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    queue.post([] {});
    EXPECT_EQ(loop.wakes, 3);
}

TEST(MainThreadQueue, DropsWorkOutsideTheLoopsLife) {
    struct Case {
        std::string name;
        bool attach;
        bool close;
    };
    for (const Case& c : {Case{"before attach", false, false}, Case{"after close", true, true}}) {
        MainThreadQueue queue;
        CountingLoop loop;
        if (c.attach)
            queue.attach(loop.loop());
        if (c.close)
            queue.close();
        bool ran = false;
        EXPECT_FALSE(queue.post([&] { ran = true; })) << c.name;
        // A caller on another thread waiting for its answer is told the loop is gone.
        std::optional<int> answer = 1;
        std::thread caller([&] { answer = queue.call_on_main<int>([] { return 7; }); });
        caller.join();
        EXPECT_EQ(answer, std::nullopt) << c.name;
        queue.drain();
        EXPECT_FALSE(ran) << c.name;
        EXPECT_EQ(loop.wakes, 0) << c.name;
    }
}

TEST(MainThreadQueue, CloseDropsQueuedWorkAndTakesBackItsWake) {
    MainThreadQueue queue;
    CountingLoop loop;
    queue.attach(loop.loop());
    std::optional<int> answer = 1;
    std::thread caller([&] { answer = queue.call_on_main<int>([] { return 7; }); });
    while (loop.wakes == 0)
        std::this_thread::yield();
    queue.close();
    caller.join();
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(loop.cancels, 1);
    // Nothing is left to take back once the loop has drained.
    MainThreadQueue drained;
    CountingLoop other;
    drained.attach(other.loop());
    drained.post([] {});
    drained.drain();
    drained.close();
    EXPECT_EQ(other.cancels, 0);
}

TEST(MainThreadQueue, AnswersACallerOnAnotherThreadFromTheLoop) {
    MainThreadQueue queue;
    CountingLoop loop;
    queue.attach(loop.loop());
    std::thread::id ran_on;
    std::optional<int> answer;
    std::thread caller([&] {
        answer = queue.call_on_main<int>([&] {
            ran_on = std::this_thread::get_id();
            return 7;
        });
    });
    while (loop.wakes == 0)
        std::this_thread::yield();
    queue.drain();
    caller.join();
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // On the loop's own thread the work runs at once.
    EXPECT_EQ(queue.call_on_main<int>([] { return 8; }), 8);
}

}  // namespace
}  // namespace veltra::shell
