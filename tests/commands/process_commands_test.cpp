// The process and memory-limit commands through the dispatcher, on services loaded from a temp
// emulated machine, against real `sleep` children.

#include "commands/processes.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "monitoring/monitor_state.h"
#include "monitoring/monitor_tick.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/linux/linux_launcher.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/linux_system_reader.h"
#include "processes/process_fixtures.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using namespace std::chrono_literals;
using json::Json;
using processes::MemoryLimitKind;
using processes::fixtures::Child;
using processes::fixtures::ps_nice;
using processes::fixtures::ScriptedProcesses;
using recovery::JournalStatus;
using test::error_reply;
using test::keys_of;

// The total memory handed to memory_limit_apply_with_total, so that the accepted range does not
// depend on the host. It equals 16384 MB, and the largest accepted limit is 16383 MB.
constexpr std::uint64_t kSixteenGiB = 16ull << 30;

// The state letter of /proc/{pid}/stat ('Z' once ended but not yet reaped), or 0 when gone.
char state_of(pid_t pid) {
    // The error_code form keeps a failed lookup from throwing; a process that has gone is an
    // ordinary answer here.
    std::error_code ec;
    if (!fs::exists(fmt::format("/proc/{}/stat", pid), ec))
        return 0;
    const std::string stat = test::read_text(fmt::format("/proc/{}/stat", pid));
    // The name in parentheses may itself contain ')', so the search runs from the end. In "7
    // (sleep) S 1" the last ')' is at index 8 and the state letter at index 10.
    const auto close = stat.rfind(')');
    // A text without ')' or one that stops right after it counts as gone, and the bounds test
    // keeps the index inside the string.
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Not ended; the child is reaped only by its fixture, so its pid cannot name another process.
bool alive(pid_t pid) {
    // An ended child keeps its /proc entry as 'Z' until the fixture reaps it. Waiting for the
    // entry to vanish would never see the end of a terminated child.
    const char state = state_of(pid);
    return state != 0 && state != 'Z';
}

// A ProcessAccess that reports every process as it was at an earlier run: what the protection
// check sees when the pid is reused between the check and the act.
class StaleIdentities : public ScriptedProcesses {
  public:
    explicit StaleIdentities(const sys::ProcessAccess& real) : ScriptedProcesses(real) {
        on_identity = [this](std::uint32_t pid) -> Result<sys::ProcessIdentity> {
            // A failed lookup is passed on unchanged; only an identity that was found gets the
            // wrong start time.
            auto identity = TRY(this->real.process_identity(pid));
            // The size of the shift does not matter. The start time only has to differ from the
            // one the running process has.
            identity.start_time -= 10'000'000;
            return identity;
        };
    }
};

// Runs `after_limit` once a working-set limit is in force.
class HookedLimits : public ScriptedProcesses {
  public:
    using ScriptedProcesses::ScriptedProcesses;
    // Set after the object was handed to the services, which hold it as const. The test therefore
    // keeps its own non-const pointer. An empty function means no hook.
    std::function<void()> after_limit;
    Result<sys::WorkingSetState> limit_working_set(std::uint32_t pid, std::uint64_t start,
                                                   std::uint64_t max) const override {
        // The real limit is set first, so the hook runs at a moment when the process is already
        // bound by it.
        auto before = real.limit_working_set(pid, start, max);
        // A limit that failed does not trigger the hook.
        if (before && after_limit)
            after_limit();
        return before;
    }
};

// Each test gets its own child process, opener script and services. Commands act on the real child
// through LinuxProcesses, and the tests check the effect through /proc and ps, not only through
// the reply.
class ProcessCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        opener = dir / "opener.sh";
        // The script appends each argument on a line of its own to a log beside itself,
        // opener.sh.log. A second start would add a second line.
        test::write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n");
        // The launcher can start the script only if it is executable.
        fs::permissions(opener, fs::perms::owner_all);
        // Comes last because rebuild uses the opener path as its default.
        rebuild();
    }

    // An unset field means the default: the real processes for a null pointer, the logging script
    // for an empty opener.
    struct Options {
        std::shared_ptr<const sys::ProcessAccess> processes;
        std::string opener;
    };

    // New services and a new dispatcher over the same machine and data folder.
    void rebuild(Options options = {}) {
        build(
            register_process_commands,
            {
                .processes = options.processes ? options.processes : real,
                .launcher = std::make_shared<platform::LinuxLauncher>(platform::LinuxLauncherOptions{
                    .opener = options.opener.empty() ? opener.string() : options.opener, .machine = machine}),
            });
    }

    // One monitor tick over `monitor`, published as the monitor thread does.
    void tick(monitoring::SystemMonitor& monitor, double dt_secs) {
        // Measures without the monitor thread, so a test decides when a snapshot exists. The tick
        // goes into the current services, so it has to follow the last rebuild.
        auto measured = monitor.measure(dt_secs, 0);
        monitoring::publish_tick(*services->monitor, measured.snapshot,
                                 monitoring::snapshot_to_sample(measured.snapshot),
                                 std::move(measured.processes));
    }

    fs::path opener;
    // Shared by the default services and the tests, which also ask it directly to compare a reply
    // with what the system reports.
    std::shared_ptr<platform::LinuxProcesses> real = std::make_shared<platform::LinuxProcesses>();
    // A real `sleep` process. The fixture alone reaps it, which keeps its pid reserved after a
    // command has ended it.
    Child child;
};

TEST_F(ProcessCommandsTest, UnreadableArgumentsAreRefusedBeforeAnythingHappens) {
    const std::uint32_t pid = child.upid();
    // The rows cover missing keys, wrong types, unknown names and values out of range. A pid of
    // 4294967296 is one above the largest 32-bit number and must be refused, since cutting it down
    // would turn it into pid 0. A priority given as an object must have exactly one known name
    // with null as its value, so both {"idle": 1} and two names at once are refused.
    const struct {
        std::string command;
        Json args;
        std::string key;
        std::string missing;  // the exact detail when the key is missing
    } cases[] = {
        {"process_details", Json::object(), "pid", "command process_details missing required key pid"},
        {"process_open_location", {{"pid", "1"}}, "pid", ""},
        {"process_set_priority",
         {{"pid", pid}},
         "priority",
         "command process_set_priority missing required key priority"},
        {"process_set_priority", {{"pid", -1}, {"priority", "idle"}}, "pid", ""},
        {"process_set_priority", {{"pid", pid}, {"priority", "turbo"}}, "priority", ""},
        {"process_set_priority", {{"pid", pid}, {"priority", {{"idle", 1}}}}, "priority", ""},
        {"process_set_priority",
         {{"pid", pid}, {"priority", {{"idle", nullptr}, {"high", nullptr}}}},
         "priority",
         ""},
        {"process_terminate", {{"pid", 4294967296ull}, {"confirmed", true}}, "pid", ""},
        {"process_terminate", {{"pid", pid}, {"confirmed", "yes"}}, "confirmed", ""},
        {"process_terminate", {{"pid", pid}, {"confirmed", true}, {"startTime", "soon"}}, "startTime", ""},
        {"process_set_priority", {{"pid", pid}, {"priority", "idle"}, {"startTime", -5}}, "startTime", ""},
        {"process_terminate",
         {{"pid", pid}},
         "confirmed",
         "command process_terminate missing required key confirmed"},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "resident"}, {"maxMb", 64u}, {"acknowledged", true}},
         "kind",
         ""},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "commit"}, {"maxMb", 1.5}, {"acknowledged", true}},
         "maxMb",
         ""},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "commit"}, {"maxMb", 300u}, {"acknowledged", nullptr}},
         "acknowledged",
         ""},
        // The first unreadable argument is the one named.
        {"memory_limit_apply", {{"pid", "x"}, {"kind", "bad"}}, "pid", ""},
    };
    for (const auto& c : cases) {
        const auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok) << c.args.dump();
        // Argument errors are a bare string, unlike the objects of command errors, and the text is
        // taken out right below.
        ASSERT_TRUE(reply.body.is_string()) << reply.body.dump();
        const std::string text = reply.body.get<std::string>();
        const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        // The wording of the reader is left open for most rows, but some reason must follow the
        // prefix.
        EXPECT_GT(text.size(), prefix.size()) << text;
        if (!c.missing.empty()) {
            EXPECT_EQ(text, prefix + c.missing);
        }
    }
    EXPECT_TRUE(alive(child.pid()));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_TRUE(journal().empty());
    // Unreadable arguments stop the call before it is recorded. This differs from a readable
    // request that the command refuses, which does leave a Failed entry.
    EXPECT_TRUE(activity().empty());
}

TEST_F(ProcessCommandsTest, PriorityIsJournalledReadBackAndRecorded) {
    const std::uint32_t pid = child.upid();
    // Both spellings of a class are read.
    const Json id = call_ok("process_set_priority", {{"pid", pid}, {"priority", {{"belowNormal", nullptr}}}});
    ASSERT_TRUE(id.is_string());
    // Below normal is carried out as a nice value of 10 on Linux; ps reads it from the child
    // itself.
    EXPECT_EQ(ps_nice(child.pid()), 10);

    const Json details = call_ok("process_details", {{"pid", pid}});
    EXPECT_EQ(keys_of(details),
              (std::vector<std::string>{"identity", "priority", "memory", "protectedReason"}));
    // The name comes back in the plain string form, although the request used the object form.
    EXPECT_EQ(details["priority"], "belowNormal");
    EXPECT_EQ(details["protectedReason"], nullptr);
    EXPECT_EQ(keys_of(details["identity"]),
              (std::vector<std::string>{"pid", "startTime", "exeName", "exePath", "ownedByCurrentUser",
                                        "isCritical", "sessionId"}));
    EXPECT_EQ(details["identity"]["pid"], pid);
    // The start time in the details is the one that LinuxProcesses itself reports for the child.
    EXPECT_EQ(details["identity"]["startTime"], real->process_identity(pid)->start_time);
    EXPECT_EQ(details["identity"]["exeName"], "sleep");
    EXPECT_EQ(keys_of(details["memory"]),
              (std::vector<std::string>{"workingSet", "peakWorkingSet", "privateBytes", "pageFaultCount",
                                        "wsMin", "wsMax", "wsHardMaxEnabled"}));

    auto entries = journal();
    // One change makes one entry; the read of the details in between adds none.
    ASSERT_EQ(entries.size(), 1u);
    // The reply of the command is the id of the journal entry, which is what a later undo needs.
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(entries[0].status, JournalStatus::Applied);
    EXPECT_EQ(entries[0].description, "Set sleep priority to Below normal");
    EXPECT_EQ(entries[0].group_id, std::nullopt);
    EXPECT_FALSE(entries[0].temporary);

    // The class it already has, and realtime, are refused without a journal entry.
    EXPECT_EQ(call("process_set_priority", {{"pid", pid}, {"priority", "belowNormal"}}).body,
              error_reply("conflict", "Conflict: sleep already runs at Below normal priority"));
    // Realtime is a readable class name, so it passes the argument reader and is refused by the
    // command itself.
    EXPECT_EQ(call("process_set_priority", {{"pid", pid}, {"priority", "realtime"}}).body,
              error_reply(
                  "forbidden",
                  "Not allowed: Realtime priority can make Windows unresponsive and is never set by Veltra"));
    EXPECT_EQ(journal().size(), 1u);
    // The nice value is checked again, because a refused call must not have touched the class set
    // before.
    EXPECT_EQ(ps_nice(child.pid()), 10);

    const auto recorded = activity();
    // One success and two refusals. Refused priority changes are recorded too, each with its error
    // text as the detail.
    ASSERT_EQ(recorded.size(), 3u);
    // Listed oldest first, as the activity list is. Only the successful change carries a journal
    // id, since the refusals made no entry.
    const struct {
        std::string title;
        persistence::ActivityOutcome outcome;
        std::string detail;
        std::vector<std::string> journal_ids;
    } expected[] = {
        {"Set sleep priority to Below normal",
         persistence::ActivityOutcome::Success,
         "",
         {id.get<std::string>()}},
        {"Set sleep priority to Below normal",
         persistence::ActivityOutcome::Failed,
         "Conflict: sleep already runs at Below normal priority",
         {}},
        {"Set sleep priority to Realtime",
         persistence::ActivityOutcome::Failed,
         "Not allowed: Realtime priority can make Windows unresponsive and is never set by Veltra",
         {}},
    };
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i].category, persistence::ActivityCategory::Process);
        EXPECT_EQ(recorded[i].title, expected[i].title);
        EXPECT_EQ(recorded[i].outcome, expected[i].outcome);
        EXPECT_EQ(recorded[i].detail, expected[i].detail);
        EXPECT_EQ(recorded[i].journal_ids, expected[i].journal_ids);
    }
}

TEST_F(ProcessCommandsTest, PriorityOfAProcessWithoutIdentityIsRecordedUnderItsPid) {
    // The pid is read while the child still runs; after stop() it names no process.
    const std::uint32_t pid = child.upid();
    child.stop();
    const auto reply = call("process_set_priority", {{"pid", pid}, {"priority", "idle"}});
    EXPECT_EQ(reply.body,
              error_reply("not_found", fmt::format("Not found: process {} is no longer running", pid)));
    ASSERT_EQ(activity().size(), 1u);
    // Without an identity there is no program name, so the title falls back to the pid. The class
    // "idle" is shown to users as "Low".
    EXPECT_EQ(activity()[0].title, fmt::format("Set {} priority to Low", pid));
}

TEST_F(ProcessCommandsTest, TerminationNeedsConfirmationAndEndsOnlyWhatMayBeEnded) {
    const std::uint32_t pid = child.upid();
    // Confirmation is asked for even when the process could be ended, and the child must survive
    // the refusal.
    EXPECT_EQ(call("process_terminate", {{"pid", pid}, {"confirmed", false}}).body,
              error_reply("invalid_input", "Invalid input: termination must be confirmed by the user"));
    EXPECT_TRUE(alive(child.pid()));
    // Pid 4 is the System process on Windows and is refused although the request is confirmed.
    EXPECT_EQ(call("process_terminate", {{"pid", 4u}, {"confirmed", true}}).body,
              error_reply("forbidden", "Not allowed: Windows kernel process"));

    // The reply is the program name, which the page can show after the process itself is gone.
    EXPECT_EQ(call_ok("process_terminate", {{"pid", pid}, {"confirmed", true}}), "sleep");
    // The process ends some time after the signal, so the test polls its state for up to 200 * 10
    // ms = 2 seconds.
    for (int i = 0; i < 200 && alive(child.pid()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(child.pid()));
    EXPECT_TRUE(journal().empty()) << "ending a process cannot be undone, so it is not journalled";

    const auto recorded = activity();
    ASSERT_EQ(recorded.size(), 3u);
    // A refused request is titled with the pid, a successful one with the program name.
    EXPECT_EQ(recorded[0].title, fmt::format("End process {}", pid));
    EXPECT_EQ(recorded[0].outcome, persistence::ActivityOutcome::Failed);
    EXPECT_EQ(recorded[0].detail, "Invalid input: termination must be confirmed by the user");
    EXPECT_EQ(recorded[1].title, "End process 4");
    EXPECT_EQ(recorded[1].detail, "Not allowed: Windows kernel process");
    EXPECT_EQ(recorded[2].title, "Ended sleep");
    EXPECT_EQ(recorded[2].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(recorded[2].detail, "");
    EXPECT_TRUE(recorded[2].journal_ids.empty());
    for (const auto& entry : recorded)
        EXPECT_EQ(entry.category, persistence::ActivityCategory::Process);
}

// The act names the run of the process that the protection check saw: a pid that names
// another run by then is refused and left alone.
TEST_F(ProcessCommandsTest, APidWhoseStartTimeChangedIsNeverTouched) {
    // Identities now carry a shifted start time, while the acts still reach the real process. The
    // check passes, and the act then finds a run that does not match.
    rebuild({.processes = std::make_shared<StaleIdentities>(*real)});
    const std::uint32_t pid = child.upid();
    const Json gone =
        error_reply("not_found", fmt::format("Not found: process {} is no longer running", pid));
    // Taken before the calls, because the child inherits its limits from the test process and they
    // may be anything.
    const std::string address_limits = processes::fixtures::address_limits(child.pid());

    EXPECT_EQ(call("process_terminate", {{"pid", pid}, {"confirmed", true}}).body, gone);
    EXPECT_EQ(call("process_set_priority", {{"pid", pid}, {"priority", "idle"}}).body, gone);
    // Called directly, since no monitor tick was published and the dispatcher's command would stop
    // for lack of a memory total.
    auto limited = memory_limit_apply_with_total(
        *services, kSixteenGiB,
        {.pid = pid, .kind = MemoryLimitKind::Commit, .max_mb = 512, .acknowledged = true});
    ASSERT_FALSE(limited);
    EXPECT_EQ(app_error_to_json(limited.error()), gone);

    EXPECT_TRUE(alive(child.pid()));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(processes::fixtures::address_limits(child.pid()), address_limits);
    const auto entries = journal();
    // Two entries for three calls: the priority change and the memory limit are journalled, while
    // ending a process is not.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        // The entry is written before the act. When the act is refused it stays as RolledBack with
        // the reason, so the journal does not claim a change that never happened.
        EXPECT_EQ(entry.status, JournalStatus::RolledBack) << entry.description;
        EXPECT_EQ(entry.message, gone["message"]);
    }
    // A limit that was rolled back must not be offered for undoing.
    EXPECT_TRUE(processes::list_memory_limits(*services->journal).empty());
}

// The page sends the start time its list showed: a run other than that one is refused before
// anything is recorded or changed, and the start time of the list names the run itself.
TEST_F(ProcessCommandsTest, TheStartTimeTheListShowedNamesTheRunActedOn) {
    const std::uint32_t pid = child.upid();
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
    // The list is empty until a tick is published, so this has to run before the start time can be
    // read.
    tick(monitor, 0.02);
    std::uint64_t shown = 0;
    for (const auto& p : call_ok("processes_list"))
        if (p["pid"] == pid)
            shown = p["startTime"].get<std::uint64_t>();
    // Zero would mean that the child was not in the list, and every check below would then use a
    // made-up start time.
    ASSERT_NE(shown, 0u);
    const std::string address_limits = processes::fixtures::address_limits(child.pid());
    const Json reused = error_reply(
        "conflict",
        fmt::format("Conflict: process {} has ended since it was shown; its id now names another process",
                    pid));

    // The list counts start times in seconds, so these are the nearest wrong values on both sides.
    // The match must be exact, not just close.
    for (const std::uint64_t other : {shown - 1, shown + 1}) {
        EXPECT_EQ(call("process_terminate", {{"pid", pid}, {"confirmed", true}, {"startTime", other}}).body,
                  reused);
        EXPECT_EQ(
            call("process_set_priority", {{"pid", pid}, {"priority", "idle"}, {"startTime", other}}).body,
            reused);
        // A tick was published above, so this command gets past the wait for the memory total and
        // fails on the start time alone.
        EXPECT_EQ(call("memory_limit_apply", {{"pid", pid},
                                              {"kind", "commit"},
                                              {"maxMb", 512u},
                                              {"acknowledged", true},
                                              {"startTime", other}})
                      .body,
                  reused);
    }
    EXPECT_TRUE(alive(child.pid()));
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(processes::fixtures::address_limits(child.pid()), address_limits);
    EXPECT_TRUE(journal().empty());
    const auto refusals = activity();
    // Three commands with two wrong start times each make six refusals, and each is recorded
    // although none reached the journal.
    ASSERT_EQ(refusals.size(), 6u);
    for (const auto& entry : refusals) {
        EXPECT_EQ(entry.outcome, persistence::ActivityOutcome::Failed) << entry.title;
        EXPECT_EQ(entry.detail, reused["message"]) << entry.title;
    }

    // The shown run, and null for "not given", act as without the key.
    EXPECT_TRUE(call_ok("process_set_priority", {{"pid", pid}, {"priority", "idle"}, {"startTime", shown}})
                    .is_string());
    // The idle class is carried out as nice 19, the lowest priority on Linux.
    EXPECT_EQ(ps_nice(child.pid()), 19);
    EXPECT_TRUE(call_ok("memory_limit_apply", {{"pid", pid},
                                               {"kind", "commit"},
                                               {"maxMb", 512u},
                                               {"acknowledged", true},
                                               {"startTime", nullptr}})
                    .is_string());
    // 512 MB is 512 * 2^20 = 536,870,912 bytes. The space after the number keeps a longer number
    // that starts with the same digits from matching.
    EXPECT_TRUE(
        processes::fixtures::address_limits(child.pid()).starts_with(fmt::format("{} ", 512ull << 20)));
    // Comes last because it ends the child that the earlier calls need.
    EXPECT_EQ(call_ok("process_terminate", {{"pid", pid}, {"confirmed", true}, {"startTime", shown}}),
              "sleep");
    for (int i = 0; i < 200 && alive(child.pid()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(child.pid()));
}

TEST_F(ProcessCommandsTest, MemoryLimitWaitsForTheMonitorAndRecordsNothingUntilThen) {
    const std::uint32_t pid = child.upid();
    // Not even the acknowledgement is looked at before there is a snapshot.
    EXPECT_EQ(call("memory_limit_apply",
                   {{"pid", pid}, {"kind", "workingSet"}, {"maxMb", 64u}, {"acknowledged", false}})
                  .body,
              error_reply("error", "memory information is not available yet"));
    // The call stopped for lack of a snapshot is not recorded as a failed attempt, unlike one
    // refused for its values.
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(journal().empty());
    // Listing the limits reads the journal and works without a snapshot.
    EXPECT_EQ(call_ok("memory_limits"), Json::array());

    // After one tick of the real monitor the machine's memory is known and the limit goes on.
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
    tick(monitor, 1.0);
    // 64 MB is the smallest working-set limit accepted, so it fits on any host with more memory
    // than that.
    const Json id = call_ok("memory_limit_apply",
                            {{"pid", pid}, {"kind", "workingSet"}, {"maxMb", 64u}, {"acknowledged", true}});
    ASSERT_TRUE(id.is_string()) << id.dump();
    const Json limits = call_ok("memory_limits");
    ASSERT_EQ(limits.size(), 1u) << limits.dump();
    EXPECT_EQ(limits[0]["pid"], pid);
}

TEST_F(ProcessCommandsTest, MemoryLimitBoundsOneLimitPerKindAndTheListing) {
    const std::uint32_t pid = child.upid();
    // Goes past the dispatcher to fix the memory total at 16 GiB. Through the command the upper
    // bound would change with the host.
    auto apply = [&](MemoryLimitKind kind, std::uint64_t mb, bool acknowledged = true) {
        return memory_limit_apply_with_total(
            *services, kSixteenGiB, {.pid = pid, .kind = kind, .max_mb = mb, .acknowledged = acknowledged});
    };
    // The first row has a valid size and fails only for the missing acknowledgement. The others
    // lie one step outside the range: 63 is below the working-set minimum of 64, 255 below the
    // commit minimum of 256, and 16384 is the whole memory, one above the maximum.
    const struct {
        MemoryLimitKind kind;
        std::uint64_t mb;
        bool acknowledged;
        std::string message;
    } refused[] = {
        {MemoryLimitKind::WorkingSet, 64, false,
         "Invalid input: the stability warning must be acknowledged first"},
        {MemoryLimitKind::WorkingSet, 63, true, "Invalid input: limit must be between 64 MB and 16383 MB"},
        {MemoryLimitKind::Commit, 255, true, "Invalid input: limit must be between 256 MB and 16383 MB"},
        {MemoryLimitKind::Commit, 16384, true, "Invalid input: limit must be between 256 MB and 16383 MB"},
    };
    for (const auto& r : refused) {
        auto result = apply(r.kind, r.mb, r.acknowledged);
        ASSERT_FALSE(result) << r.mb;
        EXPECT_EQ(app_error_message(result.error()), r.message);
    }
    // All four refusals happen before a journal entry is made.
    EXPECT_TRUE(journal().empty());

    // Both ends of the range are allowed: 64 is accepted here, and 16383 for the commit limit
    // further down.
    auto working_set = apply(MemoryLimitKind::WorkingSet, 64);
    ASSERT_TRUE(working_set) << app_error_debug(working_set.error());
    // A second limit of the same kind is refused even with another size, so a limit has to be
    // undone before it can be changed.
    auto again = apply(MemoryLimitKind::WorkingSet, 128);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_message(again.error()), "Conflict: this process already has a limit of that type");
    // A limit of the other kind may stand beside the first one.
    auto commit = apply(MemoryLimitKind::Commit, 16383);
    ASSERT_TRUE(commit) << app_error_debug(commit.error());
    EXPECT_TRUE(
        processes::fixtures::address_limits(child.pid()).starts_with(fmt::format("{} ", 16383ull << 20)))
        << processes::fixtures::address_limits(child.pid());

    const auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].description, "Working-set limit 64 MB on sleep");
    EXPECT_EQ(entries[1].description, "Committed-memory limit 16383 MB on sleep");
    const auto start = real->process_identity(pid)->start_time;
    // The variant is checked before its fields are read. Only the start time and the size are
    // compared for this change, while the commit change below is compared as a whole.
    const auto* ws = std::get_if<recovery::WorkingSetLimitChange>(&entries[0].change);
    ASSERT_NE(ws, nullptr);
    // The start time is stored with the pid, so an entry names one run of the process and not
    // whatever uses the pid later.
    EXPECT_EQ(ws->start_time, start);
    EXPECT_EQ(ws->max_bytes, 64ull << 20);
    EXPECT_EQ(entries[1].change,
              recovery::Change(recovery::CommitLimitChange{pid, start, "sleep", 16383ull << 20}));
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.status, JournalStatus::Applied);
        EXPECT_EQ(entry.message, std::nullopt);
    }

    const Json limits = call_ok("memory_limits");
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(keys_of(limits[0]),
              (std::vector<std::string>{"entryId", "kind", "pid", "exeName", "maxBytes", "createdAt"}));
    // The id in the list is the one that the apply call returned, so the page can undo a limit
    // straight from the list.
    EXPECT_EQ(limits[0]["entryId"], *working_set);
    EXPECT_EQ(limits[0]["kind"], "workingSet");
    EXPECT_EQ(limits[1]["kind"], "commit");
    EXPECT_EQ(limits[1]["maxBytes"], 16383ull << 20);

    const auto recorded = activity();
    // Four refusals, the working-set limit, the repeated one and the commit limit make seven.
    // Index 4 is therefore the first success and index 6 the last.
    ASSERT_EQ(recorded.size(), 7u);
    // The title names the pid and the requested size, so a refused attempt can be recognised as
    // well.
    EXPECT_EQ(recorded[0].title, fmt::format("Working-set limit of 64 MB on process {}", pid));
    EXPECT_EQ(recorded[0].outcome, persistence::ActivityOutcome::Failed);
    EXPECT_EQ(recorded[2].title, fmt::format("Committed-memory limit of 255 MB on process {}", pid));
    EXPECT_EQ(recorded[4].journal_ids, std::vector<std::string>{*working_set});
    EXPECT_EQ(recorded[4].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(recorded[5].detail, "Conflict: this process already has a limit of that type");
    EXPECT_EQ(recorded[6].journal_ids, std::vector<std::string>{*commit});
    for (const auto& entry : recorded)
        EXPECT_EQ(entry.category, persistence::ActivityCategory::Memory);
}

// Once the limit is in force the answer is success: an error answer would tell the user that
// nothing changed while the limit holds.
TEST_F(ProcessCommandsTest, ALimitInForceIsAnsweredAsSuchWhenTheJournalCannotBeSavedAfterIt) {
    auto hooked = std::make_shared<HookedLimits>(*real);
    // Must come before the journal path is read, because the path is taken from the services that
    // the call below uses.
    rebuild({.processes = hooked});
    const fs::path journal_file = services->journal->path();
    // Captures the local path by reference, which holds because the hook runs only during the
    // apply call in this test.
    hooked->after_limit = [&] {
        // A folder in place of the file: every later save fails.
        fs::remove(journal_file);
        // The inner folder keeps the outer one from being empty, so a plain remove cannot clear
        // the way for a new file.
        fs::create_directories(journal_file / "blocked");
    };
    const std::uint32_t pid = child.upid();
    auto id = memory_limit_apply_with_total(
        *services, kSixteenGiB,
        {.pid = pid, .kind = MemoryLimitKind::WorkingSet, .max_mb = 100, .acknowledged = true});
    ASSERT_TRUE(id) << app_error_debug(id.error());

    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    // The journal in memory moves on to Applied although its file could not be written.
    EXPECT_EQ(entries[0].status, JournalStatus::Applied);
    // The message must exist before it is dereferenced below.
    ASSERT_TRUE(entries[0].message.has_value());
    EXPECT_TRUE(entries[0].message->starts_with(
        "The limit is in force, but the recovery journal could not be saved: File error: "))
        << *entries[0].message;
    // Shows that the limit really holds: 100 MB is 104,857,600 bytes, read back from the process
    // access and not from the journal.
    EXPECT_EQ(real->process_memory(pid)->ws_max, 100ull << 20);
    ASSERT_EQ(processes::list_memory_limits(*services->journal).size(), 1u) << "listed, so it can be undone";
    const auto recorded = activity();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].outcome, persistence::ActivityOutcome::Success);
    // The failed save reaches the user as the detail of a successful entry, with the same text as
    // the journal message.
    EXPECT_EQ(recorded[0].detail, *entries[0].message);
}

TEST_F(ProcessCommandsTest, OpenLocationShowsTheExecutablesFolderOrSaysItHasNone) {
    // A program whose file was deleted while it runs has no location to show.
    const fs::path copy = dir / "bin" / "sleep";
    fs::create_directories(copy.parent_path());
    // A private copy is run, so its file can be deleted without touching the system's own `sleep`.
    fs::copy_file("/usr/bin/sleep", copy);
    Child orphan({copy.string(), "30"});
    // Linux keeps a running program alive after its file is deleted, so the process goes on
    // without a usable path.
    fs::remove(copy);
    const std::uint32_t ended = child.upid();
    child.stop();  // its pid now names nothing
    Child running;

    const Json unavailable = error_reply(
        "unsupported", "Not supported on this system: The file location is not available for this process.");
    // A deleted program file and an ended process get the same answer; the command does not report
    // the second as "not found".
    EXPECT_EQ(call("process_open_location", {{"pid", orphan.upid()}}).body, unavailable);
    EXPECT_EQ(call("process_open_location", {{"pid", ended}}).body, unavailable);

    // The reply is null because there is nothing to report beyond the start of the opener.
    EXPECT_EQ(call_ok("process_open_location", {{"pid", running.upid()}}), nullptr);
    const fs::path log = opener.string() + ".log";
    // The opener runs as a process of its own after the reply, so its log may appear late; the
    // wait is at most 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(10ms);
    // The log can exist before its line is written. The pause also gives an unwanted second start
    // the time to show up.
    std::this_thread::sleep_for(50ms);
    const auto exe = real->process_identity(running.upid())->exe_path.value();
    // The opener gets the folder and not the program file, as its single argument.
    EXPECT_EQ(test::read_text(log), fs::path(exe).parent_path().string() + "\n") << "only the one start";
    EXPECT_TRUE(journal().empty());
    // Showing a folder changes nothing on the machine, so it is not recorded.
    EXPECT_TRUE(activity().empty());

    // With an opener that does not exist, the start itself fails, and that failure must reach the
    // reply instead of being lost after the call.
    rebuild({.opener = (dir / "missing-opener").string()});
    EXPECT_EQ(call("process_open_location", {{"pid", running.upid()}}).body,
              error_reply("os_error",
                          fmt::format("Windows reported an error: could not open File Explorer: {}: No such "
                                      "file or directory",
                                      (dir / "missing-opener").string())));
}

TEST_F(ProcessCommandsTest, SettingsPagesAreRecordedOnTheEmulatedMachine) {
    ASSERT_TRUE(open_display_settings_blocking(*services));
    auto launches = emulated::list_launches(*machine);
    ASSERT_TRUE(launches);
    ASSERT_EQ(launches->size(), 1u);
    // The page is kept as the address that was asked for; nothing is opened on the host.
    EXPECT_EQ((*launches)[0].uri, "ms-settings:display-advanced");

    // A full section keeps the newest pages only.
    ASSERT_TRUE(machine->update([](Json& state) -> Result<> {
        auto held = TRY(emulated::read_launches(state));
        // Fills the list up to its limit with copies of the first launch. This needs the launch
        // recorded above, since an empty list has no front.
        held.resize(emulated::kMaxLaunches, held.front());
        emulated::write_launches(state, held);
        return {};
    }));
    // A settings address given to open_in_explorer is recorded in the same list as the display
    // settings page above.
    ASSERT_TRUE(open_in_explorer(*services, "ms-settings:display"));
    launches = emulated::list_launches(*machine);
    ASSERT_TRUE(launches);
    // The list stays at its limit, so adding one page has pushed out an old one.
    ASSERT_EQ(launches->size(), emulated::kMaxLaunches);
    EXPECT_EQ(launches->back().uri, "ms-settings:display");
}

TEST_F(ProcessCommandsTest, ProcessListHoldsTheChildWithItsRealValues) {
    const std::uint32_t pid = child.upid();
    // Returns a copy of the entry, or a null value when the pid is not listed; the is_object check
    // after the call tells the two apart.
    auto find = [&](const Json& list) {
        for (const auto& p : list)
            if (p["pid"] == pid)
                return p;
        return Json();
    };
    EXPECT_EQ(call_ok("processes_list"), Json::array()) << "before the monitor's first tick";
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>());
    tick(monitor, 0.02);
    const Json first = find(call_ok("processes_list"));
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(keys_of(first),
              (std::vector<std::string>{"pid", "parentPid", "name", "exePath", "cpuPercent", "memoryBytes",
                                        "virtualBytes", "diskReadBps", "diskWriteBps", "startTime",
                                        "runTimeSecs", "status", "ownedByCurrentUser"}));
    // The test process started the child, so it must be shown as the parent.
    EXPECT_EQ(first["parentPid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(first["name"], "sleep");
    EXPECT_EQ(first["exePath"], real->process_identity(pid)->exe_path.value());
    EXPECT_EQ(first["status"], "Sleep");
    EXPECT_EQ(first["ownedByCurrentUser"], true);
    EXPECT_GT(first["memoryBytes"].get<std::uint64_t>(), 0u);
    // Resident memory is part of the mapped memory, so the virtual size cannot be smaller.
    EXPECT_GE(first["virtualBytes"].get<std::uint64_t>(), first["memoryBytes"].get<std::uint64_t>());
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // The start time is in Unix seconds. The child was started by this test, and five seconds
    // allow for rounding and a slow host.
    EXPECT_NEAR(static_cast<double>(first["startTime"].get<std::uint64_t>()), static_cast<double>(now), 5.0);
    EXPECT_LE(first["runTimeSecs"].get<std::uint64_t>(), 5u);
    // A rate needs two measurements. The first tick has nothing to compare with and gives 0, not
    // null.
    EXPECT_EQ(first["cpuPercent"], 0.0);
    EXPECT_EQ(first["diskReadBps"], 0.0);
}

// Kernel threads are shown as the system's own, like pid 4: no details, and every change is
// refused before a journal entry is made. The fake tree calls the live child one, so that a
// change that got past the check would show on it.
TEST_F(ProcessCommandsTest, KernelThreadsShowNoDetailsAndRefuseEveryChange) {
    // A fake /proc tree, since a test cannot turn its own child into a kernel thread.
    const fs::path proc = dir / "proc";
    fs::create_directories(proc);
    test::write_text(proc / "stat", "cpu 1 2 3 4\nbtime 1700000000\n");
    // Pid 4 is the number known from Windows, and the child's pid shows that the protection
    // follows from the /proc data and not from the number.
    for (const std::uint32_t pid : {4u, child.upid()}) {
        fs::create_directories(proc / std::to_string(pid));
        // The entry looks like that of a kernel worker: its name, the idle state, parent 2, and no
        // memory in use.
        test::write_text(
            proc / std::to_string(pid) / "stat",
            fmt::format("{} (kworker/0:1) I 2 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0\n", pid));
        // All four user ids are 0, so the process belongs to root.
        test::write_text(proc / std::to_string(pid) / "status", "Name:\tkworker/0:1\nUid:\t0\t0\t0\t0\n");
        test::write_text(proc / std::to_string(pid) / "statm", "0 0 0 0 0 0 0\n");
    }
    // Only reading is redirected to the fake tree. The pid of the child stays real, so the last
    // checks of this test can look at the actual process.
    rebuild({.processes = std::make_shared<platform::LinuxProcesses>(
                 platform::LinuxProcessesOptions{.proc_root = proc, .working_sets = {}, .current_uid = {}})});

    // The details are answered as a success with three nulls and a reason, so the page can still
    // show the row.
    const Json hidden = {{"identity", nullptr},
                         {"priority", nullptr},
                         {"memory", nullptr},
                         {"protectedReason", "Access denied - owned by the system or another user"}};
    // Priority, termination and both kinds of memory limit must give this one refusal.
    const Json kernel = error_reply("forbidden", "Not allowed: Windows kernel process");
    for (const std::uint32_t pid : {4u, child.upid()}) {
        EXPECT_EQ(call_ok("process_details", {{"pid", pid}}), hidden) << pid;
        EXPECT_EQ(call("process_set_priority", {{"pid", pid}, {"priority", "idle"}}).body, kernel) << pid;
        EXPECT_EQ(call("process_terminate", {{"pid", pid}, {"confirmed", true}}).body, kernel) << pid;
        for (const auto kind : {MemoryLimitKind::WorkingSet, MemoryLimitKind::Commit}) {
            // The size is within the range and acknowledged, so the protection of the process is
            // the only reason left to refuse it.
            auto limited = memory_limit_apply_with_total(
                *services, kSixteenGiB, {.pid = pid, .kind = kind, .max_mb = 512, .acknowledged = true});
            ASSERT_FALSE(limited) << pid;
            EXPECT_EQ(app_error_message(limited.error()), kernel["message"]) << pid;
        }
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(alive(child.pid()));
    EXPECT_EQ(ps_nice(child.pid()), 0);
}

// What /proc does not give is null where the field is optional and 0 where it is not: no
// parent, no image, no disk counters, a run time that does not fit the uptime, and the rates
// of a pid reused by another run.
TEST_F(ProcessCommandsTest, ProcessListLeavesWhatProcCannotGiveUnknown) {
    const fs::path proc = dir / "proc";
    fs::create_directories(proc);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // Builds a line in the field order of /proc/{pid}/stat. The callers choose the CPU time, the
    // start time and the parent; the memory figures are fixed at 8,192,000 bytes virtual and 50
    // resident pages.
    auto stat_line = [](std::uint32_t pid, std::string_view comm, char state, std::uint32_t ppid,
                        std::uint64_t cpu_ticks, std::uint64_t start_ticks) {
        return fmt::format(
            "{} ({}) {} {} 1 1 0 -1 4194560 10 0 0 0 {} 0 0 0 20 0 1 0 {} 8192000 50 18446744073709551615\n",
            pid, comm, state, ppid, cpu_ticks, start_ticks);
    };
    // Writes nothing but `stat`. The missing exe link, io counters and status file are what must
    // come out as null or 0.
    auto write_process = [&](std::uint32_t pid, const std::string& stat) {
        fs::create_directories(proc / std::to_string(pid));
        test::write_text(proc / std::to_string(pid) / "stat", stat);
    };
    // Puts the boot a million seconds back, so start times computed from it lie far in the past.
    // Two processors are listed.
    test::write_text(proc / "stat",
                     fmt::format("cpu 1 2 3 4\ncpu0 1 2 3 4\ncpu1 1 2 3 4\nbtime {}\n", now - 1'000'000));
    // An uptime of 100 seconds contradicts the boot time above on purpose, so the computed run
    // time cannot be right.
    test::write_text(proc / "uptime", "100.25 50.00\n");
    write_process(0, stat_line(0, "idle task", 'R', 0, 0, 0));
    // The parentheses inside the name test that the name is read up to the last ')'.
    write_process(7, stat_line(7, "(odd) name", 'S', 0, 100, 500));
    write_process(9, stat_line(9, "me", 'S', 0, 0, 1));
    // Pid 9 plays the program's own process, with which the owner of the other entries is
    // compared.
    monitoring::SystemMonitor monitor(std::make_unique<platform::LinuxSystemReader>(
        platform::LinuxSystemReaderOptions{.proc_root = proc, .sys_root = dir / "sys", .own_pid = 9}));
    tick(monitor, 1.0);

    auto by_pid = [](const Json& list, std::uint32_t pid) {
        for (const auto& p : list)
            if (p["pid"] == pid)
                return p;
        return Json();
    };
    const Json first = call_ok("processes_list");
    ASSERT_EQ(first.size(), 3u) << first.dump();
    Json seven = by_pid(first, 7);
    EXPECT_TRUE(by_pid(first, 0).is_object()) << "pid 0 is listed when the reader reports it";
    EXPECT_EQ(seven["name"], "(odd) name");
    // A parent of 0 in the file means that there is none, so the reply holds null and not pid 0.
    EXPECT_EQ(seven["parentPid"], nullptr);
    EXPECT_EQ(seven["exePath"], nullptr);
    EXPECT_EQ(seven["status"], "Sleep");
    // The file gives resident memory in pages. With 4096-byte pages, 50 pages are 204,800 bytes.
    EXPECT_EQ(seven["memoryBytes"], 50u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(seven["virtualBytes"], 8192000u);
    const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // The start time is the boot time plus the start ticks turned into seconds. At 100 ticks per
    // second, 500 ticks are 5 seconds after boot.
    EXPECT_EQ(seven["startTime"], now - 1'000'000 + 500 / hz);
    // Counted from its start, the process would have run for about 999,995 seconds, which does not
    // fit into an uptime of 100, so the value is dropped.
    EXPECT_EQ(seven["runTimeSecs"], nullptr) << "far longer than the uptime";
    EXPECT_EQ(seven["ownedByCurrentUser"], true) << "the fixture's files are ours, as pid 9's are";

    // Lets some real time pass between the two measurements.
    std::this_thread::sleep_for(20ms);
    // The same start ticks mean the same run. It used hz / 10 more ticks, which is a tenth of a
    // second of CPU time whatever the tick rate is.
    write_process(7, stat_line(7, "(odd) name", 'R', 0, 100 + hz / 10, 500));
    // The CPU ticks rise from 0 to 50 as well, so comparing by pid alone would give a rate above
    // zero. Only the changed start time tells the two runs apart.
    write_process(0, stat_line(0, "idle task", 'R', 0, 50, 1));  // another run now
    tick(monitor, 1.0);
    const Json second = call_ok("processes_list");
    seven = by_pid(second, 7);
    // The exact share is left open; the test asks only for some use that does not exceed 100 %.
    EXPECT_GT(seven["cpuPercent"].get<double>(), 0.0);
    EXPECT_LE(seven["cpuPercent"].get<double>(), 100.0);
    EXPECT_EQ(seven["diskReadBps"], 0.0) << "no io counters to compare";
    EXPECT_EQ(seven["status"], "Run");
    EXPECT_EQ(by_pid(second, 0)["cpuPercent"], 0.0) << "a reused pid has nothing to compare with";
}

// Compares the written text and not parsed JSON, so the order of the keys is part of the check.
TEST(ProcessDetailsJson, WritesEveryPartOrNull) {
    processes::ProcessDetails full;
    // The values are set by position: pid, path, name, start time, session, owned by the user,
    // critical.
    full.identity = sys::ProcessIdentity{7, "C:\\Games\\game.exe", "game.exe", 1700000000, 2, true, false};
    full.protected_reason = "System process";
    full.priority = sys::PriorityClass::AboveNormal;
    // Each number differs from the others, so two swapped memory fields would show in the text.
    full.memory = sys::ProcessMemory{1, 2, 3, 4, 5, 6, true};
    processes::ProcessDetails unknown_parts;
    // The two flags are the reverse of those in the full case, which would reveal a mix-up between
    // them. The start time of 0 is written as 0, since only the optional fields become null.
    unknown_parts.identity = sys::ProcessIdentity{8, std::nullopt, "x", 0, std::nullopt, false, true};
    struct Case {
        const char* label;
        processes::ProcessDetails details;
        const char* text;
    };
    // The last case uses a default-made value, in which all four parts are unset and must still
    // appear as keys with null.
    const Case cases[] = {
        {"everything known", full,
         R"({"identity":{"pid":7,"startTime":1700000000,"exeName":"game.exe","exePath":"C:\\Games\\game.exe",)"
         R"("ownedByCurrentUser":true,"isCritical":false,"sessionId":2},"priority":"aboveNormal",)"
         R"("memory":{"workingSet":1,"peakWorkingSet":2,"privateBytes":3,"pageFaultCount":4,"wsMin":5,)"
         R"("wsMax":6,"wsHardMaxEnabled":true},"protectedReason":"System process"})"},
        {"unknown parts", unknown_parts,
         R"({"identity":{"pid":8,"startTime":0,"exeName":"x","exePath":null,"ownedByCurrentUser":false,)"
         R"("isCritical":true,"sessionId":null},"priority":null,"memory":null,"protectedReason":null})"},
        {"nothing readable", {}, R"({"identity":null,"priority":null,"memory":null,"protectedReason":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::dump_compact(process_details_json(c.details)), c.text) << c.label;
}

}  // namespace
}  // namespace veltra::commands
