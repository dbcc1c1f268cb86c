/*
 * Runs recover_at_startup against an in-memory registry, a process table and a set of existing
 * paths, then checks the registry, the journal and the returned report. A test first shapes the
 * system as a crash or restart would leave it and journals the matching change, because recovery
 * decides from the two together. The report then goes to recovery_activity, which turns it into a
 * title and detail or into nothing. Journal status and report lists are checked separately, since
 * an entry can be settled without being listed.
 */
#include "recovery/startup_recovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_system.h"
#include "support/quiet_processes.h"
#include "support/temp_dir.h"

namespace veltra::recovery {
namespace {

using sys::RegDword;
using sys::RegHive;
using sys::RegistrySettingValue;
using sys::RegistryTarget;
using sys::RegValue;
using test::FakeSystem;
using test::TempDir;

constexpr std::string_view kPath = "Software\\Test";

// Processes by pid with their start times; anything else is gone.
class FakeProcesses : public test::QuietProcesses {
  public:
    // Start time by pid. Recovery needs both to recognise a process, because the system can give
    // the same pid to a later one.
    std::map<std::uint32_t, std::uint64_t> running;

    Result<sys::ProcessIdentity> process_identity(std::uint32_t pid) const override {
        auto it = running.find(pid);
        if (it == running.end())
            return fail(sys::process_gone(pid));
        return sys::ProcessIdentity{.pid = pid, .exe_name = "game.exe", .start_time = it->second};
    }
};

// Builds the backup of one value under kPath: what it held before and what the change wrote. A
// previous of nullopt means the value did not exist, so undoing has to delete it, whereas a
// previous of 0 is written back as 0.
BackupItem dword_item(std::string name, std::optional<std::uint32_t> previous, std::uint32_t applied) {
    return BackupItem{
        RegistryTarget{RegHive::CurrentUser, std::string(kPath), std::move(name)},
        RegistrySettingValue{previous ? std::optional<RegValue>(RegDword{*previous}) : std::nullopt},
        RegistrySettingValue{RegValue{RegDword{applied}}}};
}

// One set of fakes and one journal file per test. The order of the members matters: dir is built
// before the journal whose path it supplies, and is destroyed after it.
struct Fixture {
    TempDir dir;
    FakeSystem system;
    FakeProcesses processes;
    RecoveryJournal journal{dir / "recovery-journal.json"};
    // Paths that count as present on disk. It starts empty, so a shortcut is missing unless the
    // test inserts it.
    std::set<std::string> files;

    // The path lambda captures this, so the context must not outlive the fixture. It looks into
    // files at the time of the call, so paths inserted after this still count.
    StartupRecoveryContext context() {
        return StartupRecoveryContext{
            .revert = RevertContext{journal, system},
            .processes = processes,
            .path_exists = [this](std::string_view p) { return files.contains(std::string(p)); },
            .recover_game_session = {}};
    }

    // Journals a change and returns its id. An entry begins as Pending, so that status needs no
    // second step and any other is set afterwards.
    std::string record(std::string description, Change change, JournalStatus status, bool temporary = false) {
        auto id = *journal.record_journal_change(std::move(description), std::move(change), std::nullopt,
                                                 temporary);
        if (status != JournalStatus::Pending) {
            EXPECT_TRUE(journal.set_entry_status(id, status, std::nullopt));
        }
        return id;
    }

    // Gives the entry as the journal holds it at the time of the call, so the tests call it again
    // after recovery instead of keeping an earlier copy.
    JournalEntry entry(const std::string& id) { return *journal.find_entry(id); }
};

TEST(StartupRecoveryTest, AnEmptyJournalGivesAnEmptyReportAndNoActivity) {
    Fixture f;
    // Taken before the run, so ran_at can only be equal or later.
    auto before = utc_now();
    auto report = recover_at_startup(f.context());
    EXPECT_GE(report.ran_at, before);
    EXPECT_TRUE(report.interrupted_changes_rolled_back.empty() && report.temporary_changes_restored.empty() &&
                report.expired.empty() && report.warnings.empty() && !report.gaming_session_recovered);
    EXPECT_FALSE(recovery_activity(report));
    // Nothing is dropped for being empty: the four lists, the flag and the run time still make six
    // keys.
    EXPECT_EQ(json::to_json(report).size(), 6u);
}

TEST(StartupRecoveryTest, AHalfWrittenPendingChangeIsPutBackWhereItWasWritten) {
    Fixture f;
    // The process died after the first of two writes.
    f.system.put(RegHive::CurrentUser, kPath, "A", RegDword{1});
    // B still holds its previous 0 because the second write did not happen. Only A differs from
    // its backup, so the message below counts 1 setting and not 2.
    f.system.put(RegHive::CurrentUser, kPath, "B", RegDword{0});
    auto id = f.record("Two values",
                       SettingsChange{TweakSource{"t.two"}, {dword_item("A", 0, 1), dword_item("B", 0, 1)}},
                       JournalStatus::Pending);

    auto report = recover_at_startup(f.context());
    EXPECT_EQ(f.system.get(RegHive::CurrentUser, kPath, "A"), RegValue{RegDword{0}});
    EXPECT_EQ(f.system.get(RegHive::CurrentUser, kPath, "B"), RegValue{RegDword{0}});
    EXPECT_EQ(f.entry(id).status, JournalStatus::RolledBack);
    EXPECT_EQ(f.entry(id).message, "Recovered after unexpected shutdown. Restored 1 setting(s)");
    EXPECT_EQ(report.interrupted_changes_rolled_back, std::vector<std::string>{"Two values"});
    auto activity = recovery_activity(report);
    ASSERT_TRUE(activity);
    EXPECT_FALSE(activity->partial);
    EXPECT_EQ(activity->title, "Recovered after an unexpected shutdown");
    EXPECT_EQ(activity->detail, "1 interrupted change(s) rolled back, 0 temporary change(s) restored");
    // An entry left Pending would look like an interrupted change again at the next start.
    EXPECT_TRUE(f.journal.list_entries_with_status(JournalStatus::Pending).empty());
}

// A temporary change is undone at startup even though it had been fully applied. It ends as
// Reverted, while an interrupted change ends as RolledBack.
TEST(StartupRecoveryTest, TemporaryChangesAreUndoneAndNamedInTheReport) {
    Fixture f;
    f.system.put(RegHive::CurrentUser, kPath, "Game", RegDword{1});
    auto id =
        f.record("Game mode", SettingsChange{TweakSource{"t.game"}, {dword_item("Game", std::nullopt, 1)}},
                 JournalStatus::Applied, true);
    // This one is Applied too but not temporary, so recovery has to leave it alone.
    auto kept = f.record("Kept", SettingsChange{TweakSource{"t.kept"}, {}}, JournalStatus::Applied, false);

    auto report = recover_at_startup(f.context());
    EXPECT_FALSE(f.system.get(RegHive::CurrentUser, kPath, "Game"))
        << "a value that did not exist is deleted again";
    EXPECT_EQ(f.entry(id).status, JournalStatus::Reverted);
    EXPECT_EQ(f.entry(kept).status, JournalStatus::Applied);
    // The entry carries its outcome after the colon, unlike a rolled back change, which is listed
    // by its description alone.
    EXPECT_EQ(report.temporary_changes_restored,
              std::vector<std::string>{"Game mode: Restored 1 setting(s)"});
}

TEST(StartupRecoveryTest, ProcessBoundEntriesFollowTheirProcess) {
    Fixture f;
    // Pid 20 is not running at all. Pid 10 runs with start time 1000 while its entry below
    // recorded 999, so the number now belongs to another process.
    f.processes.running = {{10, 1000}, {11, 2000}, {12, 3000}};
    auto gone = f.record(
        "Gone", ProcessPriorityChange{20, 5, "old.exe", sys::PriorityClass::Normal, sys::PriorityClass::High},
        JournalStatus::Applied);
    auto reused =
        f.record("Reused pid", WorkingSetLimitChange{10, 999, "x.exe", 1 << 20, {}}, JournalStatus::Applied);
    auto alive = f.record(
        "Alive",
        ProcessPriorityChange{11, 2000, "game.exe", sys::PriorityClass::Normal, sys::PriorityClass::High},
        JournalStatus::Applied);
    // The pid and start time match a running process, yet this entry expires as well, because a
    // restarted Veltra cannot lift the limit.
    auto commit =
        f.record("Commit", CommitLimitChange{12, 3000, "game.exe", 1 << 30}, JournalStatus::Applied);
    auto report = recover_at_startup(f.context());
    EXPECT_EQ(f.entry(gone).status, JournalStatus::Expired);
    EXPECT_EQ(f.entry(gone).message, "The process has exited.");
    EXPECT_EQ(f.entry(reused).status, JournalStatus::Expired);
    EXPECT_EQ(f.entry(alive).status, JournalStatus::Applied);
    EXPECT_EQ(f.entry(commit).status, JournalStatus::Expired);
    EXPECT_EQ(f.entry(commit).message, "Veltra restarted; the limit stays until the application exits.");
    // Commit has the status Expired but is not in this list; it is reported through the warning
    // below.
    EXPECT_EQ(report.expired, (std::vector<std::string>{"Gone", "Reused pid"}));
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{
                  "The committed-memory limit on game.exe stays active until game.exe is closed "
                  "(Windows does not allow a restarted Veltra to remove it)."});
    auto activity = recovery_activity(report);
    ASSERT_TRUE(activity);
    // The warning is what makes this activity exist and marks it partial; expired entries alone
    // would give none.
    EXPECT_TRUE(activity->partial);
}

// A Pending entry does not tell whether the startup item was really disabled, so recovery looks at
// the original place. An item still there means the change was not made.
TEST(StartupRecoveryTest, PendingStartupEntriesAreSettledFromWhatTheSystemShows) {
    Fixture f;
    f.system.put(RegHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Still",
                 sys::RegSz{"x"});
    auto not_made =
        f.record("Still there", StartupDisabledChange{MachineStartupBackup{sys::RegView::Native, "Still"}},
                 JournalStatus::Pending);
    // The Wow64 view has no value of this name, which is taken as a disabling that finished, so
    // the entry moves forward to Applied.
    auto completed =
        f.record("Gone", StartupDisabledChange{MachineStartupBackup{sys::RegView::Wow64, "Gone"}},
                 JournalStatus::Pending);
    f.files.insert("C:\\Startup\\a.lnk");
    auto file_back = f.record(
        "File back", StartupDisabledChange{FileStartupBackup{"C:\\Startup\\a.lnk", "C:\\kept\\x__a.lnk"}},
        JournalStatus::Pending);
    // Neither the shortcut nor its kept copy exists, so there is nothing to restore and the entry
    // fails with a warning.
    auto lost =
        f.record("Lost", StartupDisabledChange{FileStartupBackup{"C:\\Startup\\b.lnk", "C:\\kept\\y__b.lnk"}},
                 JournalStatus::Pending);

    auto report = recover_at_startup(f.context());
    EXPECT_EQ(f.entry(not_made).status, JournalStatus::RolledBack);
    EXPECT_EQ(f.entry(not_made).message,
              "Recovered after unexpected shutdown. The change had not been made.");
    EXPECT_EQ(f.entry(completed).status, JournalStatus::Applied);
    EXPECT_EQ(f.entry(completed).message, "Recovered after unexpected shutdown. The change had completed.");
    EXPECT_EQ(f.entry(file_back).status, JournalStatus::RolledBack);
    EXPECT_EQ(f.entry(lost).status, JournalStatus::Failed);
    EXPECT_EQ(f.entry(lost).message, "Automatic recovery failed: Not found: startup shortcut backup");
    // The completed entry is missing here on purpose, as nothing was rolled back for it.
    EXPECT_EQ(report.interrupted_changes_rolled_back, (std::vector<std::string>{"Still there", "File back"}));
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{"Could not roll back \"Lost\": Not found: startup shortcut backup"});
}

TEST(StartupRecoveryTest, ActivityDetailNamesTheWarnings) {
    RecoveryReport report;
    report.interrupted_changes_rolled_back = {"a", "b"};
    report.warnings = {"w"};
    auto activity = recovery_activity(report);
    ASSERT_TRUE(activity);
    EXPECT_TRUE(activity->partial);
    EXPECT_EQ(activity->detail,
              "2 interrupted change(s) rolled back, 0 temporary change(s) restored. Warnings: w");
    RecoveryReport expired_only;
    expired_only.expired = {"x"};
    // Expiry changes nothing on the system, so by itself it is not worth an activity.
    EXPECT_FALSE(recovery_activity(expired_only));
}

}  // namespace
}  // namespace veltra::recovery
