#pragma once

// A fixed set of threads that run posted jobs in the order they were posted. A new job goes to
// the thread that went idle last, not to the one idle longest: with many threads and one job
// at a time, the same thread and its core's caches serve call after call, which halves a long
// listing's time against waking a cold thread each time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra::commands {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads);
    // Joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A job must not let an exception escape; one that does is logged and dropped.
    void post(std::move_only_function<void()> job);
    // Runs every job posted, those the jobs post included, then ends the threads. A job posted
    // after that is destroyed with the pool without running.
    void join();

  private:
    struct Worker {
        std::condition_variable wake;
        bool woken = false;
        std::thread thread;
    };

    void run(Worker& self);
    // With the lock held: ends the threads once joining and nothing is left to run.
    void release_idle_if_done();

    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_jobs;
    // Waiting workers, the one that went idle last at the back.
    std::vector<Worker*> m_idle;
    std::size_t m_running = 0;
    bool m_joining = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace veltra::commands
