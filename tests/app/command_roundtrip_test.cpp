// Whole round trips through the real executable and its bridge: tweaks turned on the way the
// page turns on a preset or a backup, then undone by restore-all, checked against the emulated
// machine's own state file.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/time.h"
#include "platform/emulated/emulated_machine.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::BridgeClient;
using test::VeltraProcess;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

std::vector<std::string> entry_ids(const Json& outcomes) {
    std::vector<std::string> ids;
    for (const auto& outcome : outcomes)
        ids.push_back(outcome["entryId"].get<std::string>());
    return ids;
}

Json parse(const std::string& text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text.substr(0, 200);
    return parsed ? *parsed : Json();
}

// The state file's text with its log of settings-change broadcasts taken from `other`. Every
// write and every undo is announced to the shell, so that log only grows; everything else
// must come back byte for byte. The file must be in the canonical form for this to be exact.
std::string with_broadcasts_of(const std::string& text, const std::string& other) {
    Json state = parse(text);
    EXPECT_EQ(json::dump_pretty(state), text) << "the state file is not in its written form";
    state["broadcasts"] = parse(other)["broadcasts"];
    return json::dump_pretty(state);
}

class CommandRoundtripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_veltra = std::make_unique<VeltraProcess>(
            VELTRA_EXE, test::headless_env(machine(), {{"VELTRA_TEST_MODE", "1"}}));
        ASSERT_TRUE(m_veltra->started());
        auto address = m_veltra->wait_for_address();
        ASSERT_TRUE(address.has_value()) << m_veltra->output();
        m_client = BridgeClient::connect(*address);
        ASSERT_TRUE(m_client);
        // The program made the default machine on its first start; this is the untouched PC.
        m_info = m_client->call_ok("app_info");
        ASSERT_TRUE(fs::is_regular_file(state_file()));
        m_fresh_state = state();
        m_fresh_list = tweaks();
        ASSERT_TRUE(m_fresh_list.is_array());
        ASSERT_FALSE(m_fresh_list.empty());
        ASSERT_EQ(state(), m_fresh_state) << "listing the tweaks changed the machine";
    }

    fs::path machine() const { return m_dir / "machine"; }
    fs::path state_file() const { return machine() / platform::emulated::kMachineStateFile; }
    std::string state() const { return test::read_text(state_file()); }

    Json tweaks() { return m_client->call_ok("tweaks_list"); }

    // The page's work to turn a set of tweaks on: those of the list it can apply, in list order.
    static std::vector<std::string> turn_on_work(const Json& list, const std::vector<std::string>& wanted) {
        std::vector<std::string> out;
        for (const auto& tweak : list) {
            const auto id = tweak["id"].get<std::string>();
            const bool member = std::ranges::find(wanted, id) != wanted.end();
            if (member && (tweak["state"] == "notApplied" || tweak["state"] == "partial"))
                out.push_back(id);
        }
        return out;
    }

    static std::vector<std::string> applied_ids(const Json& list) {
        std::vector<std::string> out;
        for (const auto& tweak : list)
            if (tweak["state"] == "applied")
                out.push_back(tweak["id"].get<std::string>());
        return out;
    }

    // Turns the tweaks on one after another, as the page runs a preset; the journal entry of
    // each, in the order applied.
    std::vector<std::string> apply_each(const std::vector<std::string>& ids) {
        std::vector<std::string> entries;
        for (const auto& id : ids) {
            const Json info = m_client->call_ok("tweak_apply", {{"id", id}});
            EXPECT_EQ(info["id"], id);
            EXPECT_EQ(info["state"], "applied") << json::dump_compact(info);
            EXPECT_EQ(info["message"], nullptr);
            for (const auto& detail : info["details"])
                EXPECT_EQ(detail["matches"], true) << id << ": " << json::dump_compact(detail);
            if (!info["appliedEntryId"].is_string()) {
                ADD_FAILURE() << id << " answered no journal entry";
                continue;
            }
            entries.push_back(info["appliedEntryId"].get<std::string>());
        }
        return entries;
    }

    // Restore-all, which must undo exactly these entries, newest first, and nothing else.
    void restore_all(std::vector<std::string> entries_in_apply_order) {
        const Json restored = m_client->call_ok("recovery_restore_all");
        ASSERT_THAT(keys_of(restored), ElementsAre("reverted", "failed"));
        EXPECT_EQ(restored["failed"], Json::array());
        std::ranges::reverse(entries_in_apply_order);
        EXPECT_EQ(entry_ids(restored["reverted"]), entries_in_apply_order);
        for (const auto& outcome : restored["reverted"])
            EXPECT_EQ(outcome["status"], "reverted") << json::dump_compact(outcome);
    }

    // The state of each listed tweak, by id.
    static std::map<std::string, Json> by_id(const Json& list) {
        std::map<std::string, Json> out;
        for (const auto& tweak : list)
            out[tweak["id"].get<std::string>()] = tweak;
        return out;
    }

    test::TempDir m_dir;
    std::unique_ptr<VeltraProcess> m_veltra;
    std::unique_ptr<BridgeClient> m_client;
    Json m_info;
    std::string m_fresh_state;
    Json m_fresh_list;
};

// "snappy" mixes system parameters (animations, key repeat) with Explorer registry values, all
// off on a fresh Windows 11 and all in keys that exist there.
TEST_F(CommandRoundtripTest, PresetTurnedOnIsUndoneByRestoreAllToTheFreshMachine) {
    const Json presets = m_client->call_ok("tweak_presets");
    const auto preset = std::ranges::find(presets, Json("snappy"), [](const Json& p) { return p["id"]; });
    ASSERT_NE(preset, presets.end()) << json::dump_compact(presets);
    const auto members = (*preset)["tweaks"].get<std::vector<std::string>>();
    const auto work = turn_on_work(m_fresh_list, members);
    ASSERT_EQ(work.size(), members.size()) << "every member is off on a fresh machine";

    const auto entries = apply_each(work);
    ASSERT_EQ(entries.size(), work.size());
    const std::string applied_state = state();
    EXPECT_NE(with_broadcasts_of(applied_state, m_fresh_state), m_fresh_state);

    auto listed = by_id(tweaks());
    for (std::size_t i = 0; i < work.size(); ++i) {
        EXPECT_EQ(listed[work[i]]["state"], "applied") << work[i];
        EXPECT_EQ(listed[work[i]]["appliedEntryId"], entries[i]) << work[i];
    }

    restore_all(entries);
    const std::string restored_state = state();
    EXPECT_EQ(with_broadcasts_of(restored_state, m_fresh_state), m_fresh_state);
    // The undo told the shell about every value it put back, as the apply did.
    const Json fresh_log = parse(m_fresh_state)["broadcasts"];
    const Json applied_log = parse(applied_state)["broadcasts"];
    const Json restored_log = parse(restored_state)["broadcasts"];
    const auto notices = [](const Json& log) { return log["settings"].size(); };
    EXPECT_GT(notices(applied_log), notices(fresh_log));
    EXPECT_EQ(notices(restored_log) - notices(applied_log), notices(applied_log) - notices(fresh_log));
    EXPECT_EQ(restored_log["associationChanges"].get<int>() - applied_log["associationChanges"].get<int>(),
              applied_log["associationChanges"].get<int>() - fresh_log["associationChanges"].get<int>());

    EXPECT_EQ(tweaks(), m_fresh_list) << "the list reads as on the fresh machine";
}

TEST_F(CommandRoundtripTest, BackupSavedThenLoadedTurnsTheSameTweaksOnAgain) {
    // One registry tweak and one system-parameter tweak, both off on a fresh machine.
    const std::vector<std::string> chosen = {"visual.disable_fades", "explorer.show_extensions"};
    ASSERT_EQ(turn_on_work(m_fresh_list, chosen), chosen);
    const auto first_entries = apply_each(chosen);
    ASSERT_EQ(first_entries.size(), chosen.size());
    const std::string applied_state = state();

    // Tweaks whose settings a fresh Windows already has count as well: the backup lists what
    // is in effect, whoever set it.
    const auto in_effect = applied_ids(tweaks());
    ASSERT_THAT(in_effect, IsSupersetOf(chosen));

    const fs::path file = m_dir / "backups" / "tweaks.json";
    const UtcTime before_save = std::chrono::floor<std::chrono::seconds>(utc_now());
    const Json written = m_client->call_ok("tweaks_backup_save", {{"testPath", file.string()}});
    const UtcTime after_save = utc_now();
    EXPECT_EQ(written, Json(in_effect.size()));
    EXPECT_EQ(test::read_text(state_file()), applied_state) << "saving changed the machine";

    const std::string text = test::read_text(file);
    const Json backup = parse(text);
    ASSERT_THAT(keys_of(backup), ElementsAre("kind", "format", "app_version", "created", "tweaks"));
    EXPECT_EQ(backup["kind"], "veltra-tweaks");
    EXPECT_EQ(backup["format"], 1);
    EXPECT_EQ(backup["app_version"], m_info["version"]);
    const auto created = parse_rfc3339(backup["created"].get<std::string>());
    ASSERT_TRUE(created.has_value()) << backup["created"];
    EXPECT_TRUE(backup["created"].get<std::string>().ends_with('Z'));
    EXPECT_GE(*created, before_save);
    EXPECT_LE(*created, after_save);
    EXPECT_EQ(backup["tweaks"].get<std::vector<std::string>>(), in_effect) << "catalogue order";
    EXPECT_EQ(text, json::dump_pretty(backup)) << "two-space indent, no line end after the brace";
    EXPECT_TRUE(text.starts_with("{\n  \"kind\": \"veltra-tweaks\",\n  \"format\": 1,\n")) << text;
    std::vector<std::string> in_folder;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        in_folder.push_back(entry.path().filename().string());
    EXPECT_EQ(in_folder, std::vector<std::string>{"tweaks.json"}) << "nothing left beside the file";

    const Json activity = m_client->call_ok("activity_list", {{"limit", 1}, {"category", "tweak"}});
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0]["title"], "Tweak backup saved");
    EXPECT_EQ(activity[0]["detail"], fmt::format("{} tweaks", in_effect.size()));

    restore_all(first_entries);
    EXPECT_EQ(with_broadcasts_of(state(), m_fresh_state), m_fresh_state);
    const Json restored_list = tweaks();
    EXPECT_EQ(restored_list, m_fresh_list);

    const Json loaded = m_client->call_ok("tweaks_backup_load", {{"testPath", file.string()}});
    ASSERT_THAT(keys_of(loaded), ElementsAre("file", "tweaks", "unknown"));
    EXPECT_EQ(loaded["file"], "tweaks.json");
    auto sorted = in_effect;
    std::ranges::sort(sorted);
    EXPECT_EQ(loaded["tweaks"].get<std::vector<std::string>>(), sorted);
    EXPECT_EQ(loaded["unknown"], 0);
    EXPECT_EQ(with_broadcasts_of(state(), m_fresh_state), m_fresh_state) << "loading applies nothing";

    // The page turns on what the backup holds and this PC lacks: the two chosen again.
    const auto work = turn_on_work(restored_list, loaded["tweaks"].get<std::vector<std::string>>());
    EXPECT_EQ(work, chosen);
    const auto second_entries = apply_each(work);
    EXPECT_EQ(with_broadcasts_of(state(), applied_state), applied_state) << "the same settings as before";

    const Json final_list = tweaks();
    EXPECT_EQ(applied_ids(final_list), in_effect);
    const auto listed = by_id(final_list);
    for (std::size_t i = 0; i < second_entries.size(); ++i) {
        EXPECT_EQ(listed.at(work[i])["appliedEntryId"], second_entries[i]);
        EXPECT_NE(second_entries[i], first_entries[i]) << "a new journal entry";
    }
}

}  // namespace
}  // namespace veltra
