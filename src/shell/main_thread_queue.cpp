/*
 * Work is queued under the lock and run by `drain` outside it, with one wake covering all that is
 * queued before the next drain.
 */
#include "shell/main_thread_queue.h"

namespace veltra::shell {

void MainThreadQueue::attach(Loop loop) {
    std::lock_guard lock(m_mutex);
    m_loop = std::move(loop);
    m_attached = true;
}

bool MainThreadQueue::post(std::function<void()> work) {
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    if (m_closed || !m_attached) {
        // Destroyed after the lock is released, with whatever waits on it.
        dropped = std::move(work);
        return false;
    }
    m_items.push_back(std::move(work));
    if (!m_wake_pending) {
        m_wake_pending = true;
        m_loop.wake();
    }
    return true;
}

void MainThreadQueue::drain() {
    std::deque<std::function<void()>> items;
    {
        std::lock_guard lock(m_mutex);
        // Items run unlocked, so they may post again; that work gets a fresh wake and waits for
        // the next drain.
        items.swap(m_items);
        m_wake_pending = false;
    }
    for (auto& item : items)
        item();
}

void MainThreadQueue::close() {
    // Declared before the lock, so destroyed after its release; dropping a waiting call's task
    // breaks its promise and ends the wait.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_items);
    if (m_wake_pending && m_loop.cancel)
        m_loop.cancel();
    m_wake_pending = false;
}

void MainThreadQueue::run_on_main(std::function<void()> work) {
    if (on_main())
        work();
    else
        post(std::move(work));
}

}  // namespace veltra::shell
