/*
 * Checks reading and changing processes in two settings. Exact answers are tested on a small
 * folder tree laid out like /proc, whose numbers the tests choose. Changes of priority, limits and
 * life are made to real child processes and confirmed through another route, such as ps,
 * getpriority or /proc/{pid}/limits. A change names its target by pid and start time, so a test
 * first reads the identity of its child and passes that start time on. The last tests cover the
 * stored working-set records and access between users.
 */
#include "platform/linux/linux_processes.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/held_disk.h"
#include "support/temp_dir.h"

extern char** environ;

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using sys::PriorityClass;
using sys::WorkingSetState;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Turns a result into text. A success becomes "succeeded", so a call that should have failed shows
// up as a readable difference and needs no separate check.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? "succeeded" : app_error_debug(r.error());
}

// Errors are compared in their debug form ("NotFound(...)"), which a failure prints readably.
std::string debug(const AppError& error) {
    return app_error_debug(error);
}

std::string gone(pid_t pid) {
    return debug(AppError::not_found(fmt::format("process {} is no longer running", pid)));
}
const std::string kDenied =
    debug(AppError::forbidden("access denied - the process belongs to the system or another user"));

// --- a fake /proc -------------------------------------------------------------------------

// "stat" with the boot time, and one folder per process with stat, status, statm and exe.
class FakeProc {
  public:
    static constexpr std::uint64_t kBootTime = 1'700'000'000;  // 2023-11-14T22:13:20Z

    FakeProc() {
        test::write_text(m_dir / "stat", fmt::format("cpu  1 2 3 4\nbtime {}\nprocesses 9\n", kBootTime));
    }

    // The defaults describe an ordinary process of uid 1000, which fake_processes takes as the
    // current user. A test overrides just the fields it is about.
    struct Process {
        std::uint32_t pid = 4242;
        std::string comm = "sleep";
        std::uint32_t session = 4000;
        unsigned long flags = 0x00400000;
        std::uint64_t minflt = 70;
        std::uint64_t majflt = 5;
        std::uint64_t start_ticks = 12345;
        std::uint32_t uid = 1000;
        std::optional<std::string> exe = "/usr/bin/sleep";
        std::string status_memory =
            "VmHWM:\t    2048 kB\nVmRSS:\t    1200 kB\nRssAnon:\t    1000 kB\nVmSwap:\t      24 kB\n";
        // Counted in pages, not kB: the second number, 300, is the resident size.
        std::string statm = "500 300 100 10 0 80 0\n";
    };

    void add(const Process& p) {
        const fs::path dir = m_dir / std::to_string(p.pid);
        fs::create_directories(dir);
        // The name goes in unescaped, as the kernel does it, so a name may itself hold spaces and
        // parentheses and a reader has to look for the last closing one. The start time is field
        // 22, counted in clock ticks since boot.
        test::write_text(
            dir / "stat",
            fmt::format("{} ({}) S 1 {} {} 0 -1 {} {} 0 {} 0 3 4 0 0 20 0 1 0 {} 9000 300 "
                        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n",
                        p.pid, p.comm, p.pid, p.session, p.flags, p.minflt, p.majflt, p.start_ticks));
        // The first Uid column is the real uid; the effective, saved and filesystem ones are one
        // higher. This lets a test tell which column decides about ownership.
        test::write_text(
            dir / "status",
            fmt::format("Name:\t{}\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t{}\t{}\t{}\t{}\n{}", p.comm,
                        p.uid, p.uid + 1, p.uid + 1, p.uid + 1, p.status_memory));
        test::write_text(dir / "statm", p.statm);
        // The target need not exist, because only the text of the link is of interest. Without a
        // value no link is made, which acts like an exe that cannot be read.
        if (p.exe)
            fs::create_symlink(*p.exe, dir / "exe");
    }

    const fs::path& root() const { return m_dir.path(); }

  private:
    test::TempDir m_dir;
};

// The uid is fixed at 1000, so ownership in the fake tree does not depend on who runs the tests.
LinuxProcesses fake_processes(const FakeProc& proc, std::shared_ptr<WorkingSetRecords> records = nullptr) {
    return LinuxProcesses(
        {.proc_root = proc.root(), .working_sets = std::move(records), .current_uid = 1000});
}

TEST(LinuxProcessesFakeProcTest, IdentityComesFromStatStatusAndTheExeLink) {
    // The expected start times below count 100 ticks per second; at another rate they would all be
    // off.
    ASSERT_EQ(::sysconf(_SC_CLK_TCK), 100);
    struct Case {
        const char* what;
        FakeProc::Process process;
        sys::ProcessIdentity expected;
    };
    // Start times are in units of 100 ns since 1601. For 12345 ticks: 1,700,000,000 s of boot time
    // + 123.45 s gives 17,000,001,234,500,000 units, and with the 116,444,736,000,000,000 units
    // from 1601 to 1970 that is 133,444,737,234,500,000. In the last case uid 999 has the
    // effective uid 1000, equal to the current user, and must still not count as owned.
    const Case cases[] = {
        {"plain", {}, {4242, "/usr/bin/sleep", "sleep", 133'444'737'234'500'000, 4000, true, false}},
        {"spaces and parentheses in the name",
         {.pid = 77, .comm = "a b) (c", .exe = "/opt/My App/run (x)"},
         {77, "/opt/My App/run (x)", "run (x)", 133'444'737'234'500'000, 4000, true, false}},
        {"unreadable exe falls back to the command name",
         {.pid = 78, .comm = "we)ird )name", .exe = std::nullopt},
         {78, std::nullopt, "we)ird )name", 133'444'737'234'500'000, 4000, true, false}},
        {"init",
         {.pid = 1,
          .comm = "systemd",
          .session = 1,
          .start_ticks = 3,
          .uid = 0,
          .exe = "/usr/lib/systemd/systemd"},
         {1, "/usr/lib/systemd/systemd", "systemd", 133'444'736'000'300'000, 1, false, true}},
        {"another user",
         {.pid = 90, .uid = 1001},
         {90, "/usr/bin/sleep", "sleep", 133'444'737'234'500'000, 4000, false, false}},
        {"the real uid decides, not the effective one",
         {.pid = 91, .uid = 999},
         {91, "/usr/bin/sleep", "sleep", 133'444'737'234'500'000, 4000, false, false}},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.add(c.process);
        auto identity = fake_processes(proc).process_identity(c.process.pid);
        ASSERT_TRUE(identity) << c.what << ": " << app_error_debug(identity.error());
        EXPECT_EQ(*identity, c.expected) << c.what;
    }
}

TEST(LinuxProcessesFakeProcTest, ReadsThatCannotBeAnsweredAreErrors) {
    FakeProc proc;
    proc.add({.pid = 50});
    // Written over the good file, so the process exists but its line breaks off. That must be a
    // parse error, unlike pid 999, which has no folder and counts as ended.
    test::write_text(proc.root() / "50" / "stat", "50 (cut short) S 1 50 50");
    proc.add({.pid = 51});
    test::write_text(proc.root() / "51" / "statm", "garbage\n");
    auto processes = fake_processes(proc);

    EXPECT_EQ(error_of(processes.process_identity(999)), gone(999));
    EXPECT_EQ(error_of(processes.process_memory(999)), gone(999));
    EXPECT_EQ(error_of(processes.process_identity(50)), debug(AppError::os("cannot parse /proc/50/stat")));
    EXPECT_EQ(error_of(processes.process_memory(51)), debug(AppError::os("cannot parse /proc/51/statm")));

    // The tree has no folder for pid 0. The answer is still "system process" and not "no longer
    // running", so the refusal does not depend on finding the process.
    const std::string system = debug(AppError::forbidden("system process"));
    EXPECT_EQ(error_of(processes.process_identity(0)), system);
    EXPECT_EQ(error_of(processes.priority_class(0)), system);
    EXPECT_EQ(error_of(processes.process_memory(0)), system);
    EXPECT_EQ(error_of(processes.set_priority_class(0, 0, PriorityClass::Normal)), system);
    EXPECT_EQ(error_of(processes.terminate_process(0, 0)), system);
    EXPECT_EQ(error_of(processes.set_commit_limit(0, 0, kMiB)), system);

    // The stat file of pid 51 is intact and only its statm is damaged, so the missing btime line
    // is the one thing that can make its identity fail.
    test::write_text(proc.root() / "stat", "cpu  1 2 3 4\n");
    auto without_boot_time = fake_processes(proc);
    EXPECT_EQ(error_of(without_boot_time.process_identity(51)),
              debug(AppError::os(
                  fmt::format("cannot read the boot time from {}", (proc.root() / "stat").string()))));
}

TEST(LinuxProcessesFakeProcTest, MemoryCountersAndTheRecordedWorkingSet) {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    FakeProc proc;
    proc.add({.pid = 10});
    proc.add({.pid = 11, .minflt = 5'000'000'000, .status_memory = "", .statm = "0 0 0 0 0 0 0\n"});
    proc.add({.pid = 12, .status_memory = "VmHWM:\t       4 kB\nRssAnon:\t       8 kB\n"});
    auto records = std::make_shared<MemoryWorkingSetRecords>();
    const std::uint64_t start = 133'444'737'234'500'000;
    ASSERT_TRUE(records->store({10, start}, {1 * kMiB, 64 * kMiB, 4 | 2}));
    ASSERT_TRUE(records->store({11, start + 1}, {1 * kMiB, 64 * kMiB, 4 | 2}));  // another run of 11
    auto processes = fake_processes(proc, records);

    // The working set is 300 pages from statm and the peak 2048 kB from VmHWM. Private bytes are
    // RssAnon + VmSwap, 1000 + 24 = 1024 kB, and the faults are minor plus major, 70 + 5 = 75. The
    // last three values come from the stored record.
    EXPECT_EQ(*processes.process_memory(10),
              (sys::ProcessMemory{300 * page, 2048 * 1024, 1024 * 1024, 75, 1 * kMiB, 64 * kMiB, true}));
    // A process without memory lines; counters that do not fit 32 bits saturate.
    EXPECT_EQ(*processes.process_memory(11), (sys::ProcessMemory{0, 0, 0, 4'294'967'295u, 0, 0, false}));
    // The peak is read apart from the current size and never trails it.
    EXPECT_EQ(processes.process_memory(12)->peak_working_set, 300 * page);
    // This status has no VmSwap line, so the private size is RssAnon alone.
    EXPECT_EQ(processes.process_memory(12)->private_bytes, 8 * 1024);
}

TEST(LinuxProcessesMappingTest, NiceRangesPickTheNearestClass) {
    // Both ends of the inner ranges are listed, so a border moved by one fails: 14 to 5 is
    // BelowNormal, 4 to -2 Normal and -3 to -7 AboveNormal.
    const std::pair<int, PriorityClass> cases[] = {
        {19, PriorityClass::Idle},       {15, PriorityClass::Idle},        {14, PriorityClass::BelowNormal},
        {5, PriorityClass::BelowNormal}, {4, PriorityClass::Normal},       {0, PriorityClass::Normal},
        {-2, PriorityClass::Normal},     {-3, PriorityClass::AboveNormal}, {-7, PriorityClass::AboveNormal},
        {-8, PriorityClass::High},       {-20, PriorityClass::High},
    };
    for (auto [nice, expected] : cases)
        EXPECT_EQ(priority_class_for_nice(nice), expected) << nice;
    // The nice value written for a class must fall into the range that reads back as the same
    // class, or a priority just set would be shown as another one.
    for (auto value : {PriorityClass::Idle, PriorityClass::BelowNormal, PriorityClass::Normal,
                       PriorityClass::AboveNormal, PriorityClass::High})
        EXPECT_EQ(priority_class_for_nice(*priority_class_nice(value)), value);
    // Realtime is a matter of the scheduling policy, so no nice value stands for it.
    EXPECT_EQ(priority_class_nice(PriorityClass::Realtime), std::nullopt);
}

// --- real processes -----------------------------------------------------------------------

// A program run for the test, killed and reaped when the test ends.
class Child {
  public:
    // Returns once the program sleeps under the name "sleep", so argv must end up running sleep,
    // directly or through a program that execs it. The pointers refer to the strings in argv, a
    // copy that lives until the spawn is done.
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            ADD_FAILURE() << "could not start " << argv[0];
            // posix_spawnp leaves the pid unspecified on failure. With -1 the destructor signals
            // nothing.
            m_pid = -1;
            return;
        }
        wait_for_comm("sleep");
    }
    // Forks without exec: the child starts `threads` threads and waits.
    static Child with_threads(int threads) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < threads; ++i)
                std::thread([] { ::pause(); }).detach();
            for (;;)
                ::pause();
        }
        Child child(pid);
        // Waits up to 5 s until the child has all its threads, the main thread included, since a
        // change made earlier could miss one. The Child is made before the wait, so it already
        // owns the process.
        for (int i = 0; i < 500 && std::distance(fs::directory_iterator(fmt::format("/proc/{}/task", pid)),
                                                 fs::directory_iterator{}) < threads + 1;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return child;
    }
    // The source is left with -1, so only one object ever kills and reaps the process.
    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }
    std::uint32_t upid() const { return static_cast<std::uint32_t>(m_pid); }

    // Reaps the child; its wait status.
    int reap() {
        // The pid is given up before the wait, so the destructor cannot signal a number that the
        // system may have reused. The caller must have ended the child first, or this blocks until
        // its sleep is over. Afterwards pid() is -1, which is why tests copy the pid beforehand.
        int status = 0;
        ::waitpid(std::exchange(m_pid, -1), &status, 0);
        return status;
    }

  private:
    explicit Child(pid_t pid) : m_pid(pid) {}

    // setpriv and the like exec the program only after a moment; then it loads before it sleeps.
    void wait_for_comm(const std::string& comm) {
        for (int i = 0; i < 500; ++i) {
            // Name and state are looked for together. The name alone changes at exec, while the
            // program is still loading and its memory still grows; "S" shows that it has settled.
            std::string stat = test::read_text(fmt::format("/proc/{}/stat", m_pid));
            if (stat.find(fmt::format("({}) S ", comm)) != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "child " << m_pid << " never slept in " << comm;
    }

    pid_t m_pid = -1;
};

Child sleeper() {
    return Child({"sleep", "30"});
}

// Reads the nice value through ps, independent of the code under test. 999 lies outside the range
// of nice values and so fails any comparison when ps prints nothing.
int ps_nice(pid_t pid) {
    FILE* out = ::popen(fmt::format("ps -o ni= -p {}", pid).c_str(), "r");
    char buf[64] = {};
    std::size_t n = out ? std::fread(buf, 1, sizeof buf - 1, out) : 0;
    if (out)
        ::pclose(out);
    return n ? std::stoi(buf) : 999;
}

// The "Max address space" soft and hard columns of /proc/{pid}/limits: "{soft} {hard}".
std::string address_limits(pid_t pid) {
    std::string text = test::read_text(fmt::format("/proc/{}/limits", pid));
    auto at = text.find("Max address space");
    if (at == std::string::npos)
        return "";
    char soft[32] = {}, hard[32] = {};
    // Skips the 17 characters of "Max address space". Each column is bytes or the word
    // "unlimited", and the width 31 leaves room for the closing zero.
    std::sscanf(text.c_str() + at + 17, "%31s %31s", soft, hard);
    return fmt::format("{} {}", soft, hard);
}

std::uint64_t now_as_filetime() {
    auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Goes from nanoseconds to units of 100 ns and adds the units between 1601 and 1970, so the
    // result can be compared with start times.
    return static_cast<std::uint64_t>(since_1970.count() / 100) + 116'444'736'000'000'000ull;
}

class LinuxProcessesTest : public ::testing::Test {
  protected:
    // On failure this records the error and gives 0; the test goes on with a start time that
    // matches no run of the child.
    std::uint64_t start_of(const Child& child) {
        auto identity = processes.process_identity(child.upid());
        EXPECT_TRUE(identity) << app_error_debug(identity.error());
        return identity ? identity->start_time : 0;
    }

    LinuxProcesses processes;
};

// The fake tree calls a real child a kernel thread, so that an act that got past the check
// would reach a live process.
TEST(LinuxProcessesKernelThreadTest, KernelThreadsAreSystemProcessesForEveryOperation) {
    Child child = sleeper();
    FakeProc proc;
    // The entry has the marks of a kernel thread: the PF_KTHREAD bit 0x00200000 is set in its
    // flags, there is no exe link and the session is 0.
    proc.add({.pid = child.upid(), .comm = "kworker/0:1", .session = 0, .flags = 0x00208040, .exe = {}});
    // The start time is the right one on purpose. With a wrong one the calls would answer that the
    // process is gone, and the check for system processes would not be tested.
    const std::uint64_t start = 133'444'737'234'500'000;  // as the fake tree gives it
    auto processes = fake_processes(proc);

    const std::string system = debug(AppError::forbidden("system process"));
    const std::uint32_t pid = child.upid();
    // All the calls are made while this table is built, in the order written, with terminate last.
    // The checks after the loop then look at what they did to the real child.
    const std::pair<const char*, std::string> cases[] = {
        {"identity", error_of(processes.process_identity(pid))},
        {"priority", error_of(processes.priority_class(pid))},
        {"memory", error_of(processes.process_memory(pid))},
        {"set priority", error_of(processes.set_priority_class(pid, start, PriorityClass::Idle))},
        {"working-set limit", error_of(processes.limit_working_set(pid, start, 64 * kMiB))},
        {"restore working set", error_of(processes.restore_working_set(pid, start, {1, 2, 4}))},
        {"commit limit", error_of(processes.set_commit_limit(pid, start, 256 * kMiB))},
        {"terminate", error_of(processes.terminate_process(pid, start))},
    };
    for (const auto& [what, answer] : cases)
        EXPECT_EQ(answer, system) << what;
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(::kill(child.pid(), 0), 0) << "the child was ended";
}

TEST_F(LinuxProcessesTest, IdentityOfAChildIsStableAndMatchesItsStart) {
    const std::uint64_t before = now_as_filetime();
    Child first = sleeper();
    auto identity = processes.process_identity(first.upid());
    ASSERT_TRUE(identity) << app_error_debug(identity.error());
    EXPECT_EQ(identity->pid, first.upid());
    EXPECT_EQ(identity->exe_path, fs::canonical("/usr/bin/sleep").string());
    EXPECT_EQ(identity->exe_name, "sleep");
    // Inside a container the session leader can lie outside our pid namespace: then 0, unknown.
    const auto sid = static_cast<std::uint32_t>(::getsid(first.pid()));
    EXPECT_EQ(identity->session_id, sid == 0 ? std::nullopt : std::optional(sid));
    EXPECT_TRUE(identity->owned_by_current_user);
    EXPECT_FALSE(identity->is_critical);
    // The boot time has whole seconds, start times clock ticks.
    const std::uint64_t two_seconds = 20'000'000;
    EXPECT_GT(identity->start_time + two_seconds, before);
    EXPECT_LT(identity->start_time, now_as_filetime() + two_seconds);

    // 30 ms is three ticks at 100 per second, enough to give the second child a later start time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Child second = sleeper();
    EXPECT_EQ(*processes.process_identity(first.upid()), *identity);
    // A new object must compute the same start time, since the value is kept and compared later,
    // also by objects that did not read it first.
    EXPECT_EQ(LinuxProcesses().process_identity(first.upid())->start_time, identity->start_time);
    EXPECT_GT(start_of(second), identity->start_time);
    // 30,000,000 units are 3 s, a loose upper bound that shows the scale is right.
    EXPECT_LE(start_of(second) - identity->start_time, 30'000'000u);

    EXPECT_EQ(processes.current_process_id(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_LT(processes.process_identity(processes.current_process_id())->start_time, identity->start_time);
}

TEST_F(LinuxProcessesTest, PrioritySetIsReadBackByPsAndGetpriority) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    const bool privileged = ::geteuid() == 0;
    // Ordered from high to low priority. A user without privilege may raise a nice value but not
    // lower it again, so in another order the later steps would fail for such a user.
    const std::pair<PriorityClass, int> steps[] = {
        {PriorityClass::High, -10},       {PriorityClass::AboveNormal, -5}, {PriorityClass::Normal, 0},
        {PriorityClass::BelowNormal, 10}, {PriorityClass::Idle, 19},
    };
    for (auto [value, nice] : steps) {
        auto set = processes.set_priority_class(child.upid(), start, value);
        // Negative nice values need privilege. Without it the right answer is RequiresAdmin, and
        // there is nothing to read back.
        if (!privileged && nice < 0) {
            EXPECT_TRUE(error_of(set).starts_with("RequiresAdmin(")) << error_of(set);
            continue;
        }
        ASSERT_TRUE(set) << app_error_debug(set.error());
        EXPECT_EQ(processes.priority_class(child.upid()), value);
        EXPECT_EQ(ps_nice(child.pid()), nice);
        errno = 0;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, child.upid()), nice);
    }
}

TEST_F(LinuxProcessesTest, PriorityCoversEveryThread) {
    Child child = Child::with_threads(3);
    auto set = processes.set_priority_class(child.upid(), start_of(child), PriorityClass::BelowNormal);
    ASSERT_TRUE(set) << app_error_debug(set.error());
    int threads = 0;
    // On Linux each thread has its own nice value, and getpriority with a thread id reads just
    // that one. Setting only the main thread would leave the other three at 0.
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", child.pid()))) {
        ++threads;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, std::stoi(task.path().filename().string())), 10) << task.path();
    }
    EXPECT_EQ(threads, 4);
}

TEST_F(LinuxProcessesTest, RealtimeIsNeverSetButIsRead) {
    Child child = sleeper();
    EXPECT_EQ(error_of(processes.set_priority_class(child.upid(), start_of(child), PriorityClass::Realtime)),
              debug(AppError::forbidden("Realtime priority is never set by Veltra")));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);

    // The policy wins over the nice value: the child still has nice 0, which alone would read as
    // Normal. Any user may choose SCHED_IDLE, while SCHED_FIFO needs privilege.
    sched_param none{};
    ASSERT_EQ(::sched_setscheduler(child.pid(), SCHED_IDLE, &none), 0);
    EXPECT_EQ(processes.priority_class(child.upid()), PriorityClass::Idle);
    if (::geteuid() == 0) {
        sched_param fifo{.sched_priority = 1};
        ASSERT_EQ(::sched_setscheduler(child.pid(), SCHED_FIFO, &fifo), 0);
        EXPECT_EQ(processes.priority_class(child.upid()), PriorityClass::Realtime);
    }
}

TEST_F(LinuxProcessesTest, AnotherRunOfThePidIsNeverActedOn) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // Both limits are set with the right start time first, so that a call which wrongly acted on
    // the child would visibly change something.
    ASSERT_TRUE(processes.set_commit_limit(pid, start, 512 * kMiB));
    ASSERT_TRUE(processes.limit_working_set(pid, start, 64 * kMiB));
    const auto limits = address_limits(child.pid());

    // One tick later or earlier is another process that had the same pid.
    for (std::uint64_t other : {start + 100'000, start - 100'000}) {
        EXPECT_EQ(error_of(processes.set_priority_class(pid, other, PriorityClass::Idle)), gone(pid));
        EXPECT_EQ(error_of(processes.terminate_process(pid, other)), gone(pid));
        EXPECT_EQ(error_of(processes.limit_working_set(pid, other, kMiB)), gone(pid));
        EXPECT_EQ(error_of(processes.restore_working_set(pid, other, {})), gone(pid));
        EXPECT_EQ(error_of(processes.set_commit_limit(pid, other, kMiB)), gone(pid));
        // Removal answers false here, meaning that this run has no limit, while the other calls
        // give an error.
        EXPECT_EQ(processes.remove_commit_limit(pid, other), false);
    }
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(address_limits(child.pid()), limits);
    // The record must still hold 64 MiB; the attempts above asked for 1 MiB and for no limit.
    EXPECT_EQ(processes.process_memory(pid)->ws_max, 64 * kMiB) << "working-set record";
    EXPECT_EQ(::kill(child.pid(), 0), 0) << "still running";
}

TEST_F(LinuxProcessesTest, TerminationKillsTheProcessAndThenFindsItGone) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    ASSERT_TRUE(processes.terminate_process(pid, start));
    // A killed child stays in /proc as a zombie until it is reaped, so this has to come before the
    // checks that the process is gone.
    int status = child.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(error_of(processes.terminate_process(pid, start)), gone(pid));
    EXPECT_EQ(error_of(processes.process_identity(pid)), gone(pid));
    EXPECT_EQ(error_of(processes.priority_class(pid)), gone(pid));
    EXPECT_EQ(error_of(processes.set_priority_class(pid, start, PriorityClass::Idle)), gone(pid));
}

TEST_F(LinuxProcessesTest, CommitLimitIsTheSoftAddressLimitAndIsRemovedAgain) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // A child inherits the limits of the test process. The texts below hold only if that one
    // starts without an address limit.
    ASSERT_EQ(address_limits(child.pid()), "unlimited unlimited");

    ASSERT_TRUE(processes.set_commit_limit(pid, start, 512 * kMiB));
    EXPECT_EQ(address_limits(child.pid()), "536870912 unlimited");
    // A second limit replaces the first, but the state to return to stays the one from before
    // both. Removal therefore gives "unlimited" and not 512 MiB.
    ASSERT_TRUE(processes.set_commit_limit(pid, start, 256 * kMiB));
    EXPECT_EQ(address_limits(child.pid()), "268435456 unlimited");

    EXPECT_EQ(processes.remove_commit_limit(pid, start), true);
    EXPECT_EQ(address_limits(child.pid()), "unlimited unlimited");
    // The first removal forgot the limit, so a second one finds nothing to do.
    EXPECT_EQ(processes.remove_commit_limit(pid, start), false);
}

TEST_F(LinuxProcessesTest, CommitLimitKeepsTheProcessOwnLimits) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    // A soft limit of 1 GiB under a hard limit of 2 GiB, set from outside as if the process had
    // chosen them.
    const rlimit own{1024 * kMiB, 2048 * kMiB};
    ASSERT_EQ(::prlimit(child.pid(), RLIMIT_AS, &own, nullptr), 0);

    ASSERT_TRUE(processes.set_commit_limit(child.upid(), start, 512 * kMiB));
    EXPECT_EQ(address_limits(child.pid()), "536870912 2147483648");
    // Above the hard limit the hard limit is what holds.
    ASSERT_TRUE(processes.set_commit_limit(child.upid(), start, 4096 * kMiB));
    // 4 GiB was asked for, but a soft limit cannot exceed the hard one, so 2 GiB = 2147483648 is
    // set. The hard limit itself is left alone, since lowering it could not be undone without
    // privilege.
    EXPECT_EQ(address_limits(child.pid()), "2147483648 2147483648");
    EXPECT_EQ(processes.remove_commit_limit(child.upid(), start), true);
    // Back to the soft limit of 1 GiB that the process had before the first of the two calls.
    EXPECT_EQ(address_limits(child.pid()), "1073741824 2147483648");
}

TEST_F(LinuxProcessesTest, RemovingAllCommitLimitsCountsEndedProcessesToo) {
    EXPECT_EQ(processes.remove_all_commit_limits(), 0u);
    Child a = sleeper();
    Child b = sleeper();
    Child ended = sleeper();
    for (Child* c : {&a, &b, &ended})
        ASSERT_TRUE(processes.set_commit_limit(c->upid(), start_of(*c), 100 * kMiB));
    // Copied now, because after reap() the child no longer has a pid and its identity can no
    // longer be read.
    const std::uint32_t ended_pid = ended.upid();
    const std::uint64_t ended_start = start_of(ended);
    ::kill(ended.pid(), SIGKILL);
    ended.reap();

    // Two running children and the ended one make 3: the count is of limits that were held, not of
    // processes that could still be changed.
    EXPECT_EQ(processes.remove_all_commit_limits(), 3u);
    EXPECT_EQ(address_limits(a.pid()), "unlimited unlimited");
    EXPECT_EQ(address_limits(b.pid()), "unlimited unlimited");
    EXPECT_EQ(processes.remove_commit_limit(ended_pid, ended_start), false);
    EXPECT_EQ(processes.remove_all_commit_limits(), 0u);

    // One removal of a process that has ended: its limit went with it.
    Child c = sleeper();
    const std::uint64_t c_start = start_of(c);
    ASSERT_TRUE(processes.set_commit_limit(c.upid(), c_start, 100 * kMiB));
    const std::uint32_t c_pid = c.upid();
    ::kill(c.pid(), SIGKILL);
    c.reap();
    EXPECT_EQ(processes.remove_commit_limit(c_pid, c_start), true);
}

TEST_F(LinuxProcessesTest, MemoryCountersOfARealProcess) {
    Child child = sleeper();
    auto memory = processes.process_memory(child.upid());
    ASSERT_TRUE(memory) << app_error_debug(memory.error());
    std::string status = test::read_text(fmt::format("/proc/{}/status", child.pid()));
    // Starts after the six characters of "VmRSS:"; stoull skips the blanks and stops at the unit.
    // The sizes can be compared exactly because the child is asleep and its memory stands still.
    auto rss_kib = std::stoull(status.substr(status.find("VmRSS:") + 6));
    EXPECT_EQ(memory->working_set, rss_kib * 1024);
    EXPECT_GE(memory->peak_working_set, memory->working_set);
    EXPECT_GT(memory->private_bytes, 0u);
    // Part of the resident memory is file-backed, such as the C library, and does not count as
    // private.
    EXPECT_LT(memory->private_bytes, memory->working_set);
    EXPECT_GT(memory->page_fault_count, 0u);
    EXPECT_EQ(memory->ws_max, 0u);
}

TEST_F(LinuxProcessesTest, WorkingSetLimitsAreRecordedAndRestored) {
    Child child = sleeper();
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // Builds a state from the memory counters. They tell only whether the hard maximum is on, so
    // of the flags just the value 4 can appear here.
    auto ws = [&] {
        auto m = *processes.process_memory(pid);
        return WorkingSetState{m.ws_min, m.ws_max, m.ws_hard_max_enabled ? 4u : 0u};
    };

    // The answer is the state before the call, empty for a process without a record. A caller can
    // keep it and pass it to restore_working_set.
    EXPECT_EQ(processes.limit_working_set(pid, start, 200 * kMiB), WorkingSetState{});
    EXPECT_EQ(ws(), (WorkingSetState{0, 200 * kMiB, 4}));

    ASSERT_TRUE(processes.restore_working_set(pid, start, {300 * kMiB, 400 * kMiB, 1}));
    // The restored flags do not contain 4, so the maximum is still reported but not as a hard one.
    EXPECT_EQ(ws(), (WorkingSetState{300 * kMiB, 400 * kMiB, 0}));
    // The minimum drops to half the new maximum; the answer is the state before.
    EXPECT_EQ(processes.limit_working_set(pid, start, 200 * kMiB),
              (WorkingSetState{300 * kMiB, 400 * kMiB, 1 | 8}));
    EXPECT_EQ(ws(), (WorkingSetState{100 * kMiB, 200 * kMiB, 4}));

    // Restoring the empty state clears the limit, as if there had never been one.
    ASSERT_TRUE(processes.restore_working_set(pid, start, {}));
    EXPECT_EQ(ws(), WorkingSetState{});
}

TEST(LinuxProcessesRecordsTest, FileRecordsOutliveTheObjectAndDropEndedRuns) {
    test::TempDir dir;
    Child child = sleeper();
    const std::uint32_t pid = child.upid();
    std::uint64_t start = 0;
    {
        // This object and its records are destroyed at the end of the block, so the object made
        // afterwards can know the limit only from the file.
        LinuxProcesses processes(
            {.working_sets = std::make_shared<FileWorkingSetRecords>(dir.path()), .current_uid = {}});
        start = processes.process_identity(pid)->start_time;
        ASSERT_TRUE(processes.limit_working_set(pid, start, 64 * kMiB));
    }
    // Compares the whole text, so a change of key, order or indentation shows. 64 MiB is 67108864
    // bytes, and flags 6 is 4 | 2.
    EXPECT_EQ(test::read_text(dir / "working-set-limits.json"),
              fmt::format("[\n  {{\n    \"pid\": {},\n    \"startTime\": {},\n    \"min\": 0,\n    \"max\": "
                          "67108864,\n    \"flags\": 6\n  }}\n]",
                          pid, start));
    LinuxProcesses processes(
        {.working_sets = std::make_shared<FileWorkingSetRecords>(dir.path()), .current_uid = {}});
    EXPECT_EQ(processes.process_memory(pid)->ws_max, 64 * kMiB);

    // Undoing the limit of a process that has ended forgets its record.
    ::kill(child.pid(), SIGKILL);
    child.reap();
    // The call reports that the process is gone but still drops the record. Otherwise the file
    // would keep entries for runs that can never be restored.
    EXPECT_EQ(error_of(processes.restore_working_set(pid, start, {})), gone(static_cast<pid_t>(pid)));
    EXPECT_EQ(test::read_text(dir / "working-set-limits.json"), "[]");
}

TEST(LinuxProcessesRecordsTest, ADamagedRecordFileIsSetAsideAndCountsAsEmpty) {
    test::TempDir dir;
    // Valid JSON, but the entry lacks "max" and "flags", so the file as a whole counts as damaged.
    test::write_text(dir / "working-set-limits.json", R"([{"pid": 1, "startTime": 2, "min": 0}])");
    FileWorkingSetRecords records(dir.path());
    auto found = records.find({1, 2});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::nullopt);
    // One name is left: the file was renamed and not copied, so its content is kept and the old
    // name is free for new records.
    auto names = dir.names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("working-set-limits.json.corrupt-")) << names[0];
}

TEST(LinuxProcessesRecordsTest, RecordsAnswerWhileASaveIsHeldAndShowOnlyWhatWasSaved) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    test::HeldDisk disk;
    FileWorkingSetRecords records(dir.path(), disk.write());
    const ProcessKey key{10, 20};
    const WorkingSetState limited{0, 64 * kMiB, 6};
    auto storing = std::async(std::launch::async, [&] { return records.store(key, limited); });
    // Destroyed before the future above, whose destructor waits for the store to end. If the next
    // check fails, the held write is released first and the test can finish.
    test::ReleaseAtExit release{disk};
    ASSERT_TRUE(disk.wait_for_writer()) << "the record was never saved";
    // Runs on a thread of its own so that the wait can be bounded; a direct call that blocked
    // would hang the test.
    auto finding = std::async(std::launch::async, [&] { return records.find(key); });
    ASSERT_EQ(finding.wait_for(7s), std::future_status::ready) << "the reader waited for the disk";
    EXPECT_EQ(finding.get().value(), std::optional<WorkingSetState>())
        << "a record counts once it is on disk";
    disk.release();
    ASSERT_TRUE(storing.get());
    EXPECT_EQ(records.find(key).value(), std::optional(limited));

    // A write that fails leaves the records as the file has them.
    FileWorkingSetRecords failing(dir.path(),
                                  [](const std::filesystem::path&, const json::Json&) -> Result<> {
                                      return fail(AppError::os("disk full"));
                                  });
    // The erase fails as a whole: the record is still found afterwards and the file keeps its
    // text, so memory and disk agree.
    EXPECT_EQ(error_of(failing.erase(key)), "Os(\"disk full\")");
    EXPECT_EQ(failing.find(key).value(), std::optional(limited));
    EXPECT_EQ(test::read_text(dir / "working-set-limits.json"),
              "[\n  {\n    \"pid\": 10,\n    \"startTime\": 20,\n    \"min\": 0,\n    \"max\": 67108864,"
              "\n    \"flags\": 6\n  }\n]");
}

// Runs `body` in a forked child that has dropped to uid and gid 65534; its failures come back as text.
std::string as_nobody(const std::function<std::string()>& body) {
    // A failed expectation in a forked child would not be seen by the parent, so the findings
    // travel through a pipe as text. An empty text means that all went well.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string failures;
        // The groups go first and the user last, because a process that has given up root may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            failures = "could not drop privileges";
        else
            failures = body();
        (void)!::write(pipe_fds[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[512];
    // Reads until end of file, which comes only because the parent closed its own write end
    // before. The wait for the child follows the reading, so a long text cannot block the child on
    // a full pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST(LinuxProcessesOtherUserTest, ProcessesOfAnotherUserAreNotOursAndRefuseChanges) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    // setpriv replaces itself with sleep under the same pid, and the constructor waits for that,
    // so the identity below is that of sleep.
    Child other({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"});
    LinuxProcesses processes;
    auto identity = processes.process_identity(other.upid());
    ASSERT_TRUE(identity) << app_error_debug(identity.error());
    EXPECT_FALSE(identity->owned_by_current_user);
    EXPECT_EQ(identity->exe_name, "sleep");

    // Seen from the other side: a user without privilege and a process of root.
    Child root_owned = sleeper();
    const std::uint32_t pid = root_owned.upid();
    const std::uint64_t start = processes.process_identity(pid)->start_time;
    // Runs in a copy of this process, so the captured pid and start time are at hand there. They
    // are read beforehand, with root's view of the process.
    std::string failures = as_nobody([&]() -> std::string {
        std::string out;
        auto check = [&](bool ok, std::string_view what) {
            if (!ok)
                out += fmt::format("{}; ", what);
        };
        LinuxProcesses mine;
        auto seen = mine.process_identity(pid);
        check(seen && !seen->owned_by_current_user, "owned");
        // The exe link of another user's process cannot be read without privilege, so the path is
        // empty and the name comes from the command name instead.
        check(seen && !seen->exe_path && seen->exe_name == "sleep", "exe of another user is unreadable");
        check(error_of(mine.set_priority_class(pid, start, PriorityClass::Idle)) == kDenied, "priority");
        check(error_of(mine.terminate_process(pid, start)) == kDenied, "terminate");
        check(error_of(mine.set_commit_limit(pid, start, 64 * kMiB)) == kDenied, "commit limit");
        check(error_of(mine.limit_working_set(pid, start, 64 * kMiB)) == kDenied, "working set");
        // Reading a priority is allowed across users; only changes are refused.
        check(mine.priority_class(pid) == PriorityClass::Normal, "priority read");

        // Its own process may be lowered but not raised.
        pid_t own = -1;
        char sleep_arg[] = "sleep", thirty[] = "30";
        char* argv[] = {sleep_arg, thirty, nullptr};
        if (::posix_spawnp(&own, "sleep", nullptr, nullptr, argv, environ) != 0)
            return out + "spawn";
        // The start time is fixed when the process is created and does not change at exec, so
        // there is no need to wait until sleep runs.
        auto own_start = mine.process_identity(static_cast<std::uint32_t>(own))->start_time;
        check(mine.set_priority_class(own, own_start, PriorityClass::BelowNormal).has_value(),
              "lowering own");
        // Goes from nice 10 to -10. The process is its own, so the refusal is about missing
        // administrator rights and not about access.
        check(error_of(mine.set_priority_class(own, own_start, PriorityClass::High)) ==
                  debug(AppError::requires_admin(
                      "raising the priority of a process needs administrator rights")),
              "raising own");
        ::kill(own, SIGKILL);
        ::waitpid(own, nullptr, 0);
        return out;
    });
    EXPECT_EQ(failures, "");
    // Checked again from the parent: besides the right error texts, the refused calls must have
    // left the process alive with its priority and address limit unchanged.
    EXPECT_EQ(::kill(root_owned.pid(), 0), 0);
    EXPECT_EQ(ps_nice(root_owned.pid()), 0);
    EXPECT_EQ(address_limits(root_owned.pid()), "unlimited unlimited");
}

}  // namespace
}  // namespace veltra::platform
