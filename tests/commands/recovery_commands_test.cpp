// The undo, restore-point, recovery-report, activity-clearing, updater and data-folder
// commands through the dispatcher, on services loaded from a temp emulated machine.

#include "commands/recovery.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/tweaks.h"
#include "platform/emulated/emulated_restore_points.h"
#include "shell/app_config.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;
using test::error_reply;
using test::keys_of;

// Held in reply order, not sorted, so comparing it with keys_of checks both which keys an outcome
// has and the order they come in.
const std::vector<std::string> kOutcomeKeys{"entryId", "description", "status", "message"};

// Remembers the folders it was asked to open; fails when told to.
class RecordingLauncher final : public sys::Launcher {
  public:
    // Mutable because the Launcher interface makes opening a const call, while this double still
    // has to note down what it was asked. The lock lets a command record its folder from another
    // thread.
    mutable std::mutex mutex;
    mutable std::vector<fs::path> opened;
    // Read by open_folder alone. The other two calls succeed whatever its value, since these tests
    // never look at them.
    bool broken = false;

    Result<> show_file(const fs::path&) const override { return {}; }
    Result<> open_folder(const fs::path& folder) const override {
        // The refusal comes before the push, so a failed open leaves no trace in opened.
        if (broken)
            return fail(AppError::os("no file manager"));
        std::lock_guard lock(mutex);
        opened.push_back(folder);
        return {};
    }
    Result<> open_settings_page(std::string_view) const override { return {}; }
};

// Fixture for the recovery commands. It loads services on the temp machine with two of its own
// parts: a real elevated runner that starts the built executable, and a launcher that records
// instead of opening windows. Tests send commands through the dispatcher, then compare the reply
// with the journal, the activity list, the updater state and the files under dir / "data".
class RecoveryCommandsTest : public test::CommandFixture {
  protected:
    // Registers the recovery commands alone; a test that needs others as well must call build
    // again with its own registration. The runner gets dir / "data" / "elevated" as its folder,
    // which is created here before a command can use it.
    void SetUp() override {
        build(register_recovery_commands, {.elevated = runner(), .launcher = launcher});
        fs::create_directories(dir / "data" / "elevated");
    }

    // Makes a new runner on each call, so a test can swap in a declining one halfway. The helper
    // is a separate process and shares no memory with the test: VELTRA_MACHINE points it at the
    // temp machine's folder, which is how its changes become visible through machine afterwards.
    std::shared_ptr<sys::ElevatedRunner> runner(bool decline = false) const {
        sys::ElevatedRunnerOptions options{.executable = VELTRA_EXE, .decline = decline};
        options.environment["VELTRA_MACHINE"] = (dir / "machine").string();
        return std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated", std::move(options));
    }

    // Applies tweaks that this PC offers, that need no administrator rights and that are not
    // in place yet; answers their journal entry ids in the order applied.
    std::vector<std::string> apply_tweaks(std::size_t count) const {
        std::vector<std::string> ids;
        // Goes through the tweak service directly rather than the dispatcher, which also keeps
        // these changes out of the activity list the tests count.
        for (const auto& info : services->tweaks->list_tweaks()) {
            if (ids.size() == count)
                break;
            // An admin tweak would go through the elevated helper, and one already in place would
            // give nothing to undo.
            if (info.state != optimizer::TweakState::NotApplied || info.requires_admin)
                continue;
            // A tweak that fails to apply is passed over and the next one is tried, so ids holds
            // successes only.
            auto id = services->tweaks->apply_tweak(info.id);
            if (id)
                ids.push_back(*id);
        }
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so can't
        // be used in a function that returns one.
        EXPECT_EQ(ids.size(), count) << "not enough tweaks to apply";
        return ids;
    }

    // Copies the state under its mutex, so a test compares a whole snapshot and not one that a
    // command is halfway through changing.
    services::UpdaterState updater() const {
        std::lock_guard lock(services->updater_mutex);
        return services->updater;
    }
    std::string data_file(std::string_view name) const { return test::read_text(dir / "data" / name); }

    // Created before SetUp runs and shared with the services, so a test can set broken or read
    // opened after the services are built.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

// --- journal_revert, recovery_restore_all ---------------------------------------------------

TEST_F(RecoveryCommandsTest, JournalRevertUndoesAnAppliedEntryOnceThenAnswersTheConflict) {
    const std::string before = machine_bytes();
    // The description is read before the undo because the activity title is built from it. The
    // ASSERT on changed bytes matters too: without a real change, the later comparison with before
    // would prove nothing.
    const std::string id = apply_tweaks(1).front();
    const std::string description = services->journal->find_entry(id)->description;
    ASSERT_NE(machine_bytes(), before);

    const Json outcome = call_ok("journal_revert", {{"entryId", id}});
    EXPECT_EQ(keys_of(outcome), kOutcomeKeys);
    EXPECT_EQ(outcome["entryId"], id);
    EXPECT_EQ(outcome["description"], description);
    EXPECT_EQ(outcome["status"], "reverted");
    EXPECT_TRUE(outcome["message"].is_string());
    EXPECT_EQ(services->journal->find_entry(id)->status, recovery::JournalStatus::Reverted);
    // The undo has to give back the machine's exact earlier bytes, not just an equivalent setting.
    EXPECT_EQ(machine_bytes(), before);

    const std::string conflict = "Conflict: This change is not active (status: Reverted)";
    // The second undo of the same entry is refused because its status is now Reverted, and the
    // status name is part of the message. An empty id is looked up like another unknown id and
    // answers not_found, not invalid_input.
    EXPECT_EQ(call_err("journal_revert", {{"entryId", id}}), error_reply("conflict", conflict));
    EXPECT_EQ(call_err("journal_revert", {{"entryId", ""}}), error_reply("not_found", "Not found: change"));

    const auto entries = activity();
    // One activity for each of the three journal_revert calls, oldest first. Refused calls are
    // recorded as well, with the error text as detail and the requested id kept as it was sent,
    // even when it is empty.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].category, ActivityCategory::Recovery);
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(entries[0].title, "Undone: " + description);
    EXPECT_EQ(entries[0].detail, outcome["message"].get<std::string>());
    EXPECT_EQ(entries[0].journal_ids, std::vector<std::string>{id});
    EXPECT_EQ(entries[1].outcome, ActivityOutcome::Failed);
    EXPECT_EQ(entries[1].title, "Undo failed");
    EXPECT_EQ(entries[1].detail, conflict);
    EXPECT_EQ(entries[1].journal_ids, std::vector<std::string>{id});
    EXPECT_EQ(entries[2].detail, "Not found: change");
    EXPECT_EQ(entries[2].journal_ids, std::vector<std::string>{""});
}

TEST_F(RecoveryCommandsTest, RestoreAllUndoesNewestFirstAndAnswersBothLists) {
    Json empty = call_ok("recovery_restore_all");
    // With nothing to undo, both lists are still present in the reply, and the run still counts as
    // a success in the activity list.
    EXPECT_EQ(empty.dump(), R"({"reverted":[],"failed":[]})");
    ASSERT_EQ(activity().size(), 1u);
    EXPECT_EQ(activity()[0].title, "Restored all Veltra changes");
    EXPECT_EQ(activity()[0].detail, "0 restored, 0 failed");
    EXPECT_EQ(activity()[0].outcome, ActivityOutcome::Success);

    const std::string before = machine_bytes();
    const auto ids = apply_tweaks(2);
    const Json result = call_ok("recovery_restore_all");
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"reverted", "failed"}));
    ASSERT_EQ(result["reverted"].size(), 2u);
    EXPECT_TRUE(result["failed"].empty());
    // Two entries of the same instant keep their stored order; otherwise the newest goes first.
    const auto first = services->journal->find_entry(ids[0])->created_at;
    const auto second = services->journal->find_entry(ids[1])->created_at;
    // The test has to work out the order because both tweaks can be applied within one clock tick.
    // If the second is later, the order is ids[1], ids[0]; if the times are equal, it stays
    // ids[0], ids[1].
    const std::vector<std::string> expected =
        second > first ? std::vector<std::string>{ids[1], ids[0]} : std::vector<std::string>{ids[0], ids[1]};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(keys_of(result["reverted"][i]), kOutcomeKeys);
        EXPECT_EQ(result["reverted"][i]["entryId"], expected[i]);
        EXPECT_EQ(result["reverted"][i]["status"], "reverted");
    }
    EXPECT_EQ(machine_bytes(), before);
    const auto last = activity().back();
    EXPECT_EQ(last.category, ActivityCategory::Recovery);
    EXPECT_EQ(last.outcome, ActivityOutcome::Success);
    EXPECT_EQ(last.detail, "2 restored, 0 failed");
    // The activity lists the journal ids in the order they were undone, not the order they were
    // applied.
    EXPECT_EQ(last.journal_ids, expected);
}

// --- activity_clear, recovery_report --------------------------------------------------------

TEST_F(RecoveryCommandsTest, ActivityClearEmptiesTheHistoryAndItsFile) {
    persistence::record_activity(*services->activity, ActivityCategory::Tweak, "one");
    persistence::record_activity(*services->activity, ActivityCategory::System, "two");
    EXPECT_EQ(call_ok("activity_clear"), Json(nullptr));
    EXPECT_TRUE(activity().empty());
    // Clearing leaves a file holding an empty array; it does not delete the file.
    EXPECT_EQ(Json::parse(data_file("activity.json")), Json::array());

    // A file that cannot be rewritten is answered, and the memory stays empty all the same.
    persistence::record_activity(*services->activity, ActivityCategory::Tweak, "three");
    // The file must go first, since a folder can't be created under a name a file holds. The
    // folder gets a child so that it is not empty and can't simply be replaced by a new file.
    fs::remove(dir / "data" / "activity.json");
    fs::create_directories(dir / "data" / "activity.json" / "in-the-way");
    const Json error = call_err("activity_clear");
    ASSERT_TRUE(error.is_object()) << error.dump();
    EXPECT_EQ(error["code"], "io_error");
    EXPECT_TRUE(activity().empty());
}

TEST_F(RecoveryCommandsTest, RecoveryReportAnswersTheStoredReportInKeyOrder) {
    {
        // The inner block releases the lock before recovery_report is called; holding it would
        // block a handler that takes the same mutex.
        std::unique_lock lock(services->recovery_report_mutex);
        services->recovery_report = recovery::RecoveryReport{
            .ran_at = parse_rfc3339("2024-05-01T10:00:00Z").value(),
            .interrupted_changes_rolled_back = {"a"},
            .temporary_changes_restored = {},
            .expired = {"b", "c"},
            .warnings = {},
            .gaming_session_recovered = std::nullopt,
        };
    }
    // Compares the dumped text and not the parsed value, which fixes the key order. Empty lists
    // answer as [] and the unset session as null, so no key is left out.
    EXPECT_EQ(
        call_ok("recovery_report").dump(),
        R"({"ranAt":"2024-05-01T10:00:00Z","interruptedChangesRolledBack":["a"],)"
        R"("temporaryChangesRestored":[],"expired":["b","c"],"warnings":[],"gamingSessionRecovered":null})");
}

// --- updater --------------------------------------------------------------------------------

TEST_F(RecoveryCommandsTest, RecordCheckKeepsItsLimitsAndOnlyRecordsAFailedCheck) {
    // Three bytes but one character, to show that these limits count bytes: 22 signs are 66 bytes,
    // over 64, and 667 signs are 2001 bytes, over 2000.
    const std::string euro = "\xe2\x82\xac";  // three bytes
    const struct {
        const char* label;
        Json args;
        bool accepted;
    } cases[] = {
        {"latest of 64 bytes", {{"latest", std::string(64, '1')}}, true},
        {"latest of 65 bytes", {{"latest", std::string(65, '1')}}, false},
        {"latest of 22 euro signs",
         {{"latest",
           [&] {
               std::string s;
               for (int i = 0; i < 22; ++i)
                   s += euro;
               return s;
           }()}},
         false},
        {"error of 2000 bytes", {{"latest", nullptr}, {"error", std::string(2000, 'e')}}, true},
        {"error of 2001 bytes", {{"error", std::string(2001, 'e')}}, false},
        {"error of 667 euro signs",
         {{"error",
           [&] {
               std::string s;
               for (int i = 0; i < 667; ++i)
                   s += euro;
               return s;
           }()}},
         false},
    };
    for (const auto& c : cases) {
        // Snapshots taken for each case, since earlier accepted cases have already changed the
        // state. A refused call must leave both the state and the activity count as they were.
        const auto before = updater();
        const auto activities = activity().size();
        auto reply = call(*dispatcher, "updater_record_check", c.args);
        if (c.accepted) {
            EXPECT_TRUE(reply.ok) << c.label;
            EXPECT_TRUE(updater().last_check) << c.label;
        } else {
            EXPECT_EQ(reply.body, error_reply("invalid_input", "Invalid input: value too long")) << c.label;
            EXPECT_EQ(updater(), before) << c.label;
            EXPECT_EQ(activity().size(), activities) << c.label;
        }
    }
    // The 64-byte version came from the first case and outlived the later accepted one, whose
    // latest was null: null means no news, not a reset.
    EXPECT_EQ(updater().latest_seen, std::string(64, '1'));
    EXPECT_EQ(updater().last_error, std::string(2000, 'e'));
    // Two checks were accepted but one activity exists, because a check without an error is not
    // recorded.
    ASSERT_EQ(activity().size(), 1u);
    EXPECT_EQ(activity()[0].category, ActivityCategory::Update);
    EXPECT_EQ(activity()[0].outcome, ActivityOutcome::Failed);
    EXPECT_EQ(activity()[0].title, "Update check failed");
    EXPECT_EQ(activity()[0].detail, std::string(2000, 'e'));

    // A check without error clears the old one and keeps the version seen.
    EXPECT_EQ(call_ok("updater_record_check", {{"latest", nullptr}, {"error", nullptr}}), Json(nullptr));
    EXPECT_EQ(updater().last_error, std::nullopt);
    EXPECT_EQ(updater().latest_seen, std::string(64, '1'));
    EXPECT_EQ(activity().size(), 1u);

    const Json state = call_ok("updater_state");
    EXPECT_EQ(keys_of(state),
              (std::vector<std::string>{"lastCheck", "lastError", "latestSeen", "pendingInstallVersion",
                                        "pendingFromVersion", "lastResult"}));
    EXPECT_EQ(state["lastError"], nullptr);
    // The file holds the same keys, in the same order, as the reply, written in the pretty form.
    EXPECT_EQ(data_file("updater-state.json"), json::dump_pretty(state));
}

TEST_F(RecoveryCommandsTest, MarkInstallingStoresThePendingVersionAndShutsDown) {
    // The two ends of the length rule: empty, and one byte over 64.
    for (const std::string& bad : {std::string(), std::string(65, '1')}) {
        EXPECT_EQ(call_err("updater_mark_installing", {{"version", bad}}),
                  error_reply("invalid_input", "Invalid input: invalid version"));
    }
    // A refused version must have no effect at all: the state equals a default one, the monitor
    // still runs, nothing is recorded and no state file is written.
    EXPECT_EQ(updater(), services::UpdaterState{});
    EXPECT_FALSE(services->monitor->stop.load());
    EXPECT_TRUE(activity().empty());
    EXPECT_FALSE(fs::exists(dir / "data" / "updater-state.json"));

    EXPECT_EQ(call_ok("updater_mark_installing", {{"version", "vv2.0.0-rev1"}}), Json(nullptr));
    // Each leading v is stripped, not just one, so "vv2.0.0-rev1" is stored as "2.0.0-rev1". The
    // activity title further down keeps the text as it was sent.
    EXPECT_EQ(updater().pending_install_version, "2.0.0-rev1");
    EXPECT_EQ(updater().pending_from_version, std::string(shell::kVersion));
    // The monitor's stop flag is how this test sees that the shutdown has begun.
    EXPECT_TRUE(services->monitor->stop.load());
    ASSERT_EQ(activity().size(), 1u);
    EXPECT_EQ(activity()[0].outcome, ActivityOutcome::Info);
    EXPECT_EQ(activity()[0].title, "Installing update vv2.0.0-rev1");
    EXPECT_EQ(activity()[0].detail, "Veltra will close and restart.");
    const Json stored = Json::parse(data_file("updater-state.json"));
    EXPECT_EQ(stored["pendingInstallVersion"], "2.0.0-rev1");

    EXPECT_EQ(call_ok("updater_mark_installing", {{"version", "vvv"}}), Json(nullptr));
    EXPECT_EQ(updater().pending_install_version, "");
}

TEST_F(RecoveryCommandsTest, InstallFailedClearsThePendingVersionsAndCapsTheError) {
    ASSERT_TRUE(call(*dispatcher, "updater_mark_installing", {{"version", "2.0.0"}}).ok);
    ASSERT_TRUE(call(*dispatcher, "updater_record_check", {{"latest", "2.0.0"}}).ok);
    // Kept to show that a failed install leaves the time of the last check alone.
    const auto checked = updater();
    // 5000 characters of two bytes each: the cut counts characters, not bytes.
    std::string error = "Download failed: ";
    // The prefix is 17 characters of one byte each, so 4983 more of two bytes make 5000 characters
    // in 9983 bytes.
    while (error.size() < 17 + 2 * 4983)
        error += "\xc3\xa9";
    // The expected cut at 2000 characters: 17 plus 1983 two-byte ones, or 3983 bytes. A cut at
    // 2000 bytes would give a shorter text and could split a character.
    const std::string first = error.substr(0, 17 + 2 * 1983);

    EXPECT_EQ(call_ok("updater_install_failed", {{"error", error}}), Json(nullptr));
    const auto state = updater();
    // Both pending versions are cleared together, while the version seen by the check stays.
    EXPECT_EQ(state.pending_install_version, std::nullopt);
    EXPECT_EQ(state.pending_from_version, std::nullopt);
    EXPECT_EQ(state.last_error, first);
    EXPECT_EQ(state.last_check, checked.last_check);
    EXPECT_EQ(state.latest_seen, "2.0.0");
    // The same shortened text goes to the memory, the file and the activity detail, so none of
    // them holds the full error.
    EXPECT_EQ(Json::parse(data_file("updater-state.json"))["lastError"], first);
    const auto last = activity().back();
    EXPECT_EQ(last.outcome, ActivityOutcome::Failed);
    EXPECT_EQ(last.title, "Update failed");
    EXPECT_EQ(last.detail, first);

    // A missing argument is answered with a plain string, not with the object of code and message
    // that a failing command gives.
    EXPECT_EQ(call_err("updater_install_failed"),
              "invalid args `error` for command `updater_install_failed`: command updater_install_failed "
              "missing required key error");
}

// --- open_data_folder -----------------------------------------------------------------------

TEST_F(RecoveryCommandsTest, OpenDataFolderOpensAndAnswersThePath) {
    EXPECT_EQ(call_ok("open_data_folder"), (dir / "data").string());
    EXPECT_EQ(launcher->opened, std::vector<fs::path>{dir / "data"});

    // The launcher's own message ends up at the tail of the reply, after the text about File
    // Explorer.
    launcher->broken = true;
    EXPECT_EQ(
        call_err("open_data_folder"),
        error_reply("os_error", "Windows reported an error: could not open File Explorer: no file manager"));

    // This dispatcher has the commands registered but was never given services, so the command
    // must answer an error instead of reaching for a data folder.
    Dispatcher unstarted(events, 1, 1);
    ASSERT_TRUE(register_recovery_commands(unstarted));
    const auto reply = call(unstarted, "open_data_folder");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body["code"], "error");
}

// --- changes while the elevated helper waits ------------------------------------------------

// Undoing an all-users startup entry waits for the elevated helper (on Windows, the consent
// prompt); a tweak of another setting is applied meanwhile.
TEST_F(RecoveryCommandsTest, AHelperThatDoesNotAnswerDelaysNoTweakOfAnotherSetting) {
    const fs::path helper = dir / "silent-helper";
    // The script creates an empty file named after itself plus ".started", which tells the test
    // that it runs, then sleeps five seconds without answering. With exec the sleep takes over the
    // script's own process, so no child is left behind it.
    test::write_text(helper, "#!/bin/sh\n: > \"$0.started\"\nexec sleep 5\n");
    // A newly written file has no execute permission, and the runner could not start it without
    // one.
    fs::permissions(helper, fs::perms::owner_all);
    // Builds the services again, replacing those from SetUp, because this test needs the tweak
    // commands too and a runner that starts the silent script.
    build(
        [this](Dispatcher& d) -> Result<> {
            TRY(register_recovery_commands(d));
            return register_tweak_commands(d, host);
        },
        {.elevated = std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated",
                                                           sys::ElevatedRunnerOptions{.executable = helper}),
         .launcher = launcher});
    // The entry is written straight into the journal, so no startup app has to be disabled first.
    // Its machine-wide backup is what sends the undo to the elevated helper.
    const auto entry = services->journal->record_journal_change(
        "Disable startup app (all users): Agent",
        recovery::StartupDisabledChange{recovery::MachineStartupBackup{sys::RegView::Native, "Agent"}},
        std::nullopt, false);
    ASSERT_TRUE(entry);
    // Undo accepts active entries only, so the new entry must be marked Applied before the command
    // will go as far as starting the helper.
    ASSERT_TRUE(services->journal->set_entry_status(*entry, recovery::JournalStatus::Applied, std::nullopt));
    std::string tweak;
    for (const auto& info : services->tweaks->list_tweaks()) {
        // The tweak must not need admin rights; otherwise it would wait for the silent helper
        // itself and the test would measure the wrong thing.
        if (info.state == optimizer::TweakState::NotApplied && !info.requires_admin) {
            tweak = info.id;
            break;
        }
    }
    ASSERT_FALSE(tweak.empty());

    // Runs in the background because the call waits for the helper. Its reply is dropped, as the
    // undo's result is not under test. The jthread joins when the test ends, also after a failed
    // ASSERT, so the thread never outlives the locals it refers to.
    std::jthread undo([&] { (void)call("journal_revert", {{"entryId", *entry}}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // The tweak may be sent only once the helper is running. Sent earlier, it could finish before
    // the undo began to wait, and the test would pass without the two ever overlapping.
    while (!fs::exists(dir / "silent-helper.started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir / "silent-helper.started")) << "the helper was not started";

    // Two seconds is well below the helper's five-second sleep, so a tweak that had to wait for
    // the undo to finish would time out here.
    const auto reply = call("tweak_apply", {{"id", tweak}}, std::chrono::seconds(2));
    EXPECT_TRUE(reply.ok) << reply.body.dump();
}

// --- restore_point_create -------------------------------------------------------------------

TEST_F(RecoveryCommandsTest, RestorePointGoesThroughTheHelperWithTheTrimmedDescription) {
    const std::string requested =
        "Restore point requested. Windows skips creating a new one if another restore point was created in "
        "the last 24 hours.";
    EXPECT_EQ(call_ok("restore_point_create", {{"description", "  Before tweaks: 1.2 (a_b-c)  "}}),
              requested);
    // Read from the emulated machine, which shows that the helper process really created the point
    // and received the description without its outer spaces.
    const auto points = emulated::restore_points(*machine).value().points;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].description, "Before tweaks: 1.2 (a_b-c)");
    ASSERT_EQ(activity().size(), 1u);
    EXPECT_EQ(activity()[0].category, ActivityCategory::Recovery);
    EXPECT_EQ(activity()[0].title, "Create restore point");
    EXPECT_EQ(activity()[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(activity()[0].detail, requested);
    EXPECT_TRUE(activity()[0].journal_ids.empty());

    // 64 characters after trimming pass the check (the helper then skips a new point).
    EXPECT_EQ(call_ok("restore_point_create", {{"description", " " + std::string(64, 'x') + " "}}),
              requested);
}

TEST_F(RecoveryCommandsTest, RestorePointRefusalsAreRecordedAndStartNoHelper) {
    const std::string length = "Invalid input: restore point description must be 1-64 characters";
    const std::string chars = "Invalid input: restore point description contains invalid characters";
    // Length cases come out the same for blank and for overlong text. The last one shows that a
    // letter outside ASCII counts as an invalid character, not as a length problem.
    const struct {
        std::string description;
        std::string message;
    } cases[] = {
        {"    ", length},
        {"\xc2\xa0\t\xe3\x80\x80", length},  // Unicode white space only
        {std::string(65, 'x'), length},
        {"Before!", chars},
        {"a/b", chars},
        {"caf\xc3\xa9", chars},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_err("restore_point_create", {{"description", c.description}}),
                  error_reply("invalid_input", c.message))
            << c.description;
        EXPECT_EQ(activity().back().outcome, ActivityOutcome::Failed);
        EXPECT_EQ(activity().back().detail, c.message);
    }
    // One activity for each refusal, so none is dropped or recorded twice.
    EXPECT_EQ(activity().size(), std::size(cases));

    // Swaps the runner inside the running services. The description is valid this time, so the
    // call gets past the checks and fails at the permission step, leaving the machine without a
    // restore point.
    services->elevated = runner(/*decline=*/true);
    EXPECT_EQ(call_err("restore_point_create", {{"description", "Before tweaks"}}),
              error_reply("cancelled",
                          "Cancelled: Administrator permission was not granted. Nothing was changed."));
    EXPECT_EQ(activity().back().title, "Create restore point");
    EXPECT_TRUE(emulated::restore_points(*machine).value().points.empty());
    // A number instead of text fails while the arguments are read, which is why the reply is a
    // plain string and has no code.
    EXPECT_TRUE(call_err("restore_point_create", {{"description", 5}}).is_string());
}

TEST(RecoveryTextTest, TrimAndCutCountCharacters) {
    // The no-break space and the ideographic space are several bytes long and are removed whole
    // from the ends, while the space between a and b stays.
    EXPECT_EQ(trim_unicode_space("\xc2\xa0 a b\t\xe3\x80\x80"), "a b");
    EXPECT_EQ(trim_unicode_space(" \xc3\xa9 "), "\xc3\xa9");
    EXPECT_EQ(trim_unicode_space(" \n "), "");
    // The literal is split because a hex escape takes in each hex digit that follows, so a b
    // directly after \xac would become part of it. Three characters here are 1 + 2 + 3 = 6 bytes.
    EXPECT_EQ(first_characters("a\xc3\xa9\xe2\x82\xac"
                               "b",
                               3),
              "a\xc3\xa9\xe2\x82\xac");
    // A limit beyond the length gives the text back whole.
    EXPECT_EQ(first_characters("ab", 5), "ab");
}

}  // namespace
}  // namespace veltra::commands
