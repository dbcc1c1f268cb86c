#include "platform/process_control.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace veltra::platform {

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread.
struct StopRequests::State {
    sigset_t set;
    std::atomic<bool> done{false};
    std::thread thread;
};

StopRequests::StopRequests() : m_state(std::make_unique<State>()) {
    sigemptyset(&m_state->set);
    sigaddset(&m_state->set, SIGINT);
    sigaddset(&m_state->set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_state->set, nullptr);
}

void StopRequests::start(std::function<void()> on_stop) {
    State* state = m_state.get();
    m_state->thread = std::thread([state, on_stop = std::move(on_stop)] {
        int signal = 0;
        sigwait(&state->set, &signal);
        if (!state->done)
            on_stop();
    });
}

StopRequests::~StopRequests() {
    if (!m_state->thread.joinable())
        return;
    m_state->done = true;
    pthread_kill(m_state->thread.native_handle(), SIGTERM);
    m_state->thread.join();
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    if (argc <= 1)
        return {};
    return {argv + 1, argv + argc};
}

bool run_with_stack(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int rc = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace veltra::platform
