// WindowsProcesses on real processes: this test program and suspended copies of it.

#include "platform/windows/windows_processes.h"

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {
namespace {

using sys::PriorityClass;

std::wstring own_path() {
    // 32768 characters hold the longest path Windows supports. The call returns the length without
    // the terminator, so the resize cuts the string to the path itself; a failure returns 0 and
    // leaves it empty.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// A copy of this program, started suspended (it runs no test) and ended with the fixture.
class Child {
  public:
    Child() {
        // The path is quoted because it may contain spaces. The string is not const because
        // CreateProcessW may write into the command line it is given. If the copy were ever
        // resumed, it would only list the tests and exit.
        std::wstring command = L"\"" + own_path() + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                              CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
            // The ASSERT macros return from the function they are in and do not compile in a
            // constructor, hence a recorded failure and a plain return. The pid and start time
            // then stay 0 and the handle empty.
            ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
            return;
        }
        // From here the Handle owns the process. The thread handle can be closed because nothing
        // resumes the thread, and closing it does not end the process.
        m_process = Handle(info.hProcess);
        ::CloseHandle(info.hThread);
        m_pid = info.dwProcessId;
        FILETIME created{}, exited{}, kernel{}, user{};
        ::GetProcessTimes(m_process.get(), &created, &exited, &kernel, &user);
        // Joins the two halves of the FILETIME into one count of 100 ns ticks since 1601. With the
        // pid it names one run of a process, which is how the methods under test are addressed.
        m_start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    }
    ~Child() { end(); }

    std::uint32_t pid() const { return m_pid; }
    std::uint64_t start_time() const { return m_start; }
    HANDLE handle() const { return m_process.get(); }
    // TerminateProcess only starts the ending, so the wait is what makes the process really
    // finished on return. The destructor calls this again after a test has already ended the
    // child; the second terminate has no effect and the wait returns at once.
    void end() {
        if (m_process) {
            ::TerminateProcess(m_process.get(), 0);
            ::WaitForSingleObject(m_process.get(), 10000);
        }
    }
    // Ends the process and lets go of it, so that its pid names nothing.
    void end_and_forget() {
        end();
        // Windows keeps a pid in use while a handle to the process is open, so without this the
        // ended process could still be opened by its pid.
        m_process.reset();
    }

  private:
    Handle m_process;
    std::uint32_t m_pid = 0;
    std::uint64_t m_start = 0;
};

TEST(WindowsProcessesTest, IdentifiesThisProcess) {
    const WindowsProcesses processes;
    const std::uint32_t pid = processes.current_process_id();
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    auto identity = processes.process_identity(pid);
    ASSERT_TRUE(identity) << app_error_debug(identity.error());
    EXPECT_EQ(identity->pid, pid);
    // The name is that of the test executable, so renaming the build target means changing it here
    // and in the path check below.
    EXPECT_EQ(identity->exe_name, "veltra_tests.exe");
    ASSERT_TRUE(identity->exe_path);
    EXPECT_TRUE(identity->exe_path->ends_with("\\veltra_tests.exe")) << *identity->exe_path;
    // The number is 1970 counted from 1601: 11,644,473,600 seconds times 10,000,000 ticks. A start
    // time in another unit or from another epoch would fall below it.
    EXPECT_GT(identity->start_time, 116444736000000000ull) << "a creation time after 1970";
    EXPECT_TRUE(identity->owned_by_current_user);
    EXPECT_FALSE(identity->is_critical);
    EXPECT_TRUE(identity->session_id);
    // The same run reads the same way again.
    EXPECT_EQ(processes.process_identity(pid), identity);
}

// The options replace the SID that owners are compared with. Three bytes are too short for a real
// SID, so the comparison has to fail for this process too.
TEST(WindowsProcessesTest, OwnershipComparesTheTokenUser) {
    // Another user's process: here, a current user whose SID is not ours.
    const WindowsProcesses processes(
        WindowsProcessesOptions{.current_user_sid = std::vector<std::uint8_t>{1, 2, 3}});
    auto identity = processes.process_identity(::GetCurrentProcessId());
    ASSERT_TRUE(identity) << app_error_debug(identity.error());
    EXPECT_FALSE(identity->owned_by_current_user);
    const auto own = process_owner_sid(::GetCurrentProcess());
    ASSERT_TRUE(own);
    // One byte of revision, one for the number of sub-authorities and six of authority make 8.
    EXPECT_GE(own->size(), 8u) << "a SID has at least its header and authority";
}

TEST(WindowsProcessesTest, SystemAndEndedProcessesAreRefused) {
    const WindowsProcesses processes;
    // Pid 0 is the idle process and pid 4 the System process.
    for (std::uint32_t pid : {0u, 4u}) {
        EXPECT_EQ(processes.process_identity(pid), Result<sys::ProcessIdentity>(fail(sys::system_process())));
        // The start time 0 matches no run, yet the answer is system_process and not process_gone,
        // so the pid is judged before the start time.
        EXPECT_EQ(processes.set_priority_class(pid, 0, PriorityClass::Idle),
                  Result<>(fail(sys::system_process())));
    }
    Child child;
    const std::uint32_t pid = child.pid();
    child.end_and_forget();
    auto gone = processes.process_identity(pid);
    EXPECT_EQ(gone, Result<sys::ProcessIdentity>(fail(sys::process_gone(pid))))
        << (gone ? json::dump_compact(json::to_json(*gone)) : app_error_debug(gone.error()));
    // The child object still knows its start time after letting go of the process, so this names
    // the exact run that ended.
    EXPECT_EQ(processes.terminate_process(pid, child.start_time()), Result<>(fail(sys::process_gone(pid))));
}

TEST(WindowsProcessesTest, PriorityOfAChildIsSetAndReadBack) {
    const WindowsProcesses processes;
    Child child;
    // Normal comes last on purpose: the final check of this test expects the child to be left in
    // that class.
    for (PriorityClass value : {PriorityClass::High, PriorityClass::Idle, PriorityClass::BelowNormal,
                                PriorityClass::AboveNormal, PriorityClass::Normal}) {
        SCOPED_TRACE(static_cast<int>(value));
        ASSERT_TRUE(processes.set_priority_class(child.pid(), child.start_time(), value));
        EXPECT_EQ(processes.priority_class(child.pid()), Result<PriorityClass>(value));
        // Asks Windows directly through the fixture's own handle, so a setter and getter that
        // merely agreed with each other would not pass.
        EXPECT_EQ(::GetPriorityClass(child.handle()), windows_priority_class(value));
    }
    // The pid and start time are right here, so it is the class alone that is refused.
    EXPECT_EQ(processes.set_priority_class(child.pid(), child.start_time(), PriorityClass::Realtime),
              Result<>(fail(sys::realtime_refused())));
    // Another start time is another run of the pid: nothing is changed.
    EXPECT_EQ(processes.set_priority_class(child.pid(), child.start_time() + 1, PriorityClass::High),
              Result<>(fail(sys::process_gone(child.pid()))));
    // Neither the refused Realtime nor the call with the wrong start time changed the class left
    // by the loop.
    EXPECT_EQ(::GetPriorityClass(child.handle()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

// Only an exact single value maps to its class. HIGH | IDLE is 0x80 | 0x40 = 0xC0, which equals
// none of them and falls back to Normal, as does the unknown 0x1.
TEST(WindowsProcessesTest, PriorityValuesMapByTheirSingleBit) {
    const struct {
        DWORD value;
        PriorityClass cls;
    } cases[] = {
        {IDLE_PRIORITY_CLASS, PriorityClass::Idle},
        {BELOW_NORMAL_PRIORITY_CLASS, PriorityClass::BelowNormal},
        {NORMAL_PRIORITY_CLASS, PriorityClass::Normal},
        {ABOVE_NORMAL_PRIORITY_CLASS, PriorityClass::AboveNormal},
        {HIGH_PRIORITY_CLASS, PriorityClass::High},
        {REALTIME_PRIORITY_CLASS, PriorityClass::Realtime},
        {HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS, PriorityClass::Normal},
        {0x1, PriorityClass::Normal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(priority_class_from_windows(c.value), c.cls) << std::hex << c.value;
}

TEST(WindowsProcessesTest, TerminationEndsTheRunItWasGiven) {
    const WindowsProcesses processes;
    Child child;
    // A start time off by one tick must not end the child. The matching call after it shows the
    // child was still there to be ended.
    EXPECT_EQ(processes.terminate_process(child.pid(), child.start_time() + 1),
              Result<>(fail(sys::process_gone(child.pid()))));
    ASSERT_TRUE(processes.terminate_process(child.pid(), child.start_time()));
    EXPECT_EQ(::WaitForSingleObject(child.handle(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(child.handle(), &code);
    // The fixture ends its children with code 0, so a 1 shows that terminate_process did it.
    EXPECT_EQ(code, 1u);
}

TEST(WindowsProcessesTest, CommitLimitsPlaceTheProcessInOneJobPerRun) {
    const WindowsProcesses processes;
    Child child;
    // 256 MiB, or 268,435,456 bytes.
    constexpr std::uint64_t kLimit = 256ull << 20;
    ASSERT_TRUE(processes.set_commit_limit(child.pid(), child.start_time(), kLimit));
    BOOL in_job = FALSE;
    // A null job asks whether the process is in any job at all; the held count below ties it to
    // the job made here.
    ASSERT_TRUE(::IsProcessInJob(child.handle(), nullptr, &in_job));
    EXPECT_TRUE(in_job);
    EXPECT_EQ(processes.held_job_count(), 1u);
    // The same run again only changes the limit.
    ASSERT_TRUE(processes.set_commit_limit(child.pid(), child.start_time(), kLimit * 2));
    EXPECT_EQ(processes.held_job_count(), 1u);
    // Another start time names another run, which is gone.
    EXPECT_EQ(processes.set_commit_limit(child.pid(), child.start_time() + 1, kLimit),
              Result<>(fail(sys::process_gone(child.pid()))));
    EXPECT_EQ(processes.held_job_count(), 1u);

    // Removing reports whether a limit was there. A wrong start time gives false and leaves the
    // job alone, the right one gives true, and a repeat gives false again without being an error.
    EXPECT_EQ(processes.remove_commit_limit(child.pid(), child.start_time() + 1), Result<bool>(false));
    EXPECT_EQ(processes.remove_commit_limit(child.pid(), child.start_time()), Result<bool>(true));
    EXPECT_EQ(processes.remove_commit_limit(child.pid(), child.start_time()), Result<bool>(false));
    EXPECT_EQ(processes.remove_all_commit_limits(), 0u);

    Child second;
    ASSERT_TRUE(processes.set_commit_limit(second.pid(), second.start_time(), kLimit));
    // The first child gets a limit again after its removal, so a removed run is not remembered as
    // finished. Both children then count towards the 2 below.
    ASSERT_TRUE(processes.set_commit_limit(child.pid(), child.start_time(), kLimit));
    EXPECT_EQ(processes.remove_all_commit_limits(), 2u);
    EXPECT_EQ(processes.held_job_count(), 0u);
}

TEST(WindowsProcessesTest, CommitLimitIsEnforced) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine keeps job limits without enforcing them";
    const WindowsProcesses processes;
    // The test limits its own process to what it has committed now plus 64 MiB. That leaves room
    // for small allocations on the way, while the 256 MiB block below goes well past it.
    ASSERT_TRUE(processes.set_commit_limit(
        processes.current_process_id(),
        processes.process_identity(processes.current_process_id())->start_time,
        processes.process_memory(processes.current_process_id())->private_bytes + (64ull << 20)));
    // The job limit counts committed memory, so MEM_COMMIT matters: merely reserving the address
    // range would not touch it.
    void* block = ::VirtualAlloc(nullptr, 256ull << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    EXPECT_EQ(block, nullptr) << "a commit past the limit";
    if (block)
        ::VirtualFree(block, 0, MEM_RELEASE);
    // The limit applies to this very process, so it has to be lifted before the tests that follow
    // need memory.
    EXPECT_EQ(processes.remove_all_commit_limits(), 1u);
}

TEST(WindowsProcessesTest, MemoryCountersOfThisProcess) {
    const WindowsProcesses processes;
    auto memory = processes.process_memory(processes.current_process_id());
    ASSERT_TRUE(memory) << app_error_debug(memory.error());
    EXPECT_GT(memory->working_set, 0u);
    EXPECT_GE(memory->peak_working_set, memory->working_set);
    if (!running_under_wine()) {
        EXPECT_GT(memory->private_bytes, 0u) << "Wine does not count private bytes";
    }
}

TEST(WindowsProcessesTest, WorkingSetLimitIsSetAndRestored) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine neither limits nor trims working sets";
    const WindowsProcesses processes;
    Child child;
    // Limiting returns the former settings, which are what restore_working_set needs; a caller
    // that drops them cannot go back.
    auto before = processes.limit_working_set(child.pid(), child.start_time(), 200ull << 20);
    ASSERT_TRUE(before) << app_error_debug(before.error());
    auto limited = processes.process_memory(child.pid());
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->ws_max, 200ull << 20);
    EXPECT_TRUE(limited->ws_hard_max_enabled);
    // The minimum has to stay at or below half of the maximum: 100 MiB for a limit of 200 MiB.
    EXPECT_LE(limited->ws_min, 100ull << 20);
    ASSERT_TRUE(processes.restore_working_set(child.pid(), child.start_time(), *before));
    auto restored = processes.process_memory(child.pid());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->ws_max, before->max);
    // Restoring the sizes alone would not be enough: the hard maximum that the limit turned on has
    // to be off again as well.
    EXPECT_FALSE(restored->ws_hard_max_enabled);
}

}  // namespace
}  // namespace veltra::platform::windows
