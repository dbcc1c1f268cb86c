/*
 * Runs posted jobs on a fixed set of threads that share one queue, one idle list and one mutex. A
 * worker takes jobs until the queue is empty, then lists itself as idle and sleeps until post or
 * the end of a join wakes it. Joining ends the threads only once the queue is empty and no job is
 * running.
 */
#include "commands/worker_pool.h"

#include <exception>

#include "base/log.h"

namespace veltra::commands {

WorkerPool::WorkerPool(std::size_t threads) {
    m_workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        // Each worker has its own allocation, so its thread and the idle list can keep pointers to
        // it.
        Worker& worker = *m_workers.emplace_back(std::make_unique<Worker>());
        worker.thread = std::thread([this, &worker] { run(worker); });
    }
}

WorkerPool::~WorkerPool() {
    join();
}

void WorkerPool::post(std::move_only_function<void()> job) {
    Worker* woken = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_idle.empty()) {
            woken = m_idle.back();
            m_idle.pop_back();
            woken->woken = true;
        }
    }
    // Workers live as long as the pool, so the wake-up may follow the unlock.
    if (woken)
        woken->wake.notify_one();
}

void WorkerPool::release_idle_if_done() {
    // A running job may still post others, so an empty queue alone is not the end.
    if (!m_joining || m_running != 0 || !m_jobs.empty())
        return;
    for (Worker* idle : m_idle) {
        idle->woken = true;
        idle->wake.notify_one();
    }
    m_idle.clear();
}

void WorkerPool::run(Worker& self) {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
            lock.unlock();
            try {
                job();
            } catch (...) {
                log::get("veltra_lib::commands")->error("a pool job let an exception escape");
            }
            // What the job holds goes before the lock is taken again.
            job = nullptr;
            lock.lock();
            --m_running;
            continue;
        }
        if (m_joining && m_running == 0) {
            release_idle_if_done();
            return;
        }
        // Cleared under the lock before the worker is listed, so a wake-up sent before the wait
        // begins still counts, and a spurious one does not.
        self.woken = false;
        m_idle.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
    }
}

void WorkerPool::join() {
    {
        std::lock_guard lock(m_mutex);
        m_joining = true;
        release_idle_if_done();
    }
    for (auto& worker : m_workers) {
        // A thread cannot join itself, so a pool thread that gets here skips its own.
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id())
            worker->thread.join();
    }
}

}  // namespace veltra::commands
