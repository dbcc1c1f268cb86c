#pragma once

// The two worker pools behind the asynchronous commands. A kind-A handler runs as a task on
// the async pool; the part of its work that touches the system, the disk or the network goes
// to the blocking pool through `run_blocking`, whose caller waits for it.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace veltra::commands {

// "background task failed: {}": the answer when blocking work ends abnormally. Logged.
AppError background_task_failed(std::string_view description);

// What an escaped exception says about itself.
std::string describe_exception(const std::exception_ptr& error);

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

class TaskPools {
  public:
    // Enough threads that the few long commands (a timed analysis, a storage scan, a DNS
    // benchmark) cannot hold up the short ones.
    static constexpr std::size_t kDefaultAsyncThreads = 16;
    static constexpr std::size_t kDefaultBlockingThreads = 16;

    explicit TaskPools(std::size_t async_threads = kDefaultAsyncThreads,
                       std::size_t blocking_threads = kDefaultBlockingThreads);
    // Waits for every task already posted, then stops both pools.
    ~TaskPools();
    TaskPools(const TaskPools&) = delete;
    TaskPools& operator=(const TaskPools&) = delete;

    // Runs `task` on an async worker. The task must not let an exception escape.
    void post_async(std::move_only_function<void()> task);
    // Runs `job` on a blocking worker without waiting for it; run_blocking inside it runs
    // inline. The job must not let an exception escape.
    void post_blocking(std::move_only_function<void()> job);

    // Runs `work` (returning a `Result`) on the blocking pool and waits for it. Its result
    // comes back unchanged; an escaped exception or a task the pool dropped becomes
    // "background task failed: {}". Called from blocking work itself, it runs inline, so
    // nested calls cannot starve the pool.
    template <class F>
    auto run_blocking(F&& work) -> std::invoke_result_t<std::decay_t<F>&>;

    // Waits until every posted task has run (async tasks first: they wait on blocking work).
    void join();

  private:
    bool on_blocking_thread() const;

    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

template <class F>
auto TaskPools::run_blocking(F&& work) -> std::invoke_result_t<std::decay_t<F>&> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    static_assert(detail::IsResult<R>::value, "blocking work returns a Result");

    auto guarded = [work = std::forward<F>(work)]() mutable -> R {
        try {
            return work();
        } catch (...) {
            return fail(background_task_failed(describe_exception(std::current_exception())));
        }
    };
    if (on_blocking_thread())
        return guarded();

    std::promise<R> promise;
    auto future = promise.get_future();
    post_blocking([promise = std::move(promise), guarded = std::move(guarded)]() mutable {
        promise.set_value(guarded());
    });
    try {
        return future.get();
    } catch (const std::future_error&) {  // the job was destroyed without running
        return fail(background_task_failed("the blocking pool dropped the task before it ran"));
    }
}

}  // namespace veltra::commands
