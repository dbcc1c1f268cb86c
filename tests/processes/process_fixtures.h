/*
 * Starts sleeping children, reads their state through ps and /proc instead of the code under test,
 * and lets a test replace single answers of a ProcessAccess. A test makes a Child, hands its
 * upid() to the code under test together with the real object or a ScriptedProcesses around it,
 * then compares errors as text and the effect with ps_nice or address_limits.
 */
#pragma once

// Real child processes and a ProcessAccess whose answers a test can script, for the tests of
// protection, priority changes, rules and undo.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "recovery/journal.h"
#include "support/temp_dir.h"
#include "sys/process_access.h"

namespace veltra::processes::fixtures {

using test::read_text;

// A call that wrongly works gives "succeeded", so one EXPECT_EQ against debug() checks both that
// it failed and how.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? "succeeded" : app_error_debug(r.error());
}

inline std::string debug(const AppError& error) {
    return app_error_debug(error);
}

// A program started with fork and exec, killed and reaped when the test ends.
class Child {
  public:
    // The program must end up as sleep, whatever wrapper starts it, because the constructor waits
    // for that name. args points into the strings of argv, which must stay unchanged until exec.
    explicit Child(std::vector<std::string> argv = {"sleep", "30"}) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        m_pid = ::fork();
        // The child only execs or leaves. _exit keeps it from flushing stdio buffers and running
        // exit handlers that it inherited from the test program.
        if (m_pid == 0) {
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (m_pid < 0) {
            ADD_FAILURE() << "fork failed";
            return;
        }
        wait_until_sleeping();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid() const { return m_pid; }
    std::uint32_t upid() const { return static_cast<std::uint32_t>(m_pid); }

    // Kills and reaps it, so its pid no longer names it.
    void stop() {
        // The guard makes a second call do nothing, and it matters for -1: kill(-1, SIGKILL) would
        // hit every process the user may signal. waitpid removes the zombie, whose /proc entry
        // would otherwise remain.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    // Wrappers such as setpriv exec the program a moment later; then it loads before it sleeps.
    void wait_until_sleeping() {
        // At most 500 tries with 10 ms between them, about 5 seconds.
        for (int i = 0; i < 500; ++i) {
            std::FILE* f = std::fopen(fmt::format("/proc/{}/stat", m_pid).c_str(), "r");
            char buf[256] = {};
            if (f) {
                (void)!std::fread(buf, 1, sizeof buf - 1, f);
                std::fclose(f);
            }
            // stat begins with "pid (name) state". Before exec the name is still that of the test
            // program, so both the name and the S for sleeping are needed.
            if (std::string(buf).find("(sleep) S ") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "child " << m_pid << " never slept";
    }

    pid_t m_pid = -1;
};

inline int ps_nice(pid_t pid) {
    std::FILE* out = ::popen(fmt::format("ps -o ni= -p {}", pid).c_str(), "r");
    char buf[64] = {};
    std::size_t n = out ? std::fread(buf, 1, sizeof buf - 1, out) : 0;
    if (out)
        ::pclose(out);
    // ps prints nothing for a pid that is gone. 999 lies outside the nice range of -20 to 19, so
    // it equals no real value.
    return n ? std::stoi(buf) : 999;
}

// The soft and hard "Max address space" of /proc/{pid}/limits: "{soft} {hard}".
inline std::string address_limits(pid_t pid) {
    std::string text = read_text(fmt::format("/proc/{}/limits", pid));
    auto at = text.find("Max address space");
    if (at == std::string::npos)
        return "";
    char soft[32] = {}, hard[32] = {};
    // 17 is the length of "Max address space". %31s skips the padding and leaves room for the
    // closing null in each 32-byte buffer.
    std::sscanf(text.c_str() + at + 17, "%31s %31s", soft, hard);
    return fmt::format("{} {}", soft, hard);
}

// Answers through `real` unless a hook is set; hooks may call `real` themselves.
class ScriptedProcesses : public sys::ProcessAccess {
  public:
    explicit ScriptedProcesses(const sys::ProcessAccess& real) : real(real) {}

    // Held by reference, so the wrapped object must outlive this one.
    const sys::ProcessAccess& real;
    std::function<Result<sys::ProcessIdentity>(std::uint32_t)> on_identity;
    std::function<Result<sys::PriorityClass>(std::uint32_t)> on_priority;
    std::function<Result<>(std::uint32_t, std::uint64_t, sys::PriorityClass)> on_set_priority;
    // Every set_priority_class call, as "{pid} {start} {class}".
    mutable std::vector<std::string> sets;

    Result<sys::ProcessIdentity> process_identity(std::uint32_t pid) const override {
        return on_identity ? on_identity(pid) : real.process_identity(pid);
    }
    Result<sys::PriorityClass> priority_class(std::uint32_t pid) const override {
        return on_priority ? on_priority(pid) : real.priority_class(pid);
    }
    Result<> set_priority_class(std::uint32_t pid, std::uint64_t start,
                                sys::PriorityClass value) const override {
        // Recorded before the hook runs, so refused calls are listed too, and a hook that sees
        // size 1 is in the first call. Pid 42, start 900 and Idle give "42 900 idle".
        sets.push_back(fmt::format("{} {} {}", pid, start, json::enum_name(value)));
        return on_set_priority ? on_set_priority(pid, start, value)
                               : real.set_priority_class(pid, start, value);
    }
    Result<> terminate_process(std::uint32_t pid, std::uint64_t start) const override {
        return real.terminate_process(pid, start);
    }
    Result<sys::ProcessMemory> process_memory(std::uint32_t pid) const override {
        return real.process_memory(pid);
    }
    Result<sys::WorkingSetState> limit_working_set(std::uint32_t pid, std::uint64_t start,
                                                   std::uint64_t max) const override {
        return real.limit_working_set(pid, start, max);
    }
    Result<> restore_working_set(std::uint32_t pid, std::uint64_t start,
                                 const sys::WorkingSetState& state) const override {
        return real.restore_working_set(pid, start, state);
    }
    Result<> set_commit_limit(std::uint32_t pid, std::uint64_t start, std::uint64_t max) const override {
        return real.set_commit_limit(pid, start, max);
    }
    Result<bool> remove_commit_limit(std::uint32_t pid, std::uint64_t start) const override {
        return real.remove_commit_limit(pid, start);
    }
    std::size_t remove_all_commit_limits() const override { return real.remove_all_commit_limits(); }
    std::uint32_t current_process_id() const override { return real.current_process_id(); }
};

inline bool is_root() {
    return ::geteuid() == 0;
}

}  // namespace veltra::processes::fixtures
