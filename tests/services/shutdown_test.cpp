/*
 * Runs shutdown_services against in-memory fakes for ports, power requests and processes, together
 * with a real recovery journal kept in a temporary directory. Fixture owns these pieces and
 * parts() hands them over, so a test prepares state, shuts down once or twice and then inspects
 * the same objects. The fakes keep call logs and counters, which lets a test prove that a step
 * ran, or that a repeated run did nothing more. FakePorts is also used from the thread that closes
 * the forwards, so a mutex guards its lists. Its hold() blocks that thread to imitate a silent
 * router.
 */
#include "services/shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/fake_system.h"
#include "support/quiet_processes.h"
#include "support/temp_dir.h"

namespace veltra::services {
namespace {

using namespace std::chrono_literals;
using network::MappingProtocol;
using network::PortLease;
using network::PortLeases;
using network::RouterAccess;
using recovery::ChangeKind;
using recovery::JournalStatus;
using test::TempDir;

// Grants each request without touching the system and logs the calls in order. The last entry
// tells whether the handle was closed, and an unchanged size tells that a second shutdown made no
// power calls.
class FakePower : public sys::PowerRequests {
  public:
    // Mutable because the overridden methods are const yet must record their calls.
    mutable std::vector<std::string> log;
    Result<sys::PowerRequestHandle> create_power_request(std::string_view) const override {
        log.push_back("create");
        return 1;
    }
    Result<> set_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override {
        log.push_back("set");
        return {};
    }
    Result<> clear_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override {
        log.push_back("clear");
        return {};
    }
    Result<> close_power_request(sys::PowerRequestHandle) const override {
        log.push_back("close");
        return {};
    }
};

// Open forwards by id. The first close fails (after dropping the forward, as a router failure
// does); a close can be made to wait until the test lets it go on.
class FakePorts : public PortLeases {
  public:
    explicit FakePorts(std::vector<std::string> ids) : m_ids(std::move(ids)) {}

    std::vector<PortLease> load_previous_run() override { return {}; }
    void clear_previous_run() override {}
    RouterAccess& router() override { return m_router; }
    // Returns a copy made under the lock, so a caller can walk the ids while close_port_forward
    // erases from the list.
    std::vector<std::string> open_port_ids() const override {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }
    // No forward is ever reported as expired and none is left from a previous run, so whatever
    // closed() lists came through close_port_forward.
    std::vector<std::string> expired_port_ids(UtcTime) const override { return {}; }
    Result<> close_port_forward(std::string_view id) override {
        std::unique_lock lock(m_mutex);
        // Waiting gives up the mutex, so hold(false), closed() and open_port_ids() can still get
        // in while a close is blocked here.
        m_changed.wait(lock, [&] { return !m_hold; });
        m_closed.emplace_back(id);
        std::erase(m_ids, std::string(id));
        m_changed.notify_all();
        // The id has already been appended, so the first one closed compares equal to itself. With
        // p1, p2 and p3 closed in turn, p1 fails, while p2 and p3 are compared with p1 and
        // succeed.
        if (id == m_closed.front())
            return fail(AppError::os("the router did not answer"));
        return {};
    }
    std::optional<PortLease> close_expired_port(std::string_view) override { return std::nullopt; }

    std::vector<std::string> closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    // Call with true before shutdown to block the closes. Turning it off must notify, because a
    // blocked close only checks m_hold again when woken.
    void hold(bool on) {
        std::lock_guard lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    // Shares the condition variable with hold(), and each close notifies it after erasing its id.
    // The limit of 10 seconds turns a worker that never finishes into a false result instead of a
    // hung test.
    bool wait_until_all_closed() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_ids.empty(); });
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_ids;
    std::vector<std::string> m_closed;
    bool m_hold = false;
    // Every router call is answered with an error, so a test that reaches this object cannot
    // change a real router.
    struct : RouterAccess {
        Result<network::RouterInfo> discover_router() override { return fail(AppError::unsupported("no")); }
        Result<network::PortMapping> add_port_mapping(network::RouterMethod, MappingProtocol, std::uint16_t,
                                                      const std::string&, std::uint32_t,
                                                      const std::string&) override {
            return fail(AppError::unsupported("no"));
        }
        Result<> remove_port_mapping(network::RouterMethod, MappingProtocol, std::uint16_t,
                                     std::uint16_t) override {
            return fail(AppError::unsupported("no"));
        }
    } m_router;
};

// Holds `held` commit limits until they are all released once.
class FakeProcesses : public test::QuietProcesses {
  public:
    mutable std::size_t held = 0;
    mutable int release_calls = 0;

    // Returns the number released and leaves zero behind, so a second call reports 0.
    // release_calls still grows on such a call, which separates "asked and found nothing" from
    // "never asked".
    std::size_t remove_all_commit_limits() const override {
        ++release_calls;
        return std::exchange(held, 0);
    }
};

// Member order matters: keep_awake is built from power and journal from dir. Destruction runs the
// other way round, so the directory outlives the fixture's journal pointer.
struct Fixture {
    TempDir dir;
    std::shared_ptr<monitoring::MonitorState> monitor = std::make_shared<monitoring::MonitorState>(1000);
    std::shared_ptr<FakePorts> ports =
        std::make_shared<FakePorts>(std::vector<std::string>{"p1", "p2", "p3"});
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::shared_ptr<KeepAwake> keep_awake = std::make_shared<KeepAwake>(power);
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<recovery::RecoveryJournal> journal =
        std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
    std::vector<std::string> session_reasons;

    // Copies the pointers as they are now, so a member must be replaced before this call. The
    // session callback captures this, so the parts must not be used after the fixture is gone.
    // activity and port_close_wait keep their defaults unless a test sets them.
    ShutdownParts parts() {
        return {.monitor = monitor,
                .ports = ports,
                .keep_awake = keep_awake,
                .end_game_session = [this](std::string_view reason) { session_reasons.emplace_back(reason); },
                .processes = processes,
                .journal = journal};
    }

    // A new entry starts as Pending, so only another status needs the second step. Returns the
    // journal's id, by which the tests look the entry up after shutdown.
    std::string record(recovery::Change change, JournalStatus status) {
        auto id = journal->record_journal_change("limit", std::move(change), std::nullopt, false);
        EXPECT_TRUE(id);
        if (status != JournalStatus::Pending) {
            EXPECT_TRUE(journal->set_entry_status(*id, status, std::nullopt));
        }
        return *id;
    }
};

// The start time follows the pid (pid 10 gives 110) while name and size stay the same, so entries
// differ only by process.
recovery::CommitLimitChange commit_limit(std::uint32_t pid) {
    return {.pid = pid, .start_time = 100 + pid, .exe_name = "game.exe", .max_bytes = 1 << 30};
}

TEST(ShutdownTest, UndoesEverythingInOrderEvenWhenAPortFails) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake->start_keep_awake(std::nullopt, true));
    const auto first = f.record(commit_limit(10), JournalStatus::Applied);
    const auto second = f.record(commit_limit(11), JournalStatus::Applied);
    const auto working_set =
        f.record(recovery::WorkingSetLimitChange{.pid = 12, .max_bytes = 1 << 20}, JournalStatus::Applied);
    const auto pending = f.record(commit_limit(13), JournalStatus::Pending);
    const auto failed = f.record(commit_limit(14), JournalStatus::Failed);
    // One released limit is enough for both applied commit limit entries to become Reverted. The
    // number released is not matched against the number of entries.
    f.processes->held = 1;

    shutdown_services(f.parts());

    EXPECT_TRUE(f.monitor->stop.load());
    // The failed close of p1 must not stop p2 and p3 from being tried.
    EXPECT_EQ(f.ports->closed(), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_FALSE(f.keep_awake->keep_awake_state().on);
    EXPECT_EQ(f.power->log.back(), "close");
    EXPECT_EQ(f.session_reasons, (std::vector<std::string>{"Veltra was closed"}));

    // Only commit limits that were Applied change. The working set limit stays Applied, and the
    // Pending and Failed commit limits keep their status and get no message.
    const std::map<std::string, std::pair<JournalStatus, std::optional<std::string>>> expected{
        {first, {JournalStatus::Reverted, "Removed when Veltra was closed."}},
        {second, {JournalStatus::Reverted, "Removed when Veltra was closed."}},
        {working_set, {JournalStatus::Applied, std::nullopt}},
        {pending, {JournalStatus::Pending, std::nullopt}},
        {failed, {JournalStatus::Failed, std::nullopt}},
    };
    for (const auto& [id, state] : expected) {
        SCOPED_TRACE(id);
        auto entry = f.journal->find_entry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, state.first);
        EXPECT_EQ(entry->message, state.second);
    }
    // The same is on disk.
    auto reloaded = recovery::RecoveryJournal::load(f.journal->path());
    EXPECT_EQ(reloaded->find_entry(first)->status, JournalStatus::Reverted);
}

TEST(ShutdownTest, WithNoLimitHeldTheJournalIsNotWritten) {
    Fixture f;
    // Entries that exist only in memory: any save would create the file.
    recovery::JournalEntry entry{.id = "e1", .change = commit_limit(10), .status = JournalStatus::Applied};
    // The journal is swapped before parts() copies the pointer. held is still 0 here, so shutdown
    // asks for a release, gets 0 back and must leave the Applied entry alone.
    f.journal = std::make_shared<recovery::RecoveryJournal>(f.dir / "recovery-journal.json",
                                                            std::vector<recovery::JournalEntry>{entry});
    shutdown_services(f.parts());
    EXPECT_EQ(f.processes->release_calls, 1);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "recovery-journal.json"));
    EXPECT_EQ(f.journal->find_entry("e1")->status, JournalStatus::Applied);
}

TEST(ShutdownTest, RunningTwiceFindsNothingLeftAndWritesNothing) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake->start_keep_awake(30, false));
    f.record(commit_limit(10), JournalStatus::Applied);
    f.processes->held = 2;
    shutdown_services(f.parts());

    const auto journal_file = f.journal->path();
    const std::string journal_text = test::read_text(journal_file);
    // The time catches a rewrite with identical text, which comparing the contents alone would
    // miss. The list of names taken next catches extra files.
    const auto journal_time = std::filesystem::last_write_time(journal_file);
    const auto names = f.dir.names();
    const auto power_calls = f.power->log.size();
    const auto port_calls = f.ports->closed().size();

    shutdown_services(f.parts());

    EXPECT_EQ(f.dir.names(), names);
    EXPECT_EQ(test::read_text(journal_file), journal_text);
    EXPECT_EQ(std::filesystem::last_write_time(journal_file), journal_time);
    EXPECT_EQ(f.power->log.size(), power_calls);
    EXPECT_EQ(f.ports->closed().size(), port_calls);
    // The release is asked for on both runs. The second gets 0 because the first emptied held, and
    // that is why the journal stays untouched.
    EXPECT_EQ(f.processes->release_calls, 2);
}

TEST(ShutdownTest, AnUnansweredRouterDoesNotHoldTheExit) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake->start_keep_awake(std::nullopt, false));
    f.processes->held = 1;
    f.ports->hold(true);
    auto parts = f.parts();
    // Short enough to keep the test quick. The lower bound below proves that shutdown really
    // waited for the ports, the upper bound that it gave up on them.
    parts.port_close_wait = 100ms;

    const auto started = std::chrono::steady_clock::now();
    shutdown_services(parts);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
    // The later steps ran while the ports were still being closed.
    EXPECT_TRUE(f.ports->closed().empty());
    EXPECT_FALSE(f.keep_awake->keep_awake_state().on);
    EXPECT_EQ(f.processes->release_calls, 1);

    // The worker carries on and finishes once the router answers.
    f.ports->hold(false);
    ASSERT_TRUE(f.ports->wait_until_all_closed());
}

// The history's writer waits for more before it writes; what the last steps record (the end
// of a game session) must still be on disk once the exit is done.
TEST(ShutdownTest, TheActivityRecordedOnTheWayOutIsWrittenBeforeItEnds) {
    Fixture f;
    // With a delay of one hour the writer cannot save by itself during the test, so the file's
    // contents must come from the shutdown.
    auto activity = std::make_shared<persistence::ActivityLog>(
        f.dir / "activity.json", std::vector<persistence::ActivityEntry>{}, std::chrono::hours(1));
    const auto earlier =
        persistence::record_activity(*activity, persistence::ActivityCategory::Tweak, "Applied");
    std::optional<persistence::ActivityEntry> ended;
    auto parts = f.parts();
    parts.activity = activity;
    // Replaces the fixture's callback, so session_reasons stays empty here. The entry is recorded
    // during shutdown itself, which means the history has to be written after this step.
    parts.end_game_session = [&](std::string_view) {
        ended =
            persistence::record_activity(*activity, persistence::ActivityCategory::Gaming, "Session ended");
    };

    shutdown_services(parts);

    ASSERT_TRUE(ended);
    EXPECT_EQ(persistence::load_activity(f.dir / "activity.json"),
              (std::vector<persistence::ActivityEntry>{earlier, *ended}));
}

}  // namespace
}  // namespace veltra::services
