#include "platform/process_control.h"
#include "base/abrupt_end.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "sys/helper_launch.h"

namespace veltra::platform {

namespace {

// The self-pipe: the handler only writes a byte, which a thread of ours reads. A mask would
// not do, since a library may start threads of its own that leave the signals open, and one
// landing there would end the process without its clean-up. Both ends stay open for the life
// of the process, since a handler may run at any time.
int g_signal_read = -1;
int g_signal_write = -1;
std::once_flag g_caught;

void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_signal_write, &byte, 1);
    errno = saved;
}

void wait_for_signal_pipe() {
    pollfd ready{.fd = g_signal_read, .events = POLLIN, .revents = 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

// Empties the pipe: signals that came together ask for one stop.
void drain_signal_pipe() {
    char bytes[64];
    while (::read(g_signal_read, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

void attach_parent_console() {}

void catch_stop_signals() {
    std::call_once(g_caught, [] {
        int fds[2];
        // Without the pipe the signals keep their default action.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        g_signal_read = fds[0];
        g_signal_write = fds[1];
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    });
}

struct StopRequests::State {
    std::atomic<bool> done{false};
    std::thread thread;
};

StopRequests::StopRequests() : m_state(std::make_unique<State>()) {
    catch_stop_signals();
}

void StopRequests::start(std::function<void()> on_stop) {
    // No pipe: a signal ends the process as it would without us, so there is nothing to wait for.
    if (g_signal_read < 0)
        return;
    State* state = m_state.get();
    m_state->thread = std::thread([state, on_stop = std::move(on_stop)] {
        wait_for_signal_pipe();
        drain_signal_pipe();
        if (!state->done)
            on_stop();
    });
}

StopRequests::~StopRequests() {
    if (!m_state->thread.joinable())
        return;
    m_state->done = true;
    on_stop_signal(0);  // wakes the thread when no signal came
    m_state->thread.join();
    // Nor is that wake left for another `StopRequests` to take for a signal.
    drain_signal_pipe();
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    if (argc <= 1)
        return {};
    return {argv + 1, argv + argc};
}

void limit_allocator_arenas() {
    // Four: after a load of writes from 20 connections the resident memory settles at about 1.3x
    // of idle instead of staying at 2.6x; two cost a fifth of the throughput, eight settle at 1.5x.
    constexpr int kArenas = 4;
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        ::mallopt(M_ARENA_MAX, kArenas);
}

void return_freed_memory() {
    ::malloc_trim(0);
}

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {

// Close on exec for every descriptor past the standard three: not every library opens its own
// that way, and a listening socket or lock passed on would outlive this run.
void close_descriptors_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}  // namespace

Result<> restart_self(const std::vector<std::string>& args) {
    const auto exe = TRY(sys::own_executable());
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    close_descriptors_on_exec();
    // The new run starts with no signal held back, whatever this thread blocked.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(exe.c_str(), argv.data());
    return fail(AppError::io(std::error_code(errno, std::generic_category()), exe.string()));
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

void end_process_abruptly() {
    ::kill(::getpid(), SIGKILL);
}

}  // namespace veltra::platform
