// The exact text the long list commands answer, as the bridge puts it into the reply: each
// entry byte for byte, and the whole list the same as writing the records one by one.

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/time.h"
#include "commands/processes.h"
#include "commands/system.h"
#include "commands/tweaks.h"
#include "monitoring/monitor_state.h"
#include "persistence/activity.h"
#include "recovery/journal.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

using json::Json;

// Compares the reply text of the long list commands with literal JSON and with the same records
// serialized one at a time. Each test first puts known state into the services, by publishing a
// monitoring tick or by applying and reverting tweaks, then calls the command and reads its text
// through one helper. The literals fix key order, number format and escaping; the second
// comparison shows that the list text does not drift from the per-record serializers.
class ListReplyTextTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        build([this](Dispatcher& d) -> Result<> {
            TRY(register_process_commands(d));
            TRY(register_system_commands(d, host));
            return register_tweak_commands(d, host);
        });
    }

    // The body as the transports write it.
    static std::string body_text(const shell::CommandReply& reply) {
        // A missing text is recorded as a failure without stopping the test, and the comparison
        // then goes on with the dumped body. The argument of value_or is evaluated even when the
        // text is present.
        EXPECT_TRUE(reply.written.has_value()) << "a long list is written as text";
        return reply.written.value_or(json::dump_compact(reply.body));
    }

    // Takes the list by value and moves it into a shared const object, so the caller's copy stays
    // usable for comparison afterwards.
    void publish(monitoring::ProcessList list, const monitoring::HistorySample& sample = {}) {
        monitoring::publish_tick(*services->monitor, {}, sample,
                                 std::make_shared<const monitoring::ProcessList>(std::move(list)));
    }
};

TEST_F(ListReplyTextTest, ProcessListIsAnsweredByteForByte) {
    // Before the first tick is published the answer is an empty array, not null or an error.
    EXPECT_EQ(body_text(call("processes_list")), "[]");
    // The first entry holds the hard cases: characters that need escaping, two-byte UTF-8, and
    // 2^64-1, which fits neither a signed integer nor a double exactly. The float 0.1f must print
    // as 0.1, not with the extra digits it gains when widened to double.
    const monitoring::ProcessList list{
        {.pid = 4242,
         .parent_pid = 1,
         .name = "quote\" back\\slash \xc3\xbc\n",
         .exe_path = R"(C:\Program Files\App\app.exe)",
         .cpu_percent = 0.1f,
         .memory_bytes = 18446744073709551615u,
         .virtual_bytes = 4096,
         .disk_read_bps = 1536.25,
         .disk_write_bps = 0,
         .start_time = 1700000000,
         .run_time_secs = 3600,
         .status = "Run",
         .owned_by_current_user = true},
        // Unknown parts, and bytes that are not UTF-8.
        {.pid = 0,
         .name = "bad \xff byte",
         .cpu_percent = 33.333332f,
         .disk_read_bps = 1e300,
         .status = "Sleep"},
    };
    publish(list);
    const auto reply = call("processes_list");
    ASSERT_TRUE(reply.ok);
    // The UTF-8 bytes stand in ordinary literals between the raw ones, because a raw string does
    // not process \x escapes. The byte ff is never valid UTF-8 and is replaced by U+FFFD, written
    // ef bf bd. A whole double keeps its ".0", and an unset optional becomes null.
    EXPECT_EQ(body_text(reply),
              R"([{"pid":4242,"parentPid":1,"name":"quote\" back\\slash )"
              "\xc3\xbc"
              R"(\n","exePath":"C:\\Program Files\\App\\app.exe","cpuPercent":0.1,)"
              R"("memoryBytes":18446744073709551615,"virtualBytes":4096,"diskReadBps":1536.25,)"
              R"("diskWriteBps":0.0,"startTime":1700000000,"runTimeSecs":3600,"status":"Run",)"
              R"("ownedByCurrentUser":true},)"
              R"({"pid":0,"parentPid":null,"name":"bad )"
              "\xef\xbf\xbd"
              R"( byte","exePath":null,"cpuPercent":33.333332,"memoryBytes":0,"virtualBytes":0,)"
              R"("diskReadBps":1e+300,"diskWriteBps":0.0,"startTime":0,"runTimeSecs":null,"status":"Sleep",)"
              R"("ownedByCurrentUser":false}])");
    EXPECT_EQ(body_text(reply), json::dump_compact(monitoring::process_list_to_json(list)));
}

TEST_F(ListReplyTextTest, TweakListIsAnsweredByteForByte) {
    const auto list_text = [this] {
        const auto reply = call("tweaks_list");
        EXPECT_TRUE(reply.ok);
        return body_text(reply);
    };
    // Asks the tweak service again on each call, so it must run with the machine in the same state
    // as when the list text was taken.
    const auto one_by_one = [this] {
        Json out = Json::array();
        for (const auto& info : services->tweaks->list_tweaks())
            out.push_back(json::to_json(info));
        return json::dump_compact(out);
    };
    const std::string text = list_text();
    EXPECT_EQ(text, one_by_one());

    // One entry with details, its place in the list found by its id.
    const auto at = text.find(R"({"id":"taskbar.align_left",)");
    // Has to stop the test here, since substr with a start of npos would throw.
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    // Finds the brace that closes this entry by looking for the start of the next one; detail
    // objects begin with "label" and cannot match. The length end + 1 - at includes that brace.
    // The entry must not be the last in the list, or the cut would run on through the closing
    // bracket.
    const auto end = text.find(R"(},{"id":)", at);
    EXPECT_EQ(
        text.substr(at, end + 1 - at),
        R"({"id":"taskbar.align_left","name":"Align the taskbar to the left",)"
        R"("description":"Moves the Start button and the taskbar apps from the centre to the left edge.",)"
        R"("benefit":"Start and your apps stay in the same place however many apps are open.",)"
        R"("drawbacks":"The centred look of Windows 11 is gone.","category":"taskbar","risk":"low",)"
        R"("supportedWindows":"Windows 11","requiresAdmin":false,"requiresSignout":false,)"
        R"("recommended":false,"oneClick":false,)"
        R"("settingsLocation":"Settings › Personalization › Taskbar › Taskbar behaviors",)"
        R"("hasSettingsPage":true,"state":"notApplied",)"
        R"("details":[{"label":"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\TaskbarAl",)"
        R"("current":"1","desired":"0","matches":false}],"appliedEntryId":null,"message":null})");

    // An applied tweak carries its journal entry's id.
    ASSERT_TRUE(call("tweak_apply", {{"id", "taskbar.align_left"}}).ok);
    const std::string applied = list_text();
    // Makes sure the apply really changed the list, otherwise the next comparison would only
    // repeat the earlier one.
    EXPECT_NE(applied, text);
    EXPECT_EQ(applied, one_by_one());
}

TEST_F(ListReplyTextTest, HistoryActivityAndJournalAreAnsweredByteForByte) {
    // The sample carries the current time so that it falls inside the one-minute window requested
    // below.
    const std::int64_t now = unix_millis(utc_now());
    publish({}, {.t = now,
                 .cpu = 12.5f,
                 .cpu_max_core = 0.1f,
                 .mem = 61.25f,
                 .gpu = 3.0f,
                 .disk_read = 1048576,
                 .disk_write = 0.5,
                 .net_rx = 1e-7,
                 .net_tx = 0,
                 .cpu_temp = 45.5f});
    EXPECT_EQ(body_text(call("get_history", {{"minutes", 1}})),
              fmt::format(R"([{{"t":{},"cpu":12.5,"cpuMaxCore":0.1,"mem":61.25,"commit":null,"gpu":3.0,)"
                          R"("diskBusy":null,"diskRead":1048576.0,"diskWrite":0.5,"netRx":1e-07,"netTx":0.0,)"
                          R"("pageReads":null,"cpuTemp":45.5,"gpuTemp":null}}])",
                          now));

    // An applied and a reverted tweak give activity entries and journal entries of both states.
    ASSERT_TRUE(call("tweak_apply", {{"id", "taskbar.align_left"}}).ok);
    ASSERT_TRUE(call("tweak_apply", {{"id", "taskbar.task_view_off"}}).ok);
    ASSERT_TRUE(call("tweak_revert", {{"id", "taskbar.task_view_off"}}).ok);

    Json activity = Json::array();
    for (const auto& entry : persistence::list_activity(*services->activity, std::nullopt, 500))
        activity.push_back(persistence::activity_entry_to_json(entry));
    // Guards against an empty pass: two empty lists would also compare equal.
    ASSERT_GE(activity.size(), 3u);
    EXPECT_EQ(body_text(call("activity_list")), json::dump_compact(activity));

    for (const bool active_only : {false, true}) {
        Json journal = Json::array();
        // This is a vector of its own, so sorting it leaves the journal's order alone.
        auto entries = active_only
                           ? services->journal->list_entries_with_status(recovery::JournalStatus::Applied)
                           : services->journal->entries();
        // Newest first. Entries made in quick succession can share a created_at, and the stable
        // sort keeps those in journal order; a plain sort could swap them and break the byte
        // comparison.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
        for (const auto& entry : entries)
            journal.push_back(json::to_json(entry));
        // Two tweaks were applied and one was reverted, so the journal holds two entries and one
        // of them is still applied.
        ASSERT_EQ(journal.size(), active_only ? 1u : 2u);
        EXPECT_EQ(body_text(call("journal_list", {{"activeOnly", active_only}})),
                  json::dump_compact(journal));
    }
}

}  // namespace
}  // namespace veltra::commands
