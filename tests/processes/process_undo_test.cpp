/*
 * Reverts journal entries for priority, working-set and commit-limit changes on a real child and
 * checks the outcome text, the entry status and the process itself. A test brings the child into
 * some state, records an entry with applied(), and reverts it through handlers bound to a
 * ProcessAccess. An entry ends as reverted, or as expired when the recorded run is gone or its
 * limit can no longer be changed; an error leaves it Applied.
 */
#include "processes/process_undo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/linux/linux_processes.h"
#include "processes/priority.h"
#include "processes/process_fixtures.h"
#include "recovery/revert.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::processes {
namespace {

using fixtures::address_limits;
using fixtures::Child;
using fixtures::debug;
using fixtures::error_of;
using fixtures::ps_nice;
using fixtures::ScriptedProcesses;
using recovery::Change;
using recovery::CommitLimitChange;
using recovery::JournalStatus;
using recovery::ProcessPriorityChange;
using recovery::RevertOutcome;
using recovery::WorkingSetLimitChange;
using sys::PriorityClass;

// 64 bits wide, so products such as 512 * kMiB are computed in that width.
constexpr std::uint64_t kMiB = 1024 * 1024;

// All entries of a test share one journal and one child. The child is declared last and so is
// killed before the objects that acted on it are destroyed.
class ProcessUndoTest : public ::testing::Test {
  protected:
    std::uint64_t start_of(const Child& c) const {
        auto identity = real.process_identity(c.upid());
        EXPECT_TRUE(identity) << app_error_debug(identity.error());
        return identity ? identity->start_time : 0;
    }

    // An applied entry, as a recorder leaves it after the change worked.
    std::string applied(Change change, std::string description = "change") {
        // Only the journal is written; the process is not touched. The test makes the matching
        // change itself, or leaves it out to set up a mismatch. The nullopt means the entry has no
        // group.
        auto id =
            journal.record_journal_change(std::move(description), std::move(change), std::nullopt, false);
        EXPECT_TRUE(id) << app_error_debug(id.error());
        EXPECT_TRUE(journal.set_entry_status(*id, JournalStatus::Applied, std::nullopt));
        return *id;
    }

    // Handlers are built for each call, so one test can revert through the real object or through
    // a scripted one.
    Result<RevertOutcome> revert(const std::string& id, const sys::ProcessAccess& access) {
        recovery::UndoHandlers handlers;
        register_process_undo(handlers, access);
        return recovery::revert_entry({journal, system, handlers}, id);
    }
    Result<RevertOutcome> revert(const std::string& id) { return revert(id, real); }

    // (status, message) of a reverted entry, or the error of the revert.
    std::string outcome_of(const std::string& id, const sys::ProcessAccess& access) {
        auto outcome = revert(id, access);
        if (!outcome)
            return app_error_debug(outcome.error());
        return fmt::format("{}: {}", json::enum_name(outcome->status), outcome->message);
    }
    std::string outcome_of(const std::string& id) { return outcome_of(id, real); }

    test::TempDir dir;
    recovery::RecoveryJournal journal{dir / "recovery-journal.json"};
    test::FakeSystem system;
    platform::LinuxProcesses real;
    Child child;
};

TEST_F(ProcessUndoTest, PriorityIsPutBackOnlyWhereItStillHoldsWhatWasSet) {
    // Setting High already needs root, as it goes from nice 0 down to -10.
    if (!fixtures::is_root())
        GTEST_SKIP() << "putting a nice value back down needs root";
    const std::uint64_t start = start_of(child);
    auto id = set_process_priority(real, journal, child.upid(), PriorityClass::High, std::nullopt, false);
    ASSERT_TRUE(id) << app_error_debug(id.error());
    EXPECT_EQ(ps_nice(child.pid()), -10);
    EXPECT_EQ(outcome_of(*id), "reverted: Restored Normal priority");
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(journal.find_entry(*id)->status, JournalStatus::Reverted);
    EXPECT_EQ(journal.find_entry(*id)->message, "Restored Normal priority");

    // Changed by somebody else since: left as it is.
    const auto other = applied(ProcessPriorityChange{child.upid(), start, "sleep", PriorityClass::Normal,
                                                     PriorityClass::AboveNormal});
    // Set without the journal, as another program would do it. The entry says AboveNormal was set
    // but nice 19 reads as Low, so undo leaves the process alone and still closes the entry as
    // reverted.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, child.upid(), 19), 0);
    EXPECT_EQ(outcome_of(other), "reverted: sleep priority was changed by something else (Low); left as is.");
    EXPECT_EQ(ps_nice(child.pid()), 19);
}

TEST_F(ProcessUndoTest, EntriesOfAnEndedOrAnotherRunExpire) {
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    struct Case {
        const char* what;
        Change change;
        std::string expected;
    };
    // Another run of the pid: the start time one tick off.
    const std::uint64_t other_run = start + 100'000;
    // The priority row gives Normal as the class that was set, which the child really has, so only
    // the start time can make it expire. The names in the messages come from the entry: the child
    // is sleep, not game.exe.
    const Case cases[] = {
        {"priority",
         ProcessPriorityChange{pid, other_run, "sleep", PriorityClass::Normal, PriorityClass::Normal},
         "expired: The process has exited."},
        {"working set", WorkingSetLimitChange{pid, other_run, "game.exe", 64 * kMiB, {}},
         "expired: game.exe has exited"},
        {"commit", CommitLimitChange{pid, other_run, "game.exe", 64 * kMiB}, "expired: game.exe has exited"},
    };
    // Gives the child a limit that a wrong removal would lift. 512 * 1024 * 1024 is the 536870912
    // expected below.
    ASSERT_TRUE(real.set_commit_limit(pid, start, 512 * kMiB));
    for (const auto& c : cases)
        EXPECT_EQ(outcome_of(applied(c.change)), c.expected) << c.what;
    // The running process kept everything.
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(address_limits(child.pid()), "536870912 unlimited");

    // These entries name the right run and are recorded while it lives, so it is the end of the
    // child that makes them expire.
    const std::string ids[] = {
        applied(ProcessPriorityChange{pid, start, "sleep", PriorityClass::Normal, PriorityClass::Idle}),
        applied(WorkingSetLimitChange{pid, start, "sleep", 64 * kMiB, {}}),
        applied(CommitLimitChange{pid, start, "sleep", 512 * kMiB}),
    };
    child.stop();
    EXPECT_EQ(outcome_of(ids[0]), "expired: The process has exited.");
    EXPECT_EQ(outcome_of(ids[1]), "expired: sleep has exited");
    EXPECT_EQ(outcome_of(ids[2]), "expired: sleep has exited");
    for (const auto& id : ids)
        EXPECT_EQ(journal.find_entry(id)->status, JournalStatus::Expired);
}

// A restore that does not hold is an error: the entry stays active, and a group revert
// reports it as failed with the error as its message.
TEST_F(ProcessUndoTest, AFailedPriorityRestoreStaysActive) {
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // Nice 10 reads as BelowNormal, the class the entry says was set. With another class undo
    // would leave the process as it is and never reach the scripted failures. Raising a nice value
    // needs no root.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, pid, 10), 0);
    const auto change =
        ProcessPriorityChange{pid, start, "sleep", PriorityClass::Normal, PriorityClass::BelowNormal};

    struct Case {
        const char* what;
        std::function<void(ScriptedProcesses&)> script;
        AppError error;
    };
    const Case cases[] = {
        {"the set fails",
         [](ScriptedProcesses& p) {
             p.on_set_priority = [](std::uint32_t, std::uint64_t, PriorityClass) -> Result<> {
                 return fail(AppError::requires_admin(
                     "raising the priority of a process needs administrator rights"));
             };
         },
         AppError::requires_admin("raising the priority of a process needs administrator rights")},
        {"the class read back is not the original",
         [](ScriptedProcesses& p) {
             // Reports success and does nothing, so the class read back is still BelowNormal
             // instead of Normal.
             p.on_set_priority = [](std::uint32_t, std::uint64_t, PriorityClass) -> Result<> { return {}; };
         },
         AppError::os("priority could not be restored")},
        // Only a process that is gone expires; a read that fails otherwise says nothing about it.
        {"the identity cannot be read",
         [](ScriptedProcesses& p) {
             p.on_identity = [](std::uint32_t pid) -> Result<sys::ProcessIdentity> {
                 return fail(AppError::os(fmt::format("cannot parse /proc/{}/stat", pid)));
             };
         },
         AppError::os(fmt::format("cannot parse /proc/{}/stat", pid))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto id = applied(change, "Set sleep priority to Below normal");
        // Giving the entry a message first shows that a failed revert keeps the old message as
        // well as the status.
        ASSERT_TRUE(journal.set_entry_status(id, JournalStatus::Applied, "earlier message"));
        ScriptedProcesses scripted(real);
        c.script(scripted);
        EXPECT_EQ(error_of(revert(id, scripted)), debug(c.error));
        EXPECT_EQ(journal.find_entry(id)->status, JournalStatus::Applied);
        EXPECT_EQ(journal.find_entry(id)->message, "earlier message");
        // No case moves the child from nice 10, which is why they can share it.
        EXPECT_EQ(ps_nice(child.pid()), 10);
    }

    // In a group revert the failed item carries the error.
    const auto grouped =
        journal.record_journal_change("Set sleep priority to Below normal", change, "rule:x", false);
    ASSERT_TRUE(grouped && journal.set_entry_status(*grouped, JournalStatus::Applied, std::nullopt));
    ScriptedProcesses refusing(real);
    cases[0].script(refusing);
    recovery::UndoHandlers handlers;
    register_process_undo(handlers, refusing);
    // Entries made by applied() have no group, so "rule:x" selects just the one recorded above.
    const auto items = recovery::revert_group({journal, system, handlers}, "rule:x");
    // The item carries the status the entry keeps, Applied, and as its message the error text with
    // the prefix for its kind.
    EXPECT_EQ(items, (std::vector<recovery::GroupRevertItem>{
                         {true,
                          {*grouped, "Set sleep priority to Below normal", JournalStatus::Applied,
                           "Administrator permission is required: raising the priority of a process needs "
                           "administrator rights"}}}));
    EXPECT_EQ(journal.find_entry(*grouped)->status, JournalStatus::Applied);
}

TEST_F(ProcessUndoTest, CommitLimitIsLiftedOrOutlivedTheRunThatSetIt) {
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // Set through the same object that the handlers use, so that object has the limit in its table
    // and can lift it.
    ASSERT_TRUE(real.set_commit_limit(pid, start, 256 * kMiB));
    const auto id = applied(CommitLimitChange{pid, start, "sleep", 256 * kMiB});
    ASSERT_EQ(address_limits(child.pid()), "268435456 unlimited");
    EXPECT_EQ(outcome_of(id), "reverted: Removed committed-memory limit from sleep");
    EXPECT_EQ(address_limits(child.pid()), "unlimited unlimited");

    // A limit that an earlier run of the program set is not in this run's table.
    {
        // A second object plays the earlier run. Its limit stays on the process after the object
        // is destroyed, but the object behind the handlers has no record of it.
        const platform::LinuxProcesses earlier;
        ASSERT_TRUE(earlier.set_commit_limit(pid, start, 128 * kMiB));
    }
    const auto old = applied(CommitLimitChange{pid, start, "sleep", 128 * kMiB});
    EXPECT_EQ(
        outcome_of(old),
        "expired: Veltra was restarted since this limit was set, so Windows no longer lets it change the "
        "limit. The limit on sleep ends when you close sleep.");
    // The entry expires and the limit stays in force: 128 * 1024 * 1024 is 134217728.
    EXPECT_EQ(address_limits(child.pid()), "134217728 unlimited");
}

TEST_F(ProcessUndoTest, WorkingSetLimitIsRemoved) {
    const std::uint64_t start = start_of(child);
    const std::uint32_t pid = child.upid();
    // The call returns the state from before the limit. It goes into the entry below, because undo
    // has to put that state back.
    auto previous = real.limit_working_set(pid, start, 64 * kMiB);
    ASSERT_TRUE(previous) << app_error_debug(previous.error());
    ASSERT_EQ(real.process_memory(pid)->ws_max, 64 * kMiB);
    const auto id = applied(WorkingSetLimitChange{pid, start, "sleep", 64 * kMiB, *previous});
    EXPECT_EQ(outcome_of(id), "reverted: Removed working-set limit from sleep");
    // Without a limit ws_max reads 0, and the flag for a hard maximum must be off again too.
    EXPECT_EQ(real.process_memory(pid)->ws_max, 0u);
    EXPECT_FALSE(real.process_memory(pid)->ws_hard_max_enabled);
}

}  // namespace
}  // namespace veltra::processes
