// Game sessions on an emulated machine: the profile commands' checks, start and stop with
// their journal group, the watch's detection and ending, automatic starts, and the races
// between the command, the watch and a stop.

#include <unistd.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "commands/gaming.h"
#include "commands/recovery.h"
#include "gaming/session.h"
#include "gaming/session_watch.h"
#include "platform/emulated/machine_state.h"
#include "processes/priority_rules.h"
#include "support/command_fixture.h"
#include "support/held_disk.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gaming::GamingProfile;
using json::Json;
using monitoring::ProcessInfo;

// Drives game sessions in three ways: through the gaming commands, through tick, which hands the
// watch an invented process list, and through direct calls to start_session and stop_session on
// other threads. All of them work on the same services, so the active session, its file on disk
// and its applied journal entries left by one step are what the next step meets. GateLauncher and
// HeldDisk stop a start halfway, at the launch or at the write of the session file, so that a race
// can be arranged instead of hoped for. Several tests compare machine_state before and after,
// which shows that ending or failing a session leaves no setting behind.
constexpr std::string_view kGamePath = R"(C:\Games\testgame.exe)";

// Starts nothing; a test may hold starts until it lets them go, or make them fail.
class GateLauncher final : public sys::Launcher {
  public:
    Result<> show_file(const fs::path&) const override { return {}; }
    Result<> open_folder(const fs::path&) const override { return {}; }
    Result<> open_settings_page(std::string_view) const override { return {}; }
    // Records the program, announces that a start has arrived, then waits until no hold is set;
    // without a hold the wait is over at once. Waiting gives up the mutex, so the test can call
    // release meanwhile.
    Result<> start_program(const fs::path& program, const fs::path&) const override {
        std::unique_lock lock(m_mutex);
        m_started.push_back(program);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        m_waiting = false;
        // Looked at only after the hold is over, and after the program was recorded, so a failed
        // launch still shows up in started.
        if (m_fail)
            return fail(AppError::os("no such program"));
        return {};
    }
    // Has to be set before the start that is to be held, since a start that finds no hold goes
    // straight through.
    void hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    // Returns once a start has reached the launcher. The launch is the last step of a start, so
    // its settings are already applied by then.
    void wait_until_held() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    void make_fail() { m_fail = true; }
    // Hands out a copy made under the lock, so the caller can look at it while another start adds
    // to the list.
    std::vector<fs::path> started() const {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

  private:
    // The launcher interface makes start_program const, yet it has to lock, record and signal,
    // hence the mutable members.
    mutable std::mutex m_mutex;
    // Carries both signals, "a start has arrived" and "go on", which is why each side waits with a
    // condition of its own and wakes everyone.
    mutable std::condition_variable m_changed;
    mutable std::vector<fs::path> m_started;
    mutable bool m_waiting = false;
    bool m_hold = false;
    bool m_fail = false;
};

// One invented row of the process list. The pid and the start time together stand for one run of a
// program, so a test changes them to mean a new run. The memory value of 1000 is looked up again
// in the recorded samples.
ProcessInfo process(std::string name, std::uint32_t pid, std::uint64_t start_time = 100) {
    ProcessInfo p;
    p.name = std::move(name);
    p.pid = pid;
    p.start_time = start_time;
    p.memory_bytes = 1000;
    p.cpu_percent = 5;
    return p;
}

class GameSessionTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        launcher = std::make_shared<GateLauncher>();
        // The recovery commands are registered as well, because restoring everything has to end a
        // running session.
        build(
            [](commands::Dispatcher& d) -> Result<> {
                TRY(commands::register_gaming_commands(d));
                return commands::register_recovery_commands(d);
            },
            {.launcher = launcher});
        // The game's file must exist on the native side of the emulated drive, since a start that
        // launches refuses a missing executable.
        fs::create_directories(native(R"(C:\Games)"));
        test::write_text(native(kGamePath), "#!/bin/sh\n");
        // Any plan that is not active will do, so that switching to it is a visible change. With
        // several, the last one stays.
        const auto plans = system->list_power_schemes().value();
        for (const auto& plan : plans)
            if (!plan.active)
                other_plan = plan.guid;
    }

    // A profile saved through the command; `edit` changes the argument first.
    Json save(const std::function<void(Json&)>& edit = {}) {
        // Without an id, each call creates a new profile. The options that change the machine are
        // off, so a start alters nothing unless the edit asks for it. Automatic start is on, so a
        // test that starts by hand and then ticks usually turns it off.
        Json profile = {{"name", "Test game"},
                        {"exePath", kGamePath},
                        {"gamePriority", nullptr},
                        {"enableGameMode", false},
                        {"disableAccessibilityShortcuts", false},
                        {"autoActivate", true}};
        if (edit)
            edit(profile);
        return call_ok("gaming_profile_save", {{"profile", profile}});
    }

    // Runs one pass of the watch on the calling thread. The list given is all that is running, so
    // an empty one means that the game is gone. Every sample gets the time 1, so a test about
    // sample times calls the watch itself.
    std::vector<gaming::GamingEvent> tick(std::vector<ProcessInfo> processes, bool auto_detect = true) {
        return gaming::watch_gaming_session(
            services::gaming_context(*services), auto_detect,
            std::make_shared<const monitoring::ProcessList>(std::move(processes)),
            monitoring::HistorySample{.t = 1, .cpu = 10, .mem = 20});
    }

    // Throws when the event is of another kind, which fails the test at that point.
    static const gaming::SessionEndedEvent& ended(const gaming::GamingEvent& event) {
        return std::get<gaming::SessionEndedEvent>(event);
    }

    // Entries that were reverted have another status, so an empty result means that nothing is
    // left to undo.
    std::vector<recovery::JournalEntry> applied_entries() const {
        return services->journal->list_entries_with_status(recovery::JournalStatus::Applied);
    }

    // The machine's state without its broadcast log.
    std::string machine_state() const {
        // Broadcasts are a log, and undoing a change does not take its messages back. With the log
        // emptied, a machine that was changed and restored compares equal to its earlier self.
        Json state = json::parse_strict(machine_bytes()).value();
        platform::emulated::write_broadcasts(state, {});
        return state.dump();
    }

    fs::path active_file() const { return services->gaming->active_path(); }

    // The gaming state again with what it holds, its active-session file written to `disk`.
    void write_active_session_to(test::HeldDisk& disk) {
        const auto& old = *services->gaming;
        // The new state is built from the old one before the pointer is replaced, so `old` is
        // still alive while it is read. Profiles keep their normal save; only the active-session
        // file goes to the held disk. A running session is not carried over, so this comes before
        // a start.
        services->gaming =
            std::make_shared<gaming::GamingState>(old.active_path().parent_path(), old.clone_profiles(),
                                                  old.history(), persistence::save_json_store, disk.write());
    }
    // A start of `profile` (no launch) whose session file is written to `disk`.
    std::future<Result<gaming::ActiveSession>> start_with_held_save(test::HeldDisk& disk,
                                                                    const Json& profile) {
        // Swapped on the calling thread before the new one begins, so the start surely works on
        // the new state.
        write_active_session_to(disk);
        // Runs on a thread of its own, because the start will block in its save. The id is copied
        // into the task, which may outlive the caller's JSON.
        return std::async(std::launch::async, [this, id = profile["id"].get<std::string>()] {
            return gaming::start_session(services::gaming_context(*services), id, false);
        });
    }

    std::shared_ptr<GateLauncher> launcher;
    std::string other_plan;
};

TEST_F(GameSessionTest, ProfileSaveRefusesBadFieldsWithTheirSentences) {
    struct Case {
        std::function<void(Json&)> edit;
        std::string message;
    };
    const std::string sixty(60 * 2, 'x');  // replaced below by 60 two-byte characters
    // Each of these characters takes two bytes. 61 of them are one too many, while 60, or 120
    // bytes, are accepted further down, so the limit counts characters and not bytes.
    std::string umlauts;
    for (int i = 0; i < 61; ++i)
        umlauts += "\xc3\xa4";
    // Each edit spoils one field of a profile that is otherwise fine. Among the paths are one
    // relative to the drive's current folder, one with a blank after the extension, a network
    // share and a device path, and the last two get a sentence of their own.
    const Case cases[] = {
        {[](Json& p) { p["name"] = "   "; }, "Invalid input: profile name must be 1-60 characters"},
        {[&](Json& p) { p["name"] = umlauts; }, "Invalid input: profile name must be 1-60 characters"},
        {[](Json& p) { p["exePath"] = "testgame.exe"; }, "Invalid input: select the game's .exe file"},
        {[](Json& p) { p["exePath"] = "C:testgame.exe"; }, "Invalid input: select the game's .exe file"},
        {[](Json& p) { p["exePath"] = R"(C:\Games\testgame.exe.txt)"; },
         "Invalid input: select the game's .exe file"},
        {[](Json& p) { p["exePath"] = R"(C:\Games\testgame.exe )"; },
         "Invalid input: select the game's .exe file"},
        {[](Json& p) { p["exePath"] = R"(\\server\share\game.exe)"; },
         "Invalid input: the game must be on a local drive"},
        {[](Json& p) { p["exePath"] = R"(\\?\C:\Games\game.exe)"; },
         "Invalid input: the game must be on a local drive"},
        {[](Json& p) { p["powerPlan"] = "00000000-0000-0000-0000-000000000000"; },
         "Invalid input: unknown power plan"},
        {[](Json& p) { p["gamePriority"] = "realtime"; },
         "Invalid input: game priority must be Normal, Above normal or High"},
        {[](Json& p) {
             // Capitals differ from the game's own name, so the comparison has to ignore case.
             p["backgroundApps"] = Json::array({{{"exeName", "TESTGAME.exe"}, {"priority", "idle"}}});
         },
         "Invalid input: the game cannot also be a background app"},
        {[](Json& p) {
             p["backgroundApps"] = Json::array({{{"exeName", "bg.exe"}, {"priority", "high"}}});
         },
         "Invalid input: background apps can only be lowered to Below normal or Low"},
        {[](Json& p) {
             p["backgroundApps"] = Json::array();
             // The name "!" would not do for an executable either, but the reply speaks of the
             // number: 31 is refused before the single names are looked at.
             for (int i = 0; i < 31; ++i)
                 p["backgroundApps"].push_back({{"exeName", "!"}, {"priority", "idle"}});
         },
         "Invalid input: at most 30 background applications"},
    };
    for (const auto& c : cases) {
        Json profile = {{"name", "Game"}, {"exePath", kGamePath}};
        c.edit(profile);
        const Json reply = call_err("gaming_profile_save", {{"profile", profile}});
        EXPECT_EQ(reply.value("message", ""), c.message) << profile.dump();
    }
    // None of the refused profiles was kept, not even for a moment that a later save could see.
    EXPECT_TRUE(services->gaming->clone_profiles().empty());

    // Cutting two bytes removes exactly one character, from 61 to 60.
    std::string sixty_umlauts = umlauts.substr(2);
    const Json saved = save([&](Json& p) {
        p["name"] = sixty_umlauts;
        p["exePath"] = R"(C:\Games\TestGame.EXE)";
        // The plan is recognised although its letters are in the other case, and the text is
        // stored as it was sent.
        p["powerPlan"] = ascii_uppered(other_plan);
    });
    EXPECT_EQ(saved["exeName"], "testgame.exe");
    EXPECT_EQ(saved["powerPlan"], ascii_uppered(other_plan)) << "kept as written";
}

TEST_F(GameSessionTest, SavingAgainKeepsCreatedAtAndASecondProfileForTheSameGameIsAConflict) {
    const Json first = save();
    // The page sends a date of its own together with the known id. The stored date wins, so an
    // edit cannot change when a profile was created.
    const Json again = save([&](Json& p) {
        p["id"] = first["id"];
        p["createdAt"] = "2001-01-01T00:00:00Z";
    });
    EXPECT_EQ(again["createdAt"], first["createdAt"]);
    EXPECT_EQ(services->gaming->clone_profiles().size(), 1u);

    const std::string file_before = test::read_text(services->gaming->profiles_path());
    // There is no id here, so this is a new profile, and the executable's name decides that it
    // clashes.
    EXPECT_EQ(call_err("gaming_profile_save", {{"profile", {{"name", "Other"}, {"exePath", kGamePath}}}}),
              test::error_reply("conflict", "Conflict: a profile for testgame.exe already exists"));
    // A refused save does not rewrite the file, not even with the same contents in another layout.
    EXPECT_EQ(test::read_text(services->gaming->profiles_path()), file_before);

    EXPECT_EQ(call_err("gaming_profile_delete", {{"id", "nope"}}),
              test::error_reply("not_found", "Not found: profile"));
    // A start without a launch gives an active session with no game, which is enough for the
    // refusals that follow.
    call_ok("gaming_session_start", {{"profileId", first["id"]}, {"launch", false}});
    EXPECT_EQ(call_err("gaming_profile_delete", {{"id", first["id"]}}),
              test::error_reply("conflict", "Conflict: end the active session first"));
    EXPECT_EQ(call_err("gaming_session_start", {{"profileId", first["id"]}, {"launch", false}}),
              test::error_reply("conflict", "Conflict: a gaming session is already active"));
    call_ok("gaming_session_stop");
    EXPECT_EQ(call_err("gaming_session_stop"),
              test::error_reply("not_found", "Not found: no active gaming session"));
    EXPECT_TRUE(call_ok("gaming_session_active").is_null());
    // The same delete that was refused during the session goes through once it has ended.
    call_ok("gaming_profile_delete", {{"id", first["id"]}});
}

TEST_F(GameSessionTest, SessionAppliesItsGroupAndEndingItPutsTheMachineBack) {
    // Taken before the profile is saved, so the final comparison also shows that saving a profile
    // leaves the machine alone.
    const std::string before = machine_state();
    const Json profile = save([&](Json& p) {
        p["powerPlan"] = other_plan;
        p["enableGameMode"] = true;
        p["disableAccessibilityShortcuts"] = true;
        p["gpuHighPerformance"] = true;
    });
    const Json session = call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}});
    // The group is derived from the session's id, so the entries to undo can be found again from
    // the session alone.
    EXPECT_EQ(session["groupId"], "session:" + session["id"].get<std::string>());
    const auto lines = session["applied"].get<std::vector<std::string>>();
    // The lines stand in the order of the steps: the power plan first and the game last, so the
    // game starts on settings that are already in place.
    EXPECT_EQ(lines.front(), "Power plan switched");
    EXPECT_EQ(lines.back(), "Game launched");
    EXPECT_NE(std::ranges::find(lines, "High-performance GPU preference"), lines.end());
    EXPECT_EQ(launcher->started(), std::vector<fs::path>{native(kGamePath)});
    EXPECT_EQ(system->active_power_scheme().value(), other_plan);
    EXPECT_EQ(
        system->read_registry_value(sys::RegHive::CurrentUser, gaming::kGpuPreferenceKey, kGamePath).value(),
        sys::RegValue(sys::RegSz{"GpuPreference=2;"}));
    // Every applied entry must belong to this group and be temporary. An entry outside the group
    // would not be undone with the session.
    for (const auto& entry : applied_entries()) {
        EXPECT_EQ(entry.group_id, session["groupId"]);
        EXPECT_TRUE(entry.temporary);
    }
    EXPECT_TRUE(fs::exists(active_file()));
    EXPECT_EQ(call_ok("gaming_session_active")["id"], session["id"]);

    const Json summary = call_ok("gaming_session_stop");
    EXPECT_EQ(summary["endReason"], "Ended by you");
    EXPECT_TRUE(summary["restoredOk"].get<bool>());
    // One restore message for each change. "Game launched" is a line too, but there is nothing to
    // undo about it, hence one less.
    EXPECT_EQ(summary["restoreMessages"].size(), lines.size() - 1);
    EXPECT_TRUE(applied_entries().empty());
    EXPECT_FALSE(fs::exists(active_file()));
    EXPECT_EQ(machine_state(), before);
    EXPECT_EQ(call_ok("gaming_sessions")[0]["id"], session["id"]);
    const auto history = activity();
    EXPECT_EQ(history.back().title, "Gaming session ended: Test game");
    EXPECT_EQ(history.back().detail, fmt::format("Ended by you. {} change(s) restored.", lines.size() - 1));
}

TEST_F(GameSessionTest, FailedStartsRollBackAndRecordWhatHappened) {
    // A launch that fails after the settings were applied.
    launcher->make_fail();
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    // Taken after the profile is saved and before the start, so it is the state that the rollback
    // has to reach.
    const std::string before = machine_state();
    EXPECT_EQ(call_err("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}}),
              test::error_reply("os_error",
                                "Windows reported an error: could not start the game: no such program"));
    // The power plan had been switched before the launch failed, so equality here means that it
    // was switched back.
    EXPECT_EQ(machine_state(), before);
    EXPECT_TRUE(applied_entries().empty());
    EXPECT_FALSE(fs::exists(active_file()));
    EXPECT_EQ(activity().back().title, "Gaming session for Test game could not start");
    EXPECT_EQ(
        activity().back().detail,
        "Windows reported an error: could not start the game: no such program. Rolled back 1 change(s), 0 "
        "problem(s).");

    // A deleted executable changes nothing at all.
    fs::remove(native(kGamePath));
    // The failed start above has left its reverted entry in the journal, so the size is compared
    // with this count and not with zero.
    const auto journal_size = journal().size();
    EXPECT_EQ(call_err("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}}),
              test::error_reply("not_found", R"(Not found: C:\Games\testgame.exe no longer exists)"));
    // The executable is looked for before the first change, so there is nothing to roll back.
    EXPECT_EQ(journal().size(), journal_size);

    // A nothing-to-change profile starts with the sentence for it.
    const Json plain = save([](Json& p) { p["exePath"] = R"(C:\Games\plain.exe)"; });
    call_ok("gaming_session_start", {{"profileId", plain["id"]}, {"launch", false}});
    EXPECT_EQ(activity().back().detail, "No changes were needed.");
}

TEST_F(GameSessionTest, WatchDetectsTheGameSamplesItAndEndsTheSessionAfterTwoMissingTicks) {
    // The session is started by hand, and with automatic start off the watch cannot open another
    // one after it ends.
    const Json profile = save([](Json& p) { p["autoActivate"] = false; });
    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", false}});
    // Spelled with capitals, unlike the profile's lowered name, so the match has to ignore case.
    const auto game = process("TestGame.exe", 4242);

    auto events = tick({process("other.exe", 1), game});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(gaming::gaming_event_to_json(events[0]),
              (Json{{"type", "gameDetected"}, {"exe", "TestGame.exe"}}));
    EXPECT_EQ(services->gaming->active_session()->game_pid, 4242u);
    EXPECT_TRUE(tick({}).empty()) << "one missing tick keeps the session";
    EXPECT_TRUE(tick({game}).empty());
    // Seeing the game again clears the count, so only two missing ticks in a row end a session,
    // not two in all.
    EXPECT_EQ(services->gaming->active_session()->missing_ticks, 0u);
    // One each for the detection, the missing tick and the return of the game.
    EXPECT_EQ(services->gaming->active_session()->samples.size(), 3u);
    EXPECT_TRUE(tick({}).empty());
    // The second missing tick in a row. It ends the session without a sample, so the history below
    // holds four: the three from before and the first missing tick of this pair.
    events = tick({});
    ASSERT_EQ(events.size(), 1u);
    // The reason uses the profile's lowered name, while the detection event above gave the name as
    // the process list had it.
    EXPECT_EQ(ended(events[0]).reason, "testgame.exe exited");
    EXPECT_EQ(gaming::event_notification(events[0])->body,
              "testgame.exe exited. All settings were restored.");
    EXPECT_FALSE(services->gaming->active_session());
    const auto history = services->gaming->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].samples.size(), 4u) << "a missing tick is sampled too";
    EXPECT_EQ(history[0].samples[0].game_mem, 1000u);
}

TEST_F(GameSessionTest, ActiveSessionPollAnswersOnlyTheSamplesAfterThePagesLastOne) {
    const Json profile = save([](Json& p) { p["autoActivate"] = false; });
    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", false}});
    // Samples are taken only while the game runs.
    const auto game = process("TestGame.exe", 4242);
    // Goes to the watch directly, because each sample needs a time of its own.
    for (std::int64_t t : {1000, 2000, 3000})
        gaming::watch_gaming_session(services::gaming_context(*services), true,
                                     std::make_shared<const monitoring::ProcessList>(std::vector{game}),
                                     monitoring::HistorySample{.t = t, .cpu = 10, .mem = 20});
    const auto times = [](const Json& session) {
        std::vector<std::int64_t> out;
        for (const auto& sample : session["samples"])
            out.push_back(sample["t"].get<std::int64_t>());
        return out;
    };
    const Json whole = call_ok("gaming_session_active");
    EXPECT_EQ(times(whole), (std::vector<std::int64_t>{1000, 2000, 3000}));
    struct Case {
        Json since;
        std::vector<std::int64_t> expected;
    };
    // Only samples later than the given time are answered: 1000 leaves out the sample at 1000, and
    // 2500 lies between two of them. The largest unsigned number must count as later than all;
    // read as a signed number it would be -1 and bring all samples back.
    const Case cases[] = {
        {nullptr, {1000, 2000, 3000}},
        {0, {1000, 2000, 3000}},
        {1000, {2000, 3000}},
        {2500, {3000}},
        {3000, {}},
        {std::numeric_limits<std::uint64_t>::max(), {}},
    };
    for (const auto& c : cases) {
        const Json answer = call_ok("gaming_session_active", {{"sinceSample", c.since}});
        EXPECT_EQ(times(answer), c.expected) << c.since.dump();
        // Everything but the samples is the whole session.
        Json rest = answer, whole_rest = whole;
        rest.erase("samples");
        whole_rest.erase("samples");
        EXPECT_EQ(rest, whole_rest);
    }
    // A string reply means that the argument itself was refused, before the command looked at the
    // session.
    EXPECT_TRUE(call_err("gaming_session_active", {{"sinceSample", -1}}).is_string())
        << "a negative time is refused";
}

TEST_F(GameSessionTest, LaunchedGameThatNeverAppearsEndsAfter601SecondsAndLongSessionsHalveTheirSamples) {
    const Json profile = save([](Json& p) { p["autoActivate"] = false; });
    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", true}});
    // Moves the start of the session into the past in place of waiting. The additional 300 ms put
    // the age in the middle of a second, so the short time until the tick does not push it into
    // the next one: 600.3 s keeps the session and 601.3 s ends it.
    auto age = [&](int secs) {
        services->gaming->with_active([&](gaming::ActiveSlot& slot) {
            slot.session->started_at =
                utc_now() - std::chrono::seconds(secs) - std::chrono::milliseconds(300);
        });
    };
    age(600);
    EXPECT_TRUE(tick({}).empty());
    age(601);
    const auto events = tick({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ended(events[0]).reason, "The game was not detected within 10 minutes");

    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", false}});
    services->gaming->with_active([&](gaming::ActiveSlot& slot) {
        // Pid and start time match the process handed to tick below, so the watch takes it for the
        // detected game and adds samples.
        slot.session->game_pid = 7;
        slot.session->game_start_time = 100;
        // One short of the limit. The first tick brings the count to 7200, which is still kept
        // whole.
        slot.session->samples.assign(std::vector<gaming::SessionSample>(7199));
    });
    tick({process("testgame.exe", 7)});
    EXPECT_EQ(services->gaming->active_session()->samples.size(), 7200u);
    tick({process("testgame.exe", 7)});
    // This tick makes 7201 samples, which is over the limit, so every second one is kept:
    // positions 0, 2 and so on up to 7200, which are 3601.
    EXPECT_EQ(services->gaming->active_session()->samples.size(), 3601u);
    const Json summary = call_ok("gaming_session_stop");
    // Positions 0, 7, 14 and so on up to 3598 are kept, and that makes 515.
    EXPECT_EQ(summary["samples"].size(), 515u) << "every 7th of 3601 (ceil(3601 / 600) = 7)";
}

TEST_F(GameSessionTest, AutoStartTakesTheFirstProfileAndRespectsTheUsersEndAndEarlierFailures) {
    const Json first = save([](Json& p) { p["exePath"] = R"(C:\Games\first.exe)"; });
    save([](Json& p) { p["exePath"] = R"(C:\Games\second.exe)"; });
    const auto game = process("first.exe", 10, 500);

    // The second profile's game comes first in the process list, yet the first profile gets the
    // session: the order of the profiles decides.
    auto events = tick({process("second.exe", 11), game});
    // At least one, because the same tick may report more than the start.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(gaming::gaming_event_to_json(events[0]), (Json{{"type", "started"}, {"profile", "Test game"}}));
    EXPECT_EQ(services->gaming->active_session()->profile_id, first["id"]);

    // Ended by the user: the same run gets no new session, the other game may.
    const auto ended = call_ok("gaming_session_stop");
    EXPECT_TRUE(tick({game}).empty());
    EXPECT_FALSE(services->gaming->active_session());
    // Automatic detection is off here, which must not lead to a start either.
    EXPECT_TRUE(tick({game}, false).empty());
    // A new run of the game, started after the end, does.
    events = tick({process("first.exe", 12, static_cast<std::uint64_t>(std::time(nullptr)) + 5)});
    ASSERT_GE(events.size(), 1u);
    call_ok("gaming_session_stop");

    // A start that fails is tried once per run of the game.
    services->gaming->with_profiles([](std::vector<GamingProfile>& profiles) {
        // Put straight into the stored profiles, since saving a profile with an unknown power plan
        // is refused. The start then fails on its own.
        profiles[1].power_plan = "00000000-0000-0000-0000-000000000001";
    });
    const auto failures_before = std::ranges::count_if(
        activity(), [](const auto& e) { return e.outcome == persistence::ActivityOutcome::Failed; });
    const auto other = process("second.exe", 20, 900);
    // The same run is shown three times, and the count of failures below may rise by one only.
    // Otherwise every tick would add a failed start to the activity log.
    EXPECT_TRUE(tick({other}).empty());
    EXPECT_TRUE(tick({other}).empty());
    EXPECT_TRUE(tick({other}).empty());
    const auto failures = std::ranges::count_if(
        activity(), [](const auto& e) { return e.outcome == persistence::ActivityOutcome::Failed; });
    EXPECT_EQ(failures - failures_before, 1);
    EXPECT_TRUE(applied_entries().empty());
    (void)ended;
}

TEST_F(GameSessionTest, RestoreAllEndsTheSessionFirstAndItIsNotStartedAgainForTheSameRun) {
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    const auto game = process("testgame.exe", 30, 400);
    // Automatic start is on in this profile, so the tick itself opens the session.
    ASSERT_FALSE(tick({game}).empty());
    const Json result = call_ok("recovery_restore_all");
    EXPECT_TRUE(result["reverted"].empty()) << "the session's own entries are undone by ending it";
    EXPECT_EQ(services->gaming->history().back().end_reason, "Restore all changes");
    EXPECT_TRUE(applied_entries().empty());
    // The game is still running. Without a note of this run, the watch would apply the settings
    // again right after everything was restored.
    EXPECT_TRUE(tick({game}).empty());
    EXPECT_FALSE(services->gaming->active_session());
    (void)profile;
}

TEST_F(GameSessionTest, LeftOverSessionIsEndedAtStartWithItsGroupReverted) {
    const std::string before = machine_state();
    // The plan is the single change of this session, which gives the "1 change(s)" in the sentence
    // below.
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", false}});
    // What a killed process leaves: the file and the applied entries, no session in memory.
    services->gaming->with_active([](gaming::ActiveSlot& slot) { slot.session.reset(); });
    // With no session in memory, the file is the only sign of one; it supplies the profile's name
    // and the group to revert.
    const auto text = gaming::recover_left_over_session(services::gaming_context(*services));
    EXPECT_EQ(text, "The gaming session for Test game was interrupted. 1 change(s) were restored.");
    EXPECT_EQ(services->gaming->history().back().end_reason, gaming::kEndedByCrash);
    EXPECT_FALSE(fs::exists(active_file()));
    EXPECT_EQ(machine_state(), before);
    // The first call removed the file, so a second one has nothing to report and restores nothing
    // twice.
    EXPECT_EQ(gaming::recover_left_over_session(services::gaming_context(*services)), std::nullopt);
}

// --- the active-session file ------------------------------------------------------------

TEST_F(GameSessionTest, AStartsSessionIsOnDiskBeforeAnyChangeAndReadersDoNotWaitForTheDisk) {
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    test::HeldDisk disk;
    auto starting = start_with_held_save(disk, profile);
    // Declared after the future and so destroyed before it. When a check fails, the disk is let go
    // first, and the future's destructor, which waits for its task, can finish.
    test::ReleaseAtExit release{disk};
    ASSERT_TRUE(disk.wait_for_writer()) << "the session was never saved";

    auto reading = std::async(std::launch::async, [&] { return services::active_game_session(*services); });
    // The writer is still held at this point, so an answer in time shows that reading the session
    // does not wait for the lock or the disk of the save.
    ASSERT_EQ(reading.wait_for(7s), std::future_status::ready) << "the session waited for the disk";
    const auto seen = reading.get();
    ASSERT_TRUE(seen);
    // What a crash now leaves: a session file to come, and nothing to undo yet.
    EXPECT_TRUE(applied_entries().empty());
    // The file comes first and the changes after it. In the other order, a crash between the two
    // would leave changed settings without a session file to recover from.
    EXPECT_NE(system->active_power_scheme().value(), other_plan);

    disk.release();
    const auto started = starting.get();
    ASSERT_TRUE(started) << app_error_debug(started.error());
    EXPECT_EQ(seen->id, started->id);
    // Reads the file the way the next program start would, and so checks what a crash would leave
    // at this point.
    const auto on_disk = gaming::take_left_over_session(active_file());
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->id, started->id);
    // The first save was made before any change, so this line shows that the session was saved
    // again once its changes were known.
    EXPECT_EQ(on_disk->applied, std::vector<std::string>{"Power plan switched"});
}

TEST_F(GameSessionTest, AStopDuringTheStartsHeldSaveIsWhatStaysOnDisk) {
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    const std::string before = machine_state();
    test::HeldDisk disk;
    auto starting = start_with_held_save(disk, profile);
    test::ReleaseAtExit release{disk};
    ASSERT_TRUE(disk.wait_for_writer()) << "the session was never saved";
    // Runs on its own thread, because the stop also has to deal with the session file while the
    // start's save is held.
    auto stopping = std::async(std::launch::async, [&] {
        return gaming::stop_session(services::gaming_context(*services), gaming::kEndedByYou);
    });
    // The stop has ended the session and is about to remove its file.
    for (int i = 0; i < 500 && services->gaming->history().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(services->gaming->history().size(), 1u);
    // The history shows that the session has ended but not that the stop has reached the file, so
    // it gets a little more time to arrive there before the disk is let go.
    std::this_thread::sleep_for(200ms);

    disk.release();
    EXPECT_TRUE(stopping.get());
    EXPECT_FALSE(starting.get()) << "the start must not bring back a session that was ended";
    // The held write finishes late. Were it to land after the removal, the next program start
    // would find a session that had long ended.
    EXPECT_FALSE(fs::exists(active_file())) << "the start's earlier save was written over the stop";
    EXPECT_FALSE(services->gaming->active_session());
    EXPECT_TRUE(applied_entries().empty());
    EXPECT_EQ(machine_state(), before);
}

// --- races ------------------------------------------------------------------------------

TEST_F(GameSessionTest, StopDuringStartWinsAndNothingStaysApplied) {
    const std::string before = machine_state();
    const Json profile = save([&](Json& p) { p["powerPlan"] = other_plan; });
    // Set before the thread begins, so the start cannot slip past the launcher.
    launcher->hold();
    std::optional<Result<gaming::ActiveSession>> started;
    std::thread start([&] {
        started = gaming::start_session(services::gaming_context(*services), profile["id"].get<std::string>(),
                                        true);
    });
    // From here the settings are applied and only the launch is pending, so the stop has something
    // real to undo.
    launcher->wait_until_held();
    const auto stopped = gaming::stop_session(services::gaming_context(*services), gaming::kEndedByYou);
    EXPECT_TRUE(stopped);
    launcher->release();
    // The result is written by the thread, so it is read only after the join.
    start.join();
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started) << "the start must not bring back a session that was ended";
    EXPECT_FALSE(services->gaming->active_session());
    EXPECT_FALSE(fs::exists(active_file()));
    EXPECT_TRUE(applied_entries().empty());
    EXPECT_EQ(machine_state(), before);
}

TEST_F(GameSessionTest, WatchDetectionDuringStartIsKept) {
    const Json profile = save([](Json& p) { p["autoActivate"] = false; });
    launcher->hold();
    std::optional<Result<gaming::ActiveSession>> started;
    std::thread start([&] {
        started = gaming::start_session(services::gaming_context(*services), profile["id"].get<std::string>(),
                                        true);
    });
    launcher->wait_until_held();
    // The watch finds the game while the start still sits in the launcher, and stores the pid in
    // the active session.
    tick({process("testgame.exe", 55)});
    launcher->release();
    start.join();
    ASSERT_TRUE(started && *started);
    // The start has to finish on the session as it now stands. Writing back the copy it had before
    // the launch would lose the pid that the watch stored.
    EXPECT_EQ((*started)->game_pid, 55u);
    EXPECT_EQ(services->gaming->active_session()->game_pid, 55u);
    EXPECT_EQ((*started)->applied, std::vector<std::string>{"Game launched"});
}

TEST_F(GameSessionTest, CommandAndWatchNeverBothStartASession) {
    const Json profile = save();
    const std::string id = profile["id"];
    const auto game = process("testgame.exe", 60);
    // Which thread comes first is up to the scheduler, so the race is repeated to meet both
    // outcomes and the overlaps between them.
    for (int round = 0; round < 100; ++round) {
        // Lets both threads go at the same moment; without it the first one created would nearly
        // always win.
        std::latch go(2);
        std::optional<Result<gaming::ActiveSession>> by_command;
        std::vector<gaming::GamingEvent> by_watch;
        std::thread a([&] {
            go.arrive_and_wait();
            by_command = gaming::start_session(services::gaming_context(*services), id, false);
        });
        std::thread b([&] {
            go.arrive_and_wait();
            by_watch = tick({game});
        });
        a.join();
        b.join();
        const bool watch_started = std::ranges::any_of(
            by_watch, [](const auto& e) { return std::holds_alternative<gaming::SessionStartedEvent>(e); });
        // Exactly one side must have started the session: equal values would mean both or neither.
        ASSERT_NE(by_command->has_value(), watch_started) << "round " << round;
        // Ended by the watch's rules, not the user's, so the next round may start again.
        ASSERT_TRUE(gaming::stop_session(services::gaming_context(*services), gaming::kEndedByClose));
        // A second stop must find nothing, which shows that the round left a single session.
        ASSERT_FALSE(gaming::stop_session(services::gaming_context(*services), gaming::kEndedByClose));
    }
    // One finished session for each round, so no start was counted twice or lost.
    EXPECT_EQ(services->gaming->history().size(), 100u);
}

TEST_F(GameSessionTest, ARuleLeavesAProcessTheSessionLoweredAlone) {
    // A real process is needed, because the priorities below are set on it and read back through
    // the process service.
    pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "30", nullptr);
        // Reached only if the program could not be started. Leaving at once keeps the child from
        // running on through the test as a second copy.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const auto pid = static_cast<std::uint32_t>(child);
    const auto identity = services->processes->process_identity(pid);
    ASSERT_TRUE(identity);
    const Json profile = save([](Json& p) {
        p["autoActivate"] = false;
        p["backgroundApps"] = Json::array({{{"exeName", "bg.exe"}, {"priority", "idle"}}});
    });
    call_ok("gaming_session_start", {{"profileId", profile["id"]}, {"launch", false}});
    // The list presents the child under the background app's name, so the session takes it for
    // that app.
    const auto bg = process("bg.exe", pid, 800);
    tick({bg});
    EXPECT_EQ(services->processes->priority_class(pid).value(), sys::PriorityClass::Idle);
    EXPECT_EQ(services->gaming->active_session()->applied, std::vector<std::string>{"bg.exe lowered to Low"});

    ASSERT_TRUE(processes::put_priority_rule(*services->process_manager,
                                             {.exe_name = "bg.exe", .priority = sys::PriorityClass::High}));
    // Same pid and start time as in the session's tick, so the rule meets the very run that the
    // session has lowered.
    const processes::RunningProcess running{.name = "bg.exe", .pid = pid, .start_time = 800};
    // An empty result means that the rule changed nothing, although its name matches and it asks
    // for High.
    EXPECT_TRUE(
        processes::apply_priority_rules(*services->process_manager, *services->activity, {&running, 1})
            .empty());
    EXPECT_EQ(services->processes->priority_class(pid).value(), sys::PriorityClass::Idle);

    call_ok("gaming_session_stop");
    // Ending the session gives back the priority from before it, not the one the rule asks for.
    EXPECT_EQ(services->processes->priority_class(pid).value(), sys::PriorityClass::Normal);
    kill(child, SIGKILL);
    // Collects the killed child, so that it does not stay behind as a zombie.
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace veltra
