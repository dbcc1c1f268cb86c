/*
 * Starts a program as a child process and lets a test watch its standard output, wait for its
 * address or its end, and send it signals. A reader thread appends what arrives on a pipe to a
 * shared text under a mutex and wakes the waiting callers. The exit status is stored once it has
 * been collected, and later calls use the stored value. The destructor kills a child that is still
 * running and then joins the reader.
 */
#include "support/bridge_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace veltra::test {

namespace {

constexpr std::string_view kAddressLine = "Veltra is running. Open ";

}  // namespace

// An entry in env with a value sets or replaces that variable, and one without a value removes it.
// If the start fails, a test failure is recorded and no reader runs.
VeltraProcess::VeltraProcess(std::filesystem::path exe, std::map<std::string, std::optional<std::string>> env,
                             std::vector<std::string> args) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (!env.contains(name))
            entries.emplace_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value)
            entries.push_back(name + "=" + *value);
    // These pointers refer to the strings in entries, so entries must not change from here on.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy on its standard
    // output. The parent closes its own write end after the start, or end of file would never
    // come.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A clean signal state, whatever the test process blocks or ignores.
    sigset_t none, stop;
    sigemptyset(&none);
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stop);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = exe.string();
    std::vector<char*> argv{path.data()};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
        return;
    }
    m_pid = pid;
    m_reader = std::thread([this, fd = fds[0]] { read_output(fd); });
}

VeltraProcess::~VeltraProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        (void)wait_for_exit(10s);
    }
    // A grandchild may still hold the pipe open, so the reader is told to stop rather than
    // waited for until end of file.
    m_stop_reading = true;
    if (m_reader.joinable())
        m_reader.join();
}

void VeltraProcess::read_output(int fd) {
    char buffer[4096];
    while (!m_stop_reading) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        // Waits at most 100 ms at a time, so a request to stop is soon noticed even when no output
        // comes.
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        m_output.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    // Wakes waiting callers at once, as no further address can come.
    m_output_closed = true;
    m_changed.notify_all();
}

// With skip 1 the second address line is returned. A line still missing its newline is waited for,
// so no partial address gets out.
std::optional<std::string> VeltraProcess::wait_for_address(std::chrono::milliseconds timeout,
                                                           std::size_t skip) {
    std::unique_lock lock(m_mutex);
    std::optional<std::string> address;
    m_changed.wait_for(lock, timeout, [&] {
        auto start = m_output.find(kAddressLine);
        for (std::size_t i = 0; i < skip && start != std::string::npos; ++i)
            start = m_output.find(kAddressLine, start + kAddressLine.size());
        if (start != std::string::npos) {
            const auto from = start + kAddressLine.size();
            const auto end = m_output.find('\n', from);
            if (end != std::string::npos) {
                address = m_output.substr(from, end - from);
                return true;
            }
        }
        return m_output_closed;
    });
    return address;
}

// Returns the raw wait status, not the exit code. It is stored because a child can be collected
// only once.
std::optional<int> VeltraProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (m_status || m_pid <= 0)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = status;
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after waitpid, so even a timeout of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void VeltraProcess::signal(int signal_number) const {
    // Once the child is collected, its number may belong to another process.
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal_number);
}

std::string VeltraProcess::output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

}  // namespace veltra::test
