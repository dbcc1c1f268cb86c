#include "commands/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using veltra::commands::WorkerPool;
using namespace std::chrono_literals;

// One job at a time, each after the last has finished and its thread has had time to wait
// again: the thread that went idle last takes each, so one thread serves them all.
TEST(WorkerPoolTest, OneJobAtATimeStaysOnTheThreadThatWentIdleLast) {
    WorkerPool pool(4);
    // Every thread waits first, so none comes to the idle list after the one that ran last.
    std::this_thread::sleep_for(50ms);
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> ran;
        auto id = ran.get_future();
        pool.post([&ran] { ran.set_value(std::this_thread::get_id()); });
        threads.insert(id.get());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(threads.size(), 1u);
}

// Jobs that wait for each other need as many threads as they are, all of them.
TEST(WorkerPoolTest, EveryThreadTakesAJobWhenAllAreNeeded) {
    constexpr int kThreads = 4;
    WorkerPool pool(kThreads);
    std::latch all_running(kThreads);
    std::atomic<int> done = 0;
    for (int i = 0; i < kThreads; ++i) {
        pool.post([&] {
            all_running.arrive_and_wait();
            ++done;
        });
    }
    pool.join();
    EXPECT_EQ(done, kThreads);
}

// Joining runs what is queued and what the jobs post while it waits; a job that throws is
// dropped without taking its thread with it.
TEST(WorkerPoolTest, JoinRunsQueuedJobsAndTheJobsTheyPost) {
    WorkerPool pool(2);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 50; ++i) {
        pool.post([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
            pool.post([&] { ++ran; });
        });
    }
    pool.post([] { throw std::runtime_error("lost"); });
    pool.post([&] { ++ran; });
    pool.join();
    EXPECT_EQ(ran, 101);
}

}  // namespace
