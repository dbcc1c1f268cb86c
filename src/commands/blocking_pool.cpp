/*
 * Runs command work on two separate worker pools and marks the threads busy with blocking jobs.
 * post_blocking sets a thread-local owner around each job, and run_blocking reads it to choose
 * between running inline and posting and waiting.
 */
#include "commands/blocking_pool.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "commands/worker_pool.h"

namespace veltra::commands {

namespace {

// Set while a blocking job runs, so that a nested `run_blocking` runs inline.
thread_local const TaskPools* t_blocking_owner = nullptr;

}  // namespace

AppError background_task_failed(std::string_view description) {
    log::get("veltra_lib::commands")->error("background task failed: {}", description);
    return AppError::other(fmt::format("background task failed: {}", description));
}

std::string describe_exception(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the exception's type; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

struct TaskPools::Pools {
    // A count of 0 is raised to 1, so each pool is asked for at least one thread.
    Pools(std::size_t async_threads, std::size_t blocking_threads)
        : async(std::max<std::size_t>(async_threads, 1)),
          blocking(std::max<std::size_t>(blocking_threads, 1)) {}
    WorkerPool async;
    WorkerPool blocking;
};

TaskPools::TaskPools(std::size_t async_threads, std::size_t blocking_threads)
    : m_pools(std::make_unique<Pools>(async_threads, blocking_threads)) {}

TaskPools::~TaskPools() {
    join();
}

void TaskPools::post_async(std::move_only_function<void()> task) {
    m_pools->async.post(std::move(task));
}

void TaskPools::post_blocking(std::move_only_function<void()> job) {
    m_pools->blocking.post([this, job = std::move(job)]() mutable {
        const TaskPools* outer = t_blocking_owner;
        // The owner is a pointer, not a flag: a job of one TaskPools that calls another's
        // run_blocking still posts there.
        t_blocking_owner = this;
        job();
        t_blocking_owner = outer;
    });
}

bool TaskPools::on_blocking_thread() const {
    return t_blocking_owner == this;
}

void TaskPools::join() {
    m_pools->async.join();
    m_pools->blocking.join();
}

}  // namespace veltra::commands
