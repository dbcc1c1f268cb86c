#pragma once

// Work handed to a desktop host's main loop from any thread, run there in the order given.
// The host supplies how its loop is woken (an idle source, a posted message); the queue, the
// waiting calls and the end of the loop are the same for every host.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltra::shell {

class MainThreadQueue {
  public:
    // How the host's loop is told: `wake` has the loop call `drain` soon; `cancel` takes back a
    // wake that has not run yet. Both are called with the queue's lock held, and only once a
    // drain is due, not for every piece of work.
    struct Loop {
        std::function<void()> wake;
        std::function<void()> cancel;
    };

    // The thread that creates the queue is the main loop's thread.
    MainThreadQueue() = default;
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // From now on work is taken; before it, work is dropped. Main thread.
    void attach(Loop loop);

    // Queues `work`; false when it was dropped (not attached yet, or the loop has ended): a
    // caller waiting for it sees it dropped.
    bool post(std::function<void()> work);
    // Runs what is queued. Main thread, from the loop's wake.
    void drain();
    // Once the loop has ended: drops what is queued and takes no more work. Main thread.
    void close();

    bool on_main() const { return std::this_thread::get_id() == m_main_thread; }
    // On the main thread at once, otherwise queued.
    void run_on_main(std::function<void()> work);
    // Runs `work` on the main loop and waits for its answer; none when the loop has ended.
    template <class T>
    std::optional<T> call_on_main(std::function<T()> work) {
        if (on_main())
            return work();
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
        auto answer = task->get_future();
        post([task] { (*task)(); });
        task.reset();
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

  private:
    const std::thread::id m_main_thread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_items;
    Loop m_loop;
    bool m_attached = false;
    bool m_closed = false;
    bool m_wake_pending = false;
};

}  // namespace veltra::shell
