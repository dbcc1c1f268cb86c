/*
 * Checks which processes are refused changes and with what reason. The table tests pass plain
 * names and identities to classify_process_name and protection_reason, and the later tests run
 * check_process_protection over a fake /proc and over live processes. A process can match several
 * rules at once and the first match is the one reported, so many rows are built to pin the order
 * of the rules. The later tests compare error texts, built by protected_text from the process name
 * and the expected reason, and a permitted process shows up as "succeeded".
 */
#include "processes/protection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "platform/linux/linux_processes.h"
#include "processes/process_fixtures.h"
#include "support/temp_dir.h"

namespace veltra::processes {
namespace {

using fixtures::Child;
using fixtures::debug;
using fixtures::error_of;
using sys::ProcessIdentity;

std::string protected_text(std::string_view name, std::string_view reason) {
    return debug(AppError::forbidden(fmt::format("{} is protected: {}", name, reason)));
}

TEST(ProtectionTest, NamesAreTrimmedLowerCasedAndMatchedExactly) {
    // "  MsMpEng.EXE\t" loses its leading spaces and trailing tab and is lower-cased before the
    // lookup. "explorer" and "svchost.exe.bak" get no reason, so neither a missing extension nor a
    // longer name counts as a match.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"  MsMpEng.EXE\t", kReasonSecurity}, {"Explorer.exe", kReasonCritical},
        {"explorer", std::nullopt},           {"memory compression", kReasonCritical},
        {"BattlEye.exe", kReasonAntiCheat},   {"gamemon.des", kReasonAntiCheat},
        {"VELTRA.EXE", kReasonItself},        {"game.exe", std::nullopt},
        {"svchost.exe.bak", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& [name, reason] : cases)
        EXPECT_EQ(classify_process_name(name), reason) << name;
}

TEST(ProtectionTest, ReasonsInTheirOrder) {
    const OwnProcess own{.pid = 500, .session_leader = 300};
    // With no known leader, pid 300 is an ordinary process, although the same pid is refused under
    // `own`.
    const OwnProcess windows_own{.pid = 500, .session_leader = std::nullopt};
    // The second and fourth members are the same in every row, so the outcome depends on pid,
    // name, session, ownership and the critical mark.
    auto process = [](std::uint32_t pid, std::string name, std::optional<std::uint32_t> session, bool owned,
                      bool critical) {
        return ProcessIdentity{pid, std::nullopt, std::move(name), 1, session, owned, critical};
    };
    struct Case {
        const char* what;
        ProcessIdentity identity;
        OwnProcess own;
        std::optional<std::string_view> reason;
    };
    // Rows that satisfy two rules fix which one wins. lsass.exe belongs to another user and is
    // marked critical, yet the answer is the name's reason. A foreign process in session 0 answers
    // with its owner, so ownership is tested before the services session. An unknown session is
    // not treated as session 0.
    const Case cases[] = {
        {"kernel pid 4 before anything else", process(4, "game.exe", 1, true, false), own, kReasonKernel},
        {"own pid before its name", process(500, "svchost.exe", 1, true, false), own, kReasonItself},
        {"leader of our session", process(300, "bash", 300, true, false), own, kReasonOwnSession},
        {"no leader is known on Windows", process(300, "game.exe", 1, true, false), windows_own,
         std::nullopt},
        {"name before the critical mark", process(9, "lsass.exe", 1, false, true), own, kReasonCritical},
        {"marked critical", process(1, "systemd", 1, true, true), own, kReasonMarkedCritical},
        {"ours in session 0", process(9, "game.exe", 0, true, false), own, kReasonServicesSession},
        {"ours in session 1", process(9, "game.exe", 1, true, false), own, std::nullopt},
        {"ours without a known session", process(9, "game.exe", std::nullopt, true, false), own,
         std::nullopt},
        {"another user's", process(9, "game.exe", 1, false, false), own, kReasonOtherOwner},
        {"another user's in session 0", process(9, "game.exe", 0, false, false), own, kReasonOtherOwner},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protection_reason(c.identity, c.own), c.reason) << c.what;
}

// A /proc with a boot time and the processes each case needs.
class FakeProc {
  public:
    // Process stat files give start times in clock ticks since boot, so btime is needed to turn
    // them into points in time.
    FakeProc() { test::write_text(m_dir / "stat", "cpu  1 2 3 4\nbtime 1700000000\n"); }

    void add(std::uint32_t pid, std::string_view comm, std::uint32_t session, unsigned long flags,
             std::uint32_t uid) {
        const auto dir = m_dir / std::to_string(pid);
        std::filesystem::create_directories(dir);
        // The session is field 6 of the stat line and the flags are field 9, so the zeros around
        // them hold those positions. The final 500 is field 22, the start time.
        test::write_text(dir / "stat", fmt::format("{} ({}) S 2 0 {} 0 -1 {} 0 0 0 0 0 0 0 0 20 0 1 0 500\n",
                                                   pid, comm, session, flags));
        // The Uid line has real, effective, saved and filesystem columns. Giving them one value
        // keeps the ownership result independent of which column is read.
        test::write_text(dir / "status",
                         fmt::format("Name:\t{}\nUid:\t{}\t{}\t{}\t{}\n", comm, uid, uid, uid, uid));
    }

    // The uid is passed in so that ownership does not depend on who runs the tests. The returned
    // object reads below m_dir, so this FakeProc has to outlive it.
    platform::LinuxProcesses processes(uid_t current_uid) const {
        return platform::LinuxProcesses(
            {.proc_root = m_dir.path(), .working_sets = {}, .current_uid = current_uid});
    }

  private:
    test::TempDir m_dir;
};

// What procfs says about kernel threads, sessions and owners decides the refusal.
TEST(ProtectionTest, LinuxFactsThroughAFakeProc) {
    constexpr unsigned long kKernelThread = 0x00208040;
    constexpr unsigned long kUserProcess = 0x00400100;
    // The check recognises its own process by the real pid, so the fake tree needs an entry under
    // that pid. The leader is invented: own is at least 1, so leader is at least 100001, clear of
    // own and of 7001 to 7006.
    const auto own = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t leader = own + 100'000;
    FakeProc proc;
    // This stat line names `leader` as the session, and that is where the check learns whom to
    // protect as session leader.
    proc.add(own, "veltra", leader, kUserProcess, 1000);
    proc.add(leader, "bash", leader, kUserProcess, 1000);
    proc.add(7001, "kworker/0:1", 0, kKernelThread, 1000);
    proc.add(7002, "sleep", 4000, kUserProcess, 1000);
    proc.add(7003, "sleep", 4000, kUserProcess, 1001);
    proc.add(7004, "sleep", 0, kUserProcess, 1000);
    proc.add(7005, "sleep", leader, kUserProcess, 1000);
    const auto processes = proc.processes(1000);

    // 7001 and 7004 share session 0 and uid 1000, so neither of those makes 7001 a kernel process.
    // Pids 0 and 4 have no directory here and are still refused as kernel processes rather than
    // reported as gone like 7006, so the pid test comes before the lookup.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {own, protected_text("veltra", kReasonItself)},
        {leader, protected_text("bash", kReasonOwnSession)},
        {7001, debug(AppError::forbidden("Windows kernel process"))},
        {7002, "succeeded"},
        {7003, protected_text("sleep", kReasonOtherOwner)},
        // A session leader outside our pid namespace reads as 0 and is no services session.
        {7004, "succeeded"},
        // Only the leader: other members of our session may be changed.
        {7005, "succeeded"},
        {7006, debug(AppError::not_found("process 7006 is no longer running"))},
        {0, debug(AppError::forbidden("Windows kernel process"))},
        {4, debug(AppError::forbidden("Windows kernel process"))},
    };
    for (const auto& [pid, expected] : cases)
        EXPECT_EQ(error_of(check_process_protection(processes, pid)), expected) << pid;
}

TEST(ProtectionTest, RealProcesses) {
    const platform::LinuxProcesses processes;
    const auto own = static_cast<std::uint32_t>(::getpid());
    const auto own_name = processes.process_identity(own)->exe_name;
    EXPECT_EQ(error_of(check_process_protection(processes, own)), protected_text(own_name, kReasonItself));

    // What runs as pid 1 differs between systems and containers, so the expected text uses the
    // name just read.
    const auto init = processes.process_identity(1);
    ASSERT_TRUE(init) << app_error_debug(init.error());
    EXPECT_EQ(error_of(check_process_protection(processes, 1)),
              protected_text(init->exe_name, kReasonMarkedCritical));

    const auto leader = static_cast<std::uint32_t>(::getsid(0));
    // If this process leads its session, the reason for its own pid would win. A leader outside
    // the pid namespace reads as 0, which names no process to look up.
    if (leader != own && leader != 0) {
        auto identity = processes.process_identity(leader);
        ASSERT_TRUE(identity) << app_error_debug(identity.error());
        EXPECT_EQ(error_of(check_process_protection(processes, leader)),
                  protected_text(identity->exe_name, kReasonOwnSession));
    }

    Child child;
    auto allowed = check_process_protection(processes, child.upid());
    ASSERT_TRUE(allowed) << app_error_debug(allowed.error());
    EXPECT_EQ(allowed->exe_name, "sleep");
    // The check hands back the identity it judged, equal to a fresh read of the same pid.
    EXPECT_EQ(*allowed, *processes.process_identity(child.upid()));
}

TEST(ProtectionTest, AnotherUsersProcessIsRefused) {
    if (!fixtures::is_root())
        GTEST_SKIP() << "needs root to start a process as another user";
    // setpriv replaces itself with sleep under the same pid, hence the expected name "sleep".
    Child other({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"});
    const platform::LinuxProcesses processes;
    EXPECT_EQ(error_of(check_process_protection(processes, other.upid())),
              protected_text("sleep", kReasonOtherOwner));
}

}  // namespace
}  // namespace veltra::processes
