/*
 * Changes the priority of real sleeping children through set_process_priority and checks the
 * returned value, the recovery journal and the nice value that ps reports. The tests pin an order:
 * check the target, write the entry, make the change, read it back, then mark the entry Applied or
 * try to put the old class back. LinuxProcesses does the real work, and ScriptedProcesses wraps it
 * where a test must record the sets or make a step fail. The last test covers
 * read_process_details.
 */
#include "processes/priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/linux/linux_processes.h"
#include "processes/process_fixtures.h"
#include "processes/process_undo.h"
#include "recovery/revert.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::processes {
namespace {

using fixtures::Child;
using fixtures::debug;
using fixtures::error_of;
using fixtures::ps_nice;
using fixtures::ScriptedProcesses;
using recovery::JournalStatus;
using recovery::ProcessPriorityChange;
using recovery::RecoveryJournal;
using sys::PriorityClass;

std::string gone(std::uint32_t pid) {
    return fmt::format("process {} is no longer running", pid);
}

// Members are destroyed in reverse order, so the child is killed and reaped before the access
// object, the journal and the directory go.
class PriorityTest : public ::testing::Test {
  protected:
    // The start time tells two runs of one pid apart. ASSERT cannot be used in a function that
    // returns a value, so a failed read is noted by EXPECT and gives 0.
    std::uint64_t start_of(const Child& c) const {
        auto identity = real.process_identity(c.upid());
        EXPECT_TRUE(identity) << app_error_debug(identity.error());
        return identity ? identity->start_time : 0;
    }

    test::TempDir dir;
    std::shared_ptr<RecoveryJournal> journal =
        std::make_shared<RecoveryJournal>(dir / "recovery-journal.json");
    platform::LinuxProcesses real;
    Child child;
};

TEST_F(PriorityTest, AJournalledChangeIsMadeOnTheCheckedRunAndRevertsExactly) {
    const std::uint64_t start = start_of(child);
    // The last two arguments come back in the entry as group_id and temporary. The child starts at
    // nice 0, which reads as Normal; BelowNormal is nice 10.
    auto id = set_process_priority(real, *journal, child.upid(), PriorityClass::BelowNormal, "rule:r1", true);
    ASSERT_TRUE(id) << app_error_debug(id.error());
    EXPECT_EQ(ps_nice(child.pid()), 10);

    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_EQ(entry.id, *id);
    EXPECT_EQ(entry.status, JournalStatus::Applied);
    EXPECT_EQ(entry.message, std::nullopt);
    EXPECT_EQ(entry.description, "Set sleep priority to Below normal");
    EXPECT_EQ(entry.group_id, "rule:r1");
    EXPECT_TRUE(entry.temporary);
    // The entry holds both classes and the start time: undo restores the old class, compares the
    // new one with what the process has now, and uses the start time to know the run.
    EXPECT_EQ(entry.change,
              recovery::Change(ProcessPriorityChange{child.upid(), start, "sleep", PriorityClass::Normal,
                                                     PriorityClass::BelowNormal}));
    // On disk before the answer.
    EXPECT_EQ(RecoveryJournal::load(journal->path())->entries(), entries);

    // Going from nice 10 to 0 raises the priority, which an ordinary user may not do. The checks
    // above have already run.
    if (!fixtures::is_root())
        GTEST_SKIP() << "putting the nice value back down needs root";
    test::FakeSystem system;
    recovery::UndoHandlers handlers;
    register_process_undo(handlers, real);
    auto outcome = recovery::revert_entry({*journal, system, handlers}, *id);
    ASSERT_TRUE(outcome) << app_error_debug(outcome.error());
    EXPECT_EQ(*outcome, (recovery::RevertOutcome{*id, "Set sleep priority to Below normal",
                                                 JournalStatus::Reverted, "Restored Normal priority"}));
    EXPECT_EQ(ps_nice(child.pid()), 0);
}

TEST_F(PriorityTest, RefusalsChangeNothingAndWriteNoEntry) {
    Child ended;
    // Taken before stop(), which resets the stored pid to -1.
    const std::uint32_t ended_pid = ended.upid();
    ended.stop();
    const auto own = static_cast<std::uint32_t>(::getpid());
    // Names are read from the running system, because pid 1 and the test binary are not called the
    // same everywhere.
    const auto own_name = real.process_identity(own)->exe_name;
    const auto init_name = real.process_identity(1)->exe_name;
    // One row per ground for refusal: a class that is never set, a class already held, a critical
    // process, the program itself, pid 0 and an ended pid.
    const std::tuple<std::uint32_t, PriorityClass, std::string> cases[] = {
        {child.upid(), PriorityClass::Realtime,
         debug(AppError::forbidden(
             "Realtime priority can make Windows unresponsive and is never set by Veltra"))},
        {child.upid(), PriorityClass::Normal,
         debug(AppError::conflict("sleep already runs at Normal priority"))},
        {1, PriorityClass::Idle,
         debug(AppError::forbidden(init_name + " is protected: Marked as critical by Windows"))},
        {own, PriorityClass::Idle, debug(AppError::forbidden(own_name + " is protected: Veltra itself"))},
        {0, PriorityClass::Idle, debug(AppError::forbidden("Windows kernel process"))},
        {ended_pid, PriorityClass::Idle, debug(AppError::not_found(gone(ended_pid)))},
    };
    ScriptedProcesses watched(real);
    for (const auto& [pid, target, expected] : cases)
        EXPECT_EQ(error_of(set_process_priority(watched, *journal, pid, target, std::nullopt, false)),
                  expected)
            << pid;
    // An unchanged nice value alone would not show that no set was tried; the empty list does. The
    // missing file shows that a refusal writes nothing.
    EXPECT_TRUE(watched.sets.empty());
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(journal->path()));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(real.priority_class(own), PriorityClass::Normal);
}

TEST_F(PriorityTest, AJournalThatCannotBeWrittenStopsTheChange) {
    // A plain file in the place of the folder makes the write fail for root too, which missing
    // permissions would not.
    test::write_text(dir / "not-a-folder", "");
    RecoveryJournal unwritable(dir / "not-a-folder" / "recovery-journal.json");
    ScriptedProcesses watched(real);
    auto id =
        set_process_priority(watched, unwritable, child.upid(), PriorityClass::Idle, std::nullopt, false);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(id.error().detail().starts_with(
        "Could not write the recovery journal, no change was made: File error: "))
        << id.error().detail();
    // The entry is written first, so a failed write ends the call before any set, and the entry is
    // not kept in memory.
    EXPECT_TRUE(watched.sets.empty());
    EXPECT_TRUE(unwritable.entries().empty());
    EXPECT_EQ(ps_nice(child.pid()), 0);
}

// Every act after the check names the run the check saw. Here the check sees another run of
// the pid (as when the pid was reused since), so the process that now holds it is not touched.
TEST_F(PriorityTest, TheStartTimeOfTheCheckIsTheOneActedOn) {
    const std::uint64_t start = start_of(child);
    ScriptedProcesses stale(real);
    // Only the identity is falsified. The sets still reach the real object with the false start
    // time and fail there, because the running child has another one.
    stale.on_identity = [&](std::uint32_t pid) -> Result<sys::ProcessIdentity> {
        auto identity = TRY(real.process_identity(pid));
        identity.start_time = start - 100'000;
        return identity;
    };
    const std::uint32_t pid = child.upid();
    EXPECT_EQ(error_of(set_process_priority(stale, *journal, pid, PriorityClass::Idle, std::nullopt, false)),
              debug(AppError::not_found(gone(pid))));
    // Two calls: the change to idle, then the attempt to put normal back. With a true start of
    // 900'000 both carry 800'000, the value the check was given.
    EXPECT_EQ(stale.sets, (std::vector<std::string>{fmt::format("{} {} idle", pid, start - 100'000),
                                                    fmt::format("{} {} normal", pid, start - 100'000)}));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    const auto entry = journal->entries().at(0);
    // The attempt to put the class back finds no such run either. That counts as RolledBack and
    // not Failed, as the change never took hold.
    EXPECT_EQ(entry.status, JournalStatus::RolledBack);
    EXPECT_EQ(entry.message, "Not found: " + gone(pid));
}

// A change that fails puts the previous class back and says why; when that cannot be done
// either, the entry is failed, never rolledBack.
TEST_F(PriorityTest, FailedChangesAreRolledBackOrFailed) {
    if (!fixtures::is_root())
        GTEST_SKIP() << "putting a nice value back down needs root";
    struct Case {
        const char* what;
        std::function<void(ScriptedProcesses&, Child&)> script;
        std::string error;
        JournalStatus status;
        std::string message;
        int nice_after;  // -1: the process is gone
    };
    const AppError boom = AppError::os("boom");
    const Case cases[] = {
        {"the read-back differs",
         [](ScriptedProcesses& p, Child&) {
             // The real set to Idle works, but the read-back claims Normal, so the change counts
             // as failed and is undone: nice goes from 0 to 19 and back to 0.
             p.on_priority = [&p](std::uint32_t pid) -> Result<PriorityClass> {
                 // The read before the change is true; the one after it is stale.
                 if (p.sets.empty())
                     return p.real.priority_class(pid);
                 return PriorityClass::Normal;
             };
         },
         debug(AppError::os("priority is Normal after the change")), JournalStatus::RolledBack,
         "Windows reported an error: priority is Normal after the change", 0},
        {"the set fails",
         [&](ScriptedProcesses& p, Child&) {
             p.on_set_priority = [&p, boom](std::uint32_t pid, std::uint64_t start,
                                            PriorityClass value) -> Result<> {
                 // A call is added to sets before the hook runs, so size 1 means the change itself
                 // and size 2 the rollback, which is let through.
                 if (p.sets.size() == 1)
                     return fail(boom);
                 return p.real.set_priority_class(pid, start, value);
             };
         },
         debug(boom), JournalStatus::RolledBack, "Windows reported an error: boom", 0},
        {"the set half works and the previous class cannot be put back",
         [&](ScriptedProcesses& p, Child&) {
             p.on_set_priority = [&p, boom](std::uint32_t pid, std::uint64_t start,
                                            PriorityClass value) -> Result<> {
                 // The change takes effect and still reports an error, then the rollback is
                 // refused. The child stays at nice 19; the caller gets the first error, the entry
                 // message has both.
                 if (p.sets.size() == 1) {
                     (void)p.real.set_priority_class(pid, start, value);
                     return fail(boom);
                 }
                 return fail(AppError::forbidden("no"));
             };
         },
         debug(boom), JournalStatus::Failed,
         "Windows reported an error: boom; Normal priority could not be set again: Not allowed: no", 19},
        {"the process exits between the record and the change",
         [](ScriptedProcesses& p, Child& c) {
             p.on_set_priority = [&p, &c](std::uint32_t pid, std::uint64_t start, PriorityClass value) {
                 // Ends the child after the entry is written and before the real set. On the
                 // rollback the hook runs again, and stop() then has nothing to do.
                 c.stop();
                 return p.real.set_priority_class(pid, start, value);
             };
         },
         debug(AppError::not_found("process {pid} is no longer running")), JournalStatus::RolledBack,
         "Not found: process {pid} is no longer running", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own child and journal: a case may leave the child ended or at nice
        // 19, and exactly one entry is expected.
        Child target;
        const std::uint32_t pid = target.upid();
        RecoveryJournal own_journal(dir / fmt::format("journal-{}.json", pid));
        ScriptedProcesses scripted(real);
        c.script(scripted, target);
        auto with_pid = [&](const std::string& text) {
            // The table text is used as a format string at run time, so it must hold no braces
            // other than {pid}.
            return fmt::format(fmt::runtime(text), fmt::arg("pid", pid));
        };
        EXPECT_EQ(error_of(set_process_priority(scripted, own_journal, pid, PriorityClass::Idle, std::nullopt,
                                                false)),
                  with_pid(c.error));
        const auto entries = own_journal.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].status, c.status);
        EXPECT_EQ(entries[0].message, with_pid(c.message));
        if (c.nice_after != -1) {
            EXPECT_EQ(ps_nice(target.pid()), c.nice_after);
        }
    }
}

TEST_F(PriorityTest, DetailsLeaveOutWhatCannotBeRead) {
    auto mine = read_process_details(real, child.upid());
    EXPECT_EQ(mine.identity, real.process_identity(child.upid()));
    EXPECT_EQ(mine.protected_reason, std::nullopt);
    EXPECT_EQ(mine.priority, PriorityClass::Normal);
    EXPECT_TRUE(mine.memory);

    auto init = read_process_details(real, 1);
    EXPECT_TRUE(init.identity);
    EXPECT_EQ(init.protected_reason, "Marked as critical by Windows");

    Child ended;
    const std::uint32_t pid = ended.upid();
    ended.stop();
    // For an ended pid the reason is still filled, with the text for a process that gives no
    // access, while identity, priority and memory are empty.
    EXPECT_EQ(read_process_details(real, pid),
              (ProcessDetails{std::nullopt, "Access denied - owned by the system or another user",
                              std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace veltra::processes
