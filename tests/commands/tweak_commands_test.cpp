// The tweak, preset, priority-rule and tweak-backup commands through the dispatcher, on
// services loaded from a temp emulated machine.

#include "commands/tweaks.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "optimizer/tweak_backup.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/linux/linux_launcher.h"
#include "shell/app_config.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using json::Json;
using persistence::ActivityOutcome;
using recovery::JournalStatus;
using test::error_reply;
using test::keys_of;

// Sends commands as JSON and checks the reply together with the trace it leaves: the journal, the
// activity log, the stored rules, the launches and the bytes of the emulated machine. A command
// that answers correctly but records too much or too little still fails. The tests pick their
// tweaks from the live list through free_tweak, so they keep working when the catalogue changes,
// while presets and backup contents are compared with fixed ids. The fixture is built anew for
// each test, but inside a test the activity log keeps growing, so the expected counts depend on
// the order of the calls.
class TweakCommandsTest : public test::CommandFixture {
  protected:
    // Opening a settings page goes through the Linux launcher, which gets the emulated machine and
    // an opener that does nothing but fail. The launches can then be read back from the machine
    // and no desktop program is started.
    void SetUp() override {
        build([this](Dispatcher& d) { return register_tweak_commands(d, host); },
              {.launcher = std::make_shared<platform::LinuxLauncher>(
                   platform::LinuxLauncherOptions{.opener = "/bin/false", .machine = machine})});
    }

    // A tweak that this PC offers, a user without administrator rights can apply, and that is
    // not yet in place; `with_page` picks one that has a Settings page.
    std::string free_tweak(bool with_page = false, std::size_t skip = 0) const {
        // `skip` counts only tweaks that pass the filter, in list order. With skip = 1 the first
        // match compares 1 and lowers it to 0, and the second match compares 0 and is returned.
        for (const auto& info : services->tweaks->list_tweaks()) {
            if (info.state != optimizer::TweakState::NotApplied || info.requires_admin ||
                (with_page && !info.has_settings_page))
                continue;
            if (skip-- == 0)
                return std::string(info.id);
        }
        // A helper that returns a value cannot use the ASSERT macros, so the failure is recorded
        // here and the caller goes on with an empty id.
        ADD_FAILURE() << "no tweak to apply";
        return "";
    }
    // The id has to be one the catalogue knows, since the lookup's result is dereferenced without
    // a check. The name is copied out as a string of its own.
    std::string tweak_name(std::string_view id) const {
        return std::string((*services->tweaks->find_tweak(id))->name);
    }
};

TEST_F(TweakCommandsTest, BadArgumentsAndUnknownIdsAreRefusedAndChangeNothing) {
    // Taken before the first call, so the comparison at the end covers every row of the table,
    // including the one that looks up a free tweak.
    const std::string before = machine_bytes();
    // The rows come in three kinds. An empty key means an error object that is compared whole; a
    // key with a text means an argument refusal compared whole; a key with a null error means that
    // only the start of the refusal is fixed, because the rest depends on how the value failed to
    // parse.
    const struct {
        std::string command;
        Json args;
        std::string key;  // the refused argument; empty for an answered error
        Json error;       // the exact reply
    } cases[] = {
        {"tweak_revert", Json::object(), "id",
         "invalid args `id` for command `tweak_revert`: command tweak_revert missing required key id"},
        {"tweak_verify", {{"id", 7}}, "id", nullptr},
        {"tweak_open_settings", {{"id", nullptr}}, "id", nullptr},
        {"priority_rule_delete", {{"id", Json::array()}}, "id", nullptr},
        {"priority_rule_save", Json::object(), "rule",
         "invalid args `rule` for command `priority_rule_save`: command priority_rule_save missing required "
         "key rule"},
        {"priority_rule_save",
         {{"rule", {{"id", ""}, {"exeName", "game.exe"}, {"priority", "high"}}}},
         "rule",
         nullptr},
        {"priority_rule_save",
         {{"rule", {{"id", ""}, {"exeName", "game.exe"}, {"priority", "turbo"}, {"enabled", true}}}},
         "rule",
         nullptr},
        {"priority_rule_save", {{"rule", Json::array({"", "game.exe", "high"})}}, "rule", nullptr},
        {"priority_rule_save", {{"rule", "game.exe"}}, "rule", nullptr},
        {"tweak_revert",
         {{"id", "nope.tweak"}},
         "",
         error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"tweak_verify",
         {{"id", "nope.tweak"}},
         "",
         error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"tweak_open_settings",
         {{"id", "nope.tweak"}},
         "",
         error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"priority_rule_delete", {{"id", "no-such-rule"}}, "", error_reply("not_found", "Not found: rule")},
        {"tweak_revert",
         {{"id", free_tweak()}},
         "",
         error_reply("not_found",
                     "Not found: Veltra has not applied this tweak, so there is nothing to undo")},
    };
    for (const auto& c : cases) {
        const Json body = call_err(c.command, c.args);
        // `tweak_verify` with id 7 has a key and a null error, so it goes to the else branch and
        // must begin with "invalid args `id` for command `tweak_verify`: ".
        if (c.key.empty() || c.error.is_string()) {
            EXPECT_EQ(body, c.error) << c.command << " " << c.args.dump();
        } else {
            // An argument refusal is a plain JSON string, while an answered error is an object.
            // Stopping here keeps the string reads below from throwing on an object.
            ASSERT_TRUE(body.is_string()) << body.dump();
            const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);
            EXPECT_TRUE(body.get<std::string>().starts_with(prefix)) << body.dump();
            // Longer than the prefix means that some reason follows it, whatever its wording.
            EXPECT_GT(body.get<std::string>().size(), prefix.size()) << body.dump();
        }
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(services->process_manager->rules().empty());
    // The rule list in memory was checked just above; the absent file shows that no refused save
    // reached the disk either.
    EXPECT_FALSE(fs::exists(dir / "data" / "priority-rules.json"));
    EXPECT_EQ(machine_bytes(), before);
}

TEST_F(TweakCommandsTest, ListVerifyAndRevertAnAppliedTweak) {
    const Json listed = call_ok("tweaks_list");
    ASSERT_TRUE(listed.is_array());
    // Stops on a short or long list, so that the key count below is checked for every tweak the
    // service knows.
    ASSERT_EQ(listed.size(), services->tweaks->list_tweaks().size());
    for (const auto& info : listed)
        EXPECT_EQ(keys_of(info).size(), 18u) << info.dump();

    const std::string id = free_tweak();
    const std::string name = tweak_name(id);
    const Json applied = call_ok("tweak_apply", {{"id", id}});
    // This id ties the whole test together: verify has to report it, revert has to name it, and
    // the activity entry has to refer to it.
    const std::string entry = applied["appliedEntryId"].get<std::string>();

    const Json verified = call_ok("tweak_verify", {{"id", id}});
    EXPECT_EQ(verified["state"], "applied");
    EXPECT_EQ(verified["appliedEntryId"], entry);

    const Json outcome = call_ok("tweak_revert", {{"id", id}});
    // The keys are compared as a list, so their order counts as well as their names.
    EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"entryId", "description", "status", "message"}));
    EXPECT_EQ(outcome["entryId"], entry);
    EXPECT_EQ(outcome["description"], "Tweak: " + name);
    EXPECT_EQ(outcome["status"], "reverted");
    // A revert keeps the journal entry and changes its status, so the history of what was done is
    // not lost.
    EXPECT_EQ(services->journal->entries().front().status, JournalStatus::Reverted);

    // The state is asked for again through a command, so that the revert's own answer is not the
    // only evidence that the tweak is gone.
    const Json after = call_ok("tweak_verify", {{"id", id}});
    EXPECT_EQ(after["state"], "notApplied");
    EXPECT_EQ(after["appliedEntryId"], nullptr);

    const auto entries = activity();
    ASSERT_EQ(entries.size(), 2u);  // the apply and the revert; verifying records nothing
    EXPECT_EQ(entries[1].title, "Revert: Tweak: " + name);
    EXPECT_EQ(entries[1].outcome, ActivityOutcome::Success);
    // The page and the activity log show the same sentence; the test takes it from the reply
    // instead of fixing its wording.
    EXPECT_EQ(entries[1].detail, outcome["message"].get<std::string>());
    EXPECT_EQ(entries[1].journal_ids, std::vector<std::string>{entry});

    // Nothing is left to undo.
    EXPECT_EQ(call_err("tweak_revert", {{"id", id}}),
              error_reply("not_found",
                          "Not found: Veltra has not applied this tweak, so there is nothing to undo"));
    // A refused revert leaves no activity entry, so the count stays where the successful one put
    // it.
    EXPECT_EQ(activity().size(), 2u);
}

TEST_F(TweakCommandsTest, OpenSettingsRecordsThePageOrRefusesATweakWithoutOne) {
    // Asks for a tweak with a page, since the first free tweak may have none and would then be
    // refused.
    const std::string with_page = free_tweak(true);
    EXPECT_EQ(call_ok("tweak_open_settings", {{"id", with_page}}), nullptr);
    const auto launches = emulated::list_launches(*machine).value();
    ASSERT_EQ(launches.size(), 1u);
    // The expected address comes from the service, so the test does not depend on which tweak was
    // picked; the next check fixes only the scheme.
    EXPECT_EQ(launches[0].uri, services->tweaks->settings_page(with_page).value());
    EXPECT_TRUE(launches[0].uri.starts_with("ms-settings:")) << launches[0].uri;

    std::string without_page;
    // Here the raw catalogue is searched, because its entries carry the settings location that
    // decides whether there is a page. Whether the tweak is applied or needs an administrator
    // plays no part.
    for (const auto& tweak : services->tweaks->catalogue())
        if (!optimizer::settings_page_uri(tweak.settings_location)) {
            without_page = tweak.id;
            break;
        }
    // If every tweak had a page, the call below would be made with an empty id and fail for
    // another reason than the one under test.
    ASSERT_FALSE(without_page.empty());
    EXPECT_EQ(call_err("tweak_open_settings", {{"id", without_page}}),
              error_reply("unsupported",
                          "Not supported on this system: Windows has no Settings page for this tweak."));
    // Still the one launch from the first call: the refusal comes before anything is handed to the
    // launcher.
    EXPECT_EQ(emulated::list_launches(*machine).value().size(), 1u);
    EXPECT_TRUE(activity().empty());
}

TEST_F(TweakCommandsTest, PresetsAreTheSixFixedListsOfCatalogueTweaksAndNeedNoServices) {
    // A dispatcher before setup published the services: the presets answer all the same.
    Dispatcher early(events, 1, 1);
    // The same registration function and host serve this second dispatcher; only the services are
    // left out.
    ASSERT_TRUE(register_tweak_commands(early, host));
    const shell::CommandReply first = call(early, "tweak_presets");
    ASSERT_TRUE(first.ok);

    const Json presets = first.body;
    // The fixture's own dispatcher, which has its services, must give exactly the same answer as
    // the early one.
    EXPECT_EQ(call_ok("tweak_presets"), presets);
    ASSERT_EQ(presets.size(), 6u);
    // Ids in the order they are shown, each with the number of its tweaks. A change to a preset
    // has to be repeated here.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"snappy", 9}, {"gaming", 12}, {"private", 10}, {"quiet", 12}, {"organized", 9}, {"visible", 6}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& preset = presets[i];
        EXPECT_EQ(keys_of(preset), (std::vector<std::string>{"id", "name", "description", "icon", "tweaks"}));
        EXPECT_EQ(preset["id"], expected[i].first);
        EXPECT_EQ(preset["tweaks"].size(), expected[i].second) << preset["id"];
        // A preset holds bare ids, so a renamed or removed tweak would go unnoticed without this
        // lookup.
        for (const auto& id : preset["tweaks"])
            EXPECT_TRUE(services->tweaks->find_tweak(id.get<std::string>())) << id;
    }
    // A few texts and one position are checked literally, to catch presets whose ids and counts
    // are right but whose contents have been mixed up.
    EXPECT_EQ(presets[0]["name"], "Snappier desktop");
    EXPECT_EQ(presets[5]["description"],
              "Wider scroll bars and text cursor, and notifications that stay longer.");
    EXPECT_EQ(presets[4]["tweaks"][4], "explorer.open_this_pc");

    // The state-taking commands of the same dispatcher wait for the services.
    EXPECT_FALSE(call(early, "priority_rules").ok);
}

// Builds a rule in its object form. An empty id asks for a new rule; the id of a stored one
// replaces it.
Json rule(std::string id, std::string exe, std::string priority, bool enabled = true) {
    return {{"id", std::move(id)},
            {"exeName", std::move(exe)},
            {"priority", std::move(priority)},
            {"enabled", enabled}};
}

TEST_F(TweakCommandsTest, SavingARuleChecksTheNameAndTheClassFirst) {
    // Each row shows one rule. A lone ".exe" has no name before the extension; 97 letters and
    // ".exe" make 101 bytes, one more than fits; " LSASS.exe" is trimmed and lowered before the
    // list of protected processes is asked, as the name in the reply shows.
    const struct {
        Json rule;
        Json error;
    } refused[] = {
        {rule("", "game", "high"),
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
        {rule("", ".exe", "high"),
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
        {rule("", std::string(97, 'a') + ".exe", "high"),
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
        {rule("", "ga!me.exe", "high"),
         error_reply("invalid_input", "Invalid input: the file name contains unsupported characters")},
        {rule("", "gäme.exe", "high"),
         error_reply("invalid_input", "Invalid input: the file name contains unsupported characters")},
        {rule("", " LSASS.exe", "idle"),
         error_reply("forbidden", "Not allowed: lsass.exe is protected: Critical Windows process")},
        {rule("", "game.exe", "realtime"),
         error_reply("forbidden", "Not allowed: Realtime priority is not allowed")},
        // The name is checked before the class.
        {rule("", "game", "realtime"),
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
    };
    for (const auto& c : refused)
        EXPECT_EQ(call_err("priority_rule_save", {{"rule", c.rule}}), c.error) << c.rule.dump();
    // Checked before the accepted save below, which would add a rule and an entry of its own.
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(services->process_manager->rules().empty());

    // The longest name that fits: 100 bytes.
    EXPECT_EQ(
        call_ok("priority_rule_save", {{"rule", rule("", std::string(96, 'a') + ".exe", "idle")}})["exeName"],
        std::string(96, 'a') + ".exe");
}

TEST_F(TweakCommandsTest, RulesAreSavedNormalisedReplacedInPlaceAndDeleted) {
    services->process_manager->clear_handled();
    // Marked once here so that the same call after the save can succeed only if the save has
    // cleared the marks.
    ASSERT_TRUE(services->process_manager->mark_handled({1, 2}));

    // The blanks and capitals are there on purpose: the stored name is trimmed and lowered, and
    // later comparisons rely on that form.
    const Json saved = call_ok("priority_rule_save", {{"rule", rule("", "  Game.EXE ", "high")}});
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"id", "exeName", "priority", "enabled"}));
    const std::string id = saved["id"].get<std::string>();
    EXPECT_TRUE(is_guid_text(id)) << id;
    EXPECT_EQ(saved["exeName"], "game.exe");
    // The handled runs are forgotten, so the rule reaches processes that already run.
    EXPECT_TRUE(services->process_manager->mark_handled({1, 2}));

    // The array form of a rule is read too.
    const Json other =
        call_ok("priority_rule_save", {{"rule", Json::array({"", "tool.exe", "belowNormal", false})}});
    EXPECT_EQ(other["enabled"], false);

    // Same id: replaced where it stands. Another id, same name: a conflict.
    EXPECT_EQ(call_ok("priority_rule_save", {{"rule", rule(id, "game.exe", "aboveNormal")}})["priority"],
              "aboveNormal");
    // The name is normalised before the search for duplicates, so GAME.exe collides with the
    // stored game.exe. The empty id makes this a new rule and not a change to the first.
    EXPECT_EQ(call_err("priority_rule_save", {{"rule", rule("", "GAME.exe", "idle")}}),
              error_reply("conflict", "Conflict: a rule for game.exe already exists"));

    const Json listed = call_ok("priority_rules");
    ASSERT_EQ(listed.size(), 2u);
    // The replaced rule is still first although it was saved last.
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["priority"], "aboveNormal");
    EXPECT_EQ(listed[1]["exeName"], "tool.exe");
    // The file is parsed and compared as JSON, so it must hold the same rules in the same order as
    // the reply, however it is laid out.
    EXPECT_EQ(json::parse_strict(test::read_text(dir / "data" / "priority-rules.json")).value(), listed);

    const auto entries = activity();
    // Three saves went through; the conflict between them and the list added nothing.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "Priority rule saved: game.exe → High");
    EXPECT_EQ(entries[0].category, persistence::ActivityCategory::Process);
    EXPECT_EQ(entries[2].title, "Priority rule saved: game.exe → Above normal");

    // A rule that changed no process reverts nothing, and is gone all the same.
    EXPECT_EQ(call_ok("priority_rule_delete", {{"id", id}}), 0);
    EXPECT_EQ(call_ok("priority_rules").size(), 1u);
    // The first delete removed the rule even though it had no process to put back, so a second one
    // finds nothing.
    EXPECT_EQ(call_err("priority_rule_delete", {{"id", id}}), error_reply("not_found", "Not found: rule"));
}

TEST_F(TweakCommandsTest, BackupSavesTheAppliedTweaksAndLoadsThemBack) {
    // Tweaks in place from the start were not set by this program; they count all the same.
    const auto untouched = optimizer::applied_tweak_ids(services->tweaks->list_tweaks());
    // With an empty list the loop further down would check nothing and still pass.
    ASSERT_FALSE(untouched.empty());
    // Both are picked before either is applied, so that skip 0 and skip 1 count over the same
    // list. Once the first is applied it no longer counts as free, and skip 1 would pass over one
    // more.
    const std::string first = free_tweak(false, 0);
    const std::string second = free_tweak(false, 1);
    call_ok("tweak_apply", {{"id", first}});
    call_ok("tweak_apply", {{"id", second}});
    // Settings shared between tweaks can put others in place too: take the state as it is now.
    std::vector<std::string> ids = optimizer::applied_tweak_ids(services->tweaks->list_tweaks());
    for (const auto& id : untouched)
        EXPECT_NE(std::ranges::find(ids, id), ids.end()) << id;
    EXPECT_NE(std::ranges::find(ids, first), ids.end());
    EXPECT_NE(std::ranges::find(ids, second), ids.end());
    // The applies have already written to the log, so the later counts are taken relative to this
    // one.
    const auto recorded = activity().size();

    const fs::path file = dir / "out" / "My tweaks.json";
    // The reply is the number of tweaks saved, which includes those that were in place before the
    // program did anything.
    EXPECT_EQ(call_ok("tweaks_backup_save", {{"testPath", file.string()}}), ids.size());
    // A path sent in test mode stands for the user's choice, but the host is still asked, so the
    // dialog's title, name and filter can be checked.
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].title, "Save tweak backup");
    EXPECT_EQ(host.asked[0].default_name, "Veltra tweaks.json");
    EXPECT_EQ(host.asked[0].filter_name, "Veltra tweak backup");
    EXPECT_EQ(host.asked[0].filter_extension, "json");

    const std::string text = test::read_text(file);
    EXPECT_FALSE(text.ends_with("\n"));
    const Json written = json::parse_strict(text).value();
    EXPECT_EQ(keys_of(written),
              (std::vector<std::string>{"kind", "format", "app_version", "created", "tweaks"}));
    EXPECT_EQ(written["kind"], "veltra-tweaks");
    EXPECT_EQ(written["format"], 1);
    EXPECT_EQ(written["app_version"], std::string(shell::kVersion));
    EXPECT_FALSE(written["app_version"].get<std::string>().empty());
    // In catalogue order.
    std::vector<std::string> in_order;
    // The expected order is built from the list and not from `ids`, so the file has to follow the
    // catalogue whatever order the ids were collected in.
    for (const auto& info : services->tweaks->list_tweaks())
        if (std::ranges::find(ids, info.id) != ids.end())
            in_order.emplace_back(info.id);
    EXPECT_EQ(written["tweaks"], Json(in_order));

    auto entries = activity();
    ASSERT_EQ(entries.size(), recorded + 1);
    EXPECT_EQ(entries.back().title, "Tweak backup saved");
    EXPECT_EQ(entries.back().detail, fmt::format("{} tweaks", ids.size()));
    EXPECT_EQ(entries.back().category, persistence::ActivityCategory::Tweak);

    const Json loaded = call_ok("tweaks_backup_load", {{"testPath", file.string()}});
    EXPECT_EQ(host.asked.back().title, "Open tweak backup");
    EXPECT_EQ(keys_of(loaded), (std::vector<std::string>{"file", "tweaks", "unknown"}));
    // Only the file name goes back to the page, not the folder it came from.
    EXPECT_EQ(loaded["file"], "My tweaks.json");
    // Loading answers the ids sorted by text, unlike the file, which keeps catalogue order.
    std::ranges::sort(ids);
    EXPECT_EQ(loaded["tweaks"], Json(ids));
    EXPECT_EQ(loaded["unknown"], 0);
    // Loading records nothing and applies nothing.
    EXPECT_EQ(activity().size(), recorded + 1);
}

TEST_F(TweakCommandsTest, BackupDialogsCancelRefuseOrFailWithoutSideEffects) {
    const fs::path file = dir / "none.json";
    // No path from the page: the dialog was cancelled.
    EXPECT_EQ(call_ok("tweaks_backup_save"), nullptr);
    EXPECT_EQ(call_ok("tweaks_backup_load"), nullptr);
    EXPECT_EQ(call_ok("tweaks_backup_save", {{"testPath", nullptr}}), nullptr);
    // The path is refused before any writing, and the reply names the text exactly as it was sent.
    EXPECT_EQ(call_err("tweaks_backup_save", {{"testPath", "relative.json"}}),
              error_reply("invalid_input",
                          "Invalid input: unusable file: relative.json is not an absolute file path"));

    // The kind is right, but the format is 2 where a saved backup carries 1. The reply is the same
    // general sentence, with no mention of the format.
    test::write_text(
        dir / "wrong.json",
        R"({"kind":"veltra-tweaks","format":2,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})");
    EXPECT_EQ(call_err("tweaks_backup_load", {{"testPath", (dir / "wrong.json").string()}}),
              error_reply("invalid_input", "Invalid input: This is not a Veltra tweak backup."));
    // The end of the message comes from the system and can differ between machines, so only its
    // beginning is compared.
    const Json missing = call_err("tweaks_backup_load", {{"testPath", (dir / "missing.json").string()}});
    EXPECT_EQ(missing["code"], "error");
    EXPECT_TRUE(missing["message"].get<std::string>().starts_with("could not read the file: "))
        << missing.dump();

    // Outside test mode the headless host has no dialog to show, whatever the page sends.
    host.test_mode = false;
    for (const char* command : {"tweaks_backup_save", "tweaks_backup_load"}) {
        const Json body = call_err(command, {{"testPath", file.string()}});
        EXPECT_EQ(body["code"], "unsupported") << body.dump();
    }
    // Neither the cancelled nor the refused saves created the file.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(activity().empty());
}

TEST_F(TweakCommandsTest, BackupLoadKeepsKnownIdsOnceAndCountsUnknownOnes) {
    const fs::path file = dir / "other.json";
    test::write_text(
        file,
        R"({"kind":"veltra-tweaks","format":1,"app_version":"0.1.0","created":"2024-05-01T10:00:00Z","tweaks":["visual.disable_fades","power.cpu_min_100","visual.disable_fades","power.cpu_min_100"],"note":"x"})");
    // Both ids are listed twice, one known and one not. The known one comes back once, and the
    // unknown one counts as 1, not 2. The extra `note` key does not make the file invalid.
    const Json loaded = call_ok("tweaks_backup_load", {{"testPath", file.string()}});
    EXPECT_EQ(loaded["tweaks"], Json::array({"visual.disable_fades"}));
    EXPECT_EQ(loaded["unknown"], 1);
}

}  // namespace
}  // namespace veltra::commands
