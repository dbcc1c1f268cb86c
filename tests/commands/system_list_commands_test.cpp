// `activity_list` and `journal_list` of the real executable, over the bridge, on stores
// written before it starts.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "persistence/activity.h"
#include "persistence/settings.h"
#include "persistence/store.h"
#include "platform/emulated/emulated_machine.h"
#include "recovery/journal.h"
#include "support/bridge_client.h"
#include "support/json_keys.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityEntry;
using persistence::ActivityOutcome;
using recovery::JournalEntry;
using recovery::JournalStatus;
using test::keys_of;
using namespace std::chrono_literals;

std::vector<std::string> field_of(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item[key].get<std::string>());
    return out;
}

// Told apart by their descriptions.
JournalEntry journal_entry(std::string description, UtcTime created, JournalStatus status) {
    return JournalEntry{
        .id = new_uuid_v4(),
        .created_at = created,
        .updated_at = created,
        .group_id = std::nullopt,
        .temporary = false,
        .description = std::move(description),
        .change = recovery::SettingsChange{recovery::TweakSource{"explorer.show_extensions"}, {}},
        .status = status,
        .message = std::nullopt,
    };
}

class SystemListCommandsTest : public ::testing::Test {
  protected:
    // More entries than the answer's cap; every seventh is a tweak, oldest first.
    static constexpr int kActivityEntries = 5100;

    void SetUp() override {
        const fs::path machine = m_dir / "machine";
        auto opened = platform::emulated::EmulatedMachine::open(machine);
        ASSERT_TRUE(opened.has_value());
        m_data =
            (*opened)->drive() / "Users" / (*opened)->login() / "AppData" / "Local" / "com.veltra.desktop";
        fs::create_directories(m_data);

        // The running monitor must not add a memory alert to the history under test.
        persistence::Settings settings;
        settings.memory_alert_enabled = false;
        ASSERT_TRUE(persistence::save_json_store(m_data / persistence::kSettingsFileName,
                                                 persistence::settings_to_json(settings))
                        .has_value());

        const UtcTime base = utc_now() - 2h;
        std::vector<ActivityEntry> activity;
        for (int i = 0; i < kActivityEntries; ++i)
            activity.push_back(ActivityEntry{
                .id = new_uuid_v4(),
                .timestamp = base + std::chrono::seconds(i),
                .category = i % 7 == 0 ? ActivityCategory::Tweak : ActivityCategory::Cleanup,
                .title = fmt::format("entry {}", i),
                .detail = "",
                .outcome = ActivityOutcome::Success,
                .journal_ids = {},
            });
        ASSERT_TRUE(persistence::save_activity(m_data / "activity.json", activity).has_value());

        // Stored order a..e; a and c, and b and e, were recorded in the same instant.
        const UtcTime t0 = base, t1 = base + 1s, t2 = base + 2s;
        ASSERT_TRUE(recovery::save_journal(m_data / "recovery-journal.json",
                                           {journal_entry("a", t1, JournalStatus::Applied),
                                            journal_entry("b", t0, JournalStatus::Reverted),
                                            journal_entry("c", t1, JournalStatus::Failed),
                                            journal_entry("d", t2, JournalStatus::RolledBack),
                                            journal_entry("e", t0, JournalStatus::Applied)})
                        .has_value());

        m_veltra = std::make_unique<test::VeltraProcess>(VELTRA_EXE, test::headless_env(machine));
        auto address = m_veltra->wait_for_address();
        ASSERT_TRUE(address.has_value()) << m_veltra->output();
        m_client = test::BridgeClient::connect(*address);
        ASSERT_TRUE(m_client);
        ASSERT_EQ(m_client->call_ok("app_info")["dataDir"], m_data.string());
    }

    test::TempDir m_dir;
    fs::path m_data;
    std::unique_ptr<test::VeltraProcess> m_veltra;
    std::unique_ptr<test::BridgeClient> m_client;
};

// Titles of entries `from` down to `to` (inclusive) that are tweaks when `tweaks_only`.
std::vector<std::string> titles_newest_first(int from, int to, bool tweaks_only = false) {
    std::vector<std::string> out;
    for (int i = from; i >= to; --i)
        if (!tweaks_only || i % 7 == 0)
            out.push_back(fmt::format("entry {}", i));
    return out;
}

TEST_F(SystemListCommandsTest, ActivityListAnswersTheNewestWithinItsLimitAndCategory) {
    const int newest = kActivityEntries - 1;
    const int newest_tweak = newest - newest % 7;
    struct Case {
        const char* name;
        Json args;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {"no arguments", Json::object(), titles_newest_first(newest, newest - 499)},
        {"both null", {{"limit", nullptr}, {"category", nullptr}}, titles_newest_first(newest, newest - 499)},
        {"three newest tweaks",
         {{"limit", 3}, {"category", "tweak"}},
         titles_newest_first(newest_tweak, newest_tweak - 14, true)},
        {"limit above the cap", {{"limit", 100000}}, titles_newest_first(newest, newest - 4999)},
        {"limit at the cap", {{"limit", 5000}}, titles_newest_first(newest, newest - 4999)},
        {"limit 0", {{"limit", 0}}, {}},
        {"a category with no entries", {{"category", "network"}}, {}},
    };
    for (const auto& c : cases) {
        const Json answer = m_client->call_ok("activity_list", c.args);
        ASSERT_TRUE(answer.is_array()) << c.name;
        EXPECT_EQ(field_of(answer, "title"), c.titles) << c.name;
    }

    const Json first = m_client->call_ok("activity_list", {{"limit", 1}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_THAT(keys_of(first[0]), ::testing::ElementsAre("id", "timestamp", "category", "title", "detail",
                                                          "outcome", "journalIds"));

    // What the argument reader refuses is a plain text, not an error object.
    for (const Json& args : {Json{{"category", "Tweak"}}, Json{{"limit", -1}}, Json{{"limit", "3"}}}) {
        auto reply = m_client->call("activity_list", args);
        ASSERT_TRUE(reply.has_value()) << args.dump();
        ASSERT_TRUE(reply->contains("err")) << reply->dump();
        EXPECT_TRUE((*reply)["err"].is_string()) << reply->dump();
    }
}

TEST_F(SystemListCommandsTest, JournalListSortsNewestFirstKeepingTheStoredOrderOfTies) {
    const Json all = m_client->call_ok("journal_list", {{"activeOnly", false}});
    EXPECT_EQ(field_of(all, "description"), (std::vector<std::string>{"d", "a", "c", "b", "e"}));
    EXPECT_EQ(field_of(all, "status"),
              (std::vector<std::string>{"rolledBack", "applied", "failed", "reverted", "applied"}));
    ASSERT_FALSE(all.empty());
    EXPECT_THAT(keys_of(all[0]),
                ::testing::ElementsAre("id", "createdAt", "updatedAt", "groupId", "temporary", "description",
                                       "change", "status", "message"));
    EXPECT_EQ(all[0]["change"], Json({{"kind", "settings"},
                                      {"source", {{"type", "tweak"}, {"id", "explorer.show_extensions"}}},
                                      {"items", Json::array()}}));

    const Json active = m_client->call_ok("journal_list", {{"activeOnly", true}});
    EXPECT_EQ(field_of(active, "description"), (std::vector<std::string>{"a", "e"}));

    auto missing = m_client->call("journal_list", Json::object());
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE((*missing)["err"].is_string()) << missing->dump();
}

// The executable's monitor ticks on its own thread: a snapshot, its history sample and the
// process list arrive shortly after the start; the window is checked before anything else.
TEST_F(SystemListCommandsTest, SnapshotHistoryAndProcessListComeFromTheRunningMonitor) {
    Json snapshot;
    for (int i = 0; i < 100 && (snapshot = m_client->call_ok("get_snapshot")).is_null(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(snapshot.is_object()) << "no tick within 10 s";
    EXPECT_THAT(keys_of(snapshot),
                ::testing::ElementsAre("timestamp", "cpu", "memory", "gpus", "disks", "diskIo", "network",
                                       "pageReadsPerSec", "thermalZones", "uptimeSecs", "processCount",
                                       "topCpu", "topMemory"));
    EXPECT_GT(snapshot["memory"]["total"].get<std::uint64_t>(), 0u);
    const Json history = m_client->call_ok("get_history", {{"minutes", 1}});
    ASSERT_FALSE(history.empty());
    EXPECT_LE(history.back()["t"].get<std::int64_t>(), unix_millis(utc_now()));
    EXPECT_FALSE(m_client->call_ok("processes_list").empty());
    for (int minutes : {0, 61}) {
        auto reply = m_client->call("get_history", {{"minutes", minutes}});
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)["err"],
                  Json({{"code", "invalid_input"}, {"message", "Invalid input: minutes must be 1-60"}}))
            << minutes;
    }
    auto unread = m_client->call("get_history", Json::object());
    ASSERT_TRUE(unread.has_value());
    EXPECT_TRUE((*unread)["err"].is_string()) << unread->dump();
}

}  // namespace
}  // namespace veltra
