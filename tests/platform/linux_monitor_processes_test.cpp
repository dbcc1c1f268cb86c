// The monitor's tick over the real /proc, with children that burn processor time, hold
// memory and write a file.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "monitoring/monitor_tick.h"
#include "platform/linux/linux_system_reader.h"
#include "support/temp_dir.h"

extern char** environ;

namespace veltra::platform {
namespace {

using namespace std::chrono_literals;

class Perl {
  public:
    explicit Perl(std::vector<std::string> args) {
        args.insert(args.begin(), {"perl", "-e"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "perl", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Perl() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

  private:
    pid_t m_pid = -1;
};

// Ends the child now and reaps it, so that it leaves /proc.
void end(Perl& child) {
    ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
    ::waitpid(static_cast<pid_t>(child.pid()), nullptr, 0);
}

const monitoring::ProcessInfo* find(const monitoring::ProcessList& list, std::uint32_t pid) {
    auto it = std::ranges::find(list, pid, &monitoring::ProcessInfo::pid);
    return it == list.end() ? nullptr : &*it;
}

// The five of the list that rank first by `key`: what the top list must hold.
template <class Key>
bool in_top_five(const monitoring::ProcessList& list, std::uint32_t pid, Key key) {
    std::vector<const monitoring::ProcessInfo*> order;
    for (const auto& p : list)
        if (p.pid != 0)
            order.push_back(&p);
    std::ranges::stable_sort(order, [&](auto* a, auto* b) { return key(*a) > key(*b); });
    for (std::size_t i = 0; i < order.size() && i < 5; ++i)
        if (order[i]->pid == pid)
            return true;
    return false;
}

TEST(MonitorOnRealProcesses, BusyLargeAndWritingChildrenShowInTheirRanks) {
    test::TempDir dir;
    const std::string go = (dir / "go").string();
    const std::string file = (dir / "written").string();
    const std::string held = (dir / "held").string();
    Perl burner({"1 while 1"});
    Perl holder({"$x = 'a' x (256 * 1024 * 1024); open(F, '>', $ARGV[0]) or die; close F; sleep 60", held});
    Perl writer(
        {"use IO::Handle; select(undef, undef, undef, 0.01) until -e $ARGV[0]; "
         "open(F, '>', $ARGV[1]) or die; binmode F; print F 'x' x 1048576 for 1 .. 16; F->flush; F->sync; "
         "sleep 60",
         go, file});
    ASSERT_GT(burner.pid(), 0u);
    // The holder names its file once it has its memory.
    const auto held_by = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < held_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(held)) << "the holder did not take its memory";

    monitoring::SystemMonitor monitor(std::make_unique<LinuxSystemReader>());
    auto last = std::chrono::steady_clock::now();
    auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        return monitor.measure(dt, 0);
    };
    (void)tick();
    test::write_text(dir / "go", "");
    monitoring::TickMeasurement measured;
    const monitoring::ProcessInfo* written = nullptr;
    // Up to 5 s for the writer to finish its file.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        measured = tick();
        written = find(*measured.processes, writer.pid());
        if (written && written->disk_write_bps > 0)
            break;
    }
    ASSERT_NE(written, nullptr);
    EXPECT_GT(written->disk_write_bps, 0.0);

    const auto& list = *measured.processes;
    const auto* busy = find(list, burner.pid());
    const auto* large = find(list, holder.pid());
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(large, nullptr);
    const double one_core = 100.0 / static_cast<double>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    // The load over a whole second: on a loaded machine one 100 ms tick can catch the child waiting.
    std::this_thread::sleep_for(1s);
    const auto settled = tick();
    const auto* settled_busy = find(*settled.processes, burner.pid());
    ASSERT_NE(settled_busy, nullptr);
    EXPECT_GT(settled_busy->cpu_percent, 0.3 * one_core) << "a spinning child uses most of one processor";
    EXPECT_GE(large->memory_bytes, 256u * 1024 * 1024);

    // On a busy machine other programs may outrank them; the top lists must follow the same
    // tick's list either way.
    auto listed = [](const std::vector<monitoring::TopProcess>& top, std::uint32_t pid) {
        return std::ranges::find(top, pid, &monitoring::TopProcess::pid) != top.end();
    };
    EXPECT_EQ(listed(measured.snapshot.top_cpu, burner.pid()),
              in_top_five(list, burner.pid(), [](const auto& p) { return p.cpu_percent; }));
    EXPECT_EQ(listed(measured.snapshot.top_memory, holder.pid()),
              in_top_five(list, holder.pid(), [](const auto& p) { return p.memory_bytes; }));
    EXPECT_EQ(measured.snapshot.top_cpu.size(), 5u);
}

// Between two ticks a child execs another program and another one ends: the reader, which
// keeps some of their files open, names the first after its new image and drops the second.
TEST(MonitorOnRealProcesses, ExecRenamesAndEndRemoves) {
    test::TempDir dir;
    const std::string go = (dir / "go").string();
    Perl exec_child({"select(undef, undef, undef, 0.01) until -e $ARGV[0]; exec 'sleep', '60'", go});
    Perl ending_child({"sleep 60"});
    ASSERT_GT(exec_child.pid(), 0u);
    ASSERT_GT(ending_child.pid(), 0u);

    monitoring::SystemMonitor monitor(std::make_unique<LinuxSystemReader>());
    const auto before = monitor.measure(1.0, 0);
    const auto* perl = find(*before.processes, exec_child.pid());
    ASSERT_NE(perl, nullptr);
    EXPECT_EQ(perl->name, "perl");
    ASSERT_NE(find(*before.processes, ending_child.pid()), nullptr);

    test::write_text(dir / "go", "");
    const std::string comm = fmt::format("/proc/{}/comm", exec_child.pid());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::read_text(comm) != "sleep\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    end(ending_child);

    const auto after = monitor.measure(1.0, 0);
    const auto* slept = find(*after.processes, exec_child.pid());
    ASSERT_NE(slept, nullptr);
    EXPECT_EQ(slept->name, "sleep");
    ASSERT_TRUE(slept->exe_path);
    EXPECT_TRUE(slept->exe_path->ends_with("/sleep")) << *slept->exe_path;
    EXPECT_EQ(slept->start_time, perl->start_time) << "the same run";
    EXPECT_EQ(find(*after.processes, ending_child.pid()), nullptr);
}

}  // namespace
}  // namespace veltra::platform
