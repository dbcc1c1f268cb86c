#pragma once

// Driving the real executable from a test: start it with its own environment and wait for the
// one-time address it prints; `BridgeClient` then talks to it as the page does.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/bridge_socket.h"

namespace veltra::test {

using Environment = std::map<std::string, std::optional<std::string>>;

// A headless start on the emulated machine in `machine`, on a port of its own and at no fault
// point; the entries of `more` are added on top and win.
inline Environment headless_env(const std::filesystem::path& machine, Environment more = {}) {
    Environment env{{"VELTRA_MACHINE", machine.string()},
                    {"VELTRA_PORT", std::nullopt},
                    {"VELTRA_HEADLESS", "1"},
                    {"VELTRA_FAULT_POINT", std::nullopt}};
    for (auto& [name, value] : more)
        env[name] = std::move(value);
    return env;
}

// The real executable as a child process. Its standard output is read all along (so the
// child never blocks on a full pipe); standard error goes where the test's goes.
class VeltraProcess {
  public:
    // `env` entries replace the test's own variables; a null value removes one. `args` follow
    // the program's name (a wrapper such as prlimit takes the executable among them).
    VeltraProcess(std::filesystem::path exe, std::map<std::string, std::optional<std::string>> env,
                  std::vector<std::string> args = {});
    // Kills the child (SIGKILL) if it still runs.
    ~VeltraProcess();
    VeltraProcess(const VeltraProcess&) = delete;
    VeltraProcess& operator=(const VeltraProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The one-time address of "Veltra is running. Open {address}", once printed; `skip`
    // passes over that many earlier ones (a restart prints its own).
    std::optional<std::string> wait_for_address(std::chrono::milliseconds timeout = 60s,
                                                std::size_t skip = 0);
    // The wait status once the child ended, or nothing while it still runs after `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 30s);
    void signal(int signal_number) const;
    // Everything the child printed so far.
    std::string output() const;

  private:
    void read_output(int fd);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_output_closed = false;
    std::atomic<bool> m_stop_reading{false};
    std::thread m_reader;
};

}  // namespace veltra::test
