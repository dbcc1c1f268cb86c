// Every command that takes arguments, given arguments it cannot use: each answers its refusal
// or its error, and neither the stores nor the emulated machine change (apart from the failed
// activity entries that some commands record for any failure).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "commands/device.h"
#include "commands/network.h"
#include "commands/optimizer.h"
#include "commands/processes.h"
#include "commands/recovery.h"
#include "commands/system.h"
#include "commands/tweaks.h"
#include "processes/process_fixtures.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::error_reply;

// Sends one table of unusable calls through the dispatcher and proves that each gets its exact
// answer and leaves nothing behind. The set-up first puts data into the stores, since a rewrite of
// an empty store could go unseen. The test then takes a snapshot of the data folder, the emulated
// machine and the rules in memory, runs every row in order, and compares. The activity history is
// checked apart, because rows with a title must add one failed entry each, in table order. The
// constant is 2^32, one more than a u32 holds; cut to 32 bits it would become 0.
constexpr std::uint64_t kBeyondU32 = 4294967296ull;

// The answer to an absent argument is a plain JSON string, not the object that error_reply gives,
// so it has no "message" to look up. For dns_set without adapter it reads: invalid args `adapter`
// for command `dns_set`: command dns_set missing required key adapter.
Json missing(std::string_view command, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                       command, key);
}

// Shares its opening with missing() but ends in the reader's own words, which name the type or
// value found and the one expected. The texts are compared whole, so a change in the wording of
// the argument reader shows up in many rows at once.
Json unreadable(std::string_view command, std::string_view key, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The id is always empty, which the save in the set-up accepts for a new rule. The priority stays
// a free string so that rows can send a name that is no variant, such as "turbo".
Json rule(std::string exe, std::string priority) {
    return {{"id", ""}, {"exeName", std::move(exe)}, {"priority", std::move(priority)}, {"enabled", true}};
}

// Every file below `root` with its bytes, and every folder.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Two of these maps are equal only when the same paths exist with the same contents, so one
    // comparison catches a file that was added, removed or changed. The root must exist, because
    // the iterator is given no error code and throws otherwise.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are relative to the root, so the test can look up a store by its bare name, such as
        // "activity.json", wherever the temporary folder lies.
        const std::string name = fs::relative(entry.path(), root).string();
        // Folders get a fixed marker in place of contents, so that even an empty folder that
        // appears or vanishes makes the maps differ.
        out[name] = entry.is_regular_file() ? test::read_text(entry.path()) : std::string("(folder)");
    }
    return out;
}

// Holds what the test must still reach after the services are built: the fake power requests,
// whose open list is read at the end, and a live child process that serves as the target of the
// process commands.
class BadInputCommandsTest : public test::CommandFixture {
  protected:
    // The order matters: the dispatcher has to be built before call_ok can fill the stores, and
    // all of this runs before the test takes its snapshot, so nothing written here counts as a
    // change.
    void SetUp() override {
        sys::ElevatedRunnerOptions helper{.executable = VELTRA_EXE};
        // The helper process learns of the emulated machine through its environment. This must be
        // set before the options are moved into the runner below.
        helper.environment["VELTRA_MACHINE"] = (dir / "machine").string();
        // Each registration returns a Result, and TRY leaves the lambda at the first one that
        // fails, so later groups are then not registered. The lambda captures this only to reach
        // the fixture's host.
        build(
            [this](Dispatcher& d) -> Result<> {
                TRY(register_system_commands(d, host));
                TRY(register_optimizer_commands(d));
                TRY(register_process_commands(d));
                TRY(register_tweak_commands(d, host));
                TRY(register_recovery_commands(d));
                TRY(register_device_commands(d, host));
                TRY(register_network_commands(d));
                return {};
            },
            {
                .elevated =
                    std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated", std::move(helper)),
                .power_requests = power,
            });
        // The folder is in place before the snapshot, so a runner that makes it on first use would
        // not show up as a new folder.
        fs::create_directories(dir / "data" / "elevated");

        // Something in every store, so that a rewrite of any of them shows.
        ASSERT_TRUE(system->write_registry_value(sys::RegHive::CurrentUser, startup::kUserRunKey, "OneDrive",
                                                 sys::RegSz{"C:\\OneDrive.exe /background"}));
        // Applying a tweak gives the recovery journal something to hold; the test later insists
        // that its file exists. It also takes this tweak out of the NotApplied state, so the next
        // call of free_tweak() must find another one.
        call_ok("tweak_apply", {{"id", free_tweak()}});
        // 30 lies inside the accepted range of 7 to 3650 days, so this is stored, while the row
        // that sends 6 is refused and must leave it as it is.
        call_ok("update_settings", {{"settings", {{"historyRetentionDays", 30}}}});
        // This rule also serves the conflict row: saving GAME.exe later is refused because names
        // are matched without regard to case, and the answer names the stored spelling, game.exe.
        call_ok("priority_rule_save", {{"rule", rule("game.exe", "high")}});
        call_ok("updater_record_check", {{"latest", "1.0.0"}});
    }

    // A tweak that needs no administrator rights and is not in place.
    std::string free_tweak() const {
        // Takes the first match in list order, judged by the state at the time of the call, so two
        // calls can return different tweaks. One that needs administrator rights is passed over.
        for (const auto& info : services->tweaks->list_tweaks())
            if (info.state == optimizer::TweakState::NotApplied && !info.requires_admin)
                return std::string(info.id);
        // An ASSERT macro cannot be used in a function that returns a value, so the failure is
        // recorded and an empty id goes back to the caller.
        ADD_FAILURE() << "no tweak to apply";
        return "";
    }

    // Created with the fixture object, before SetUp hands it to the services. Both sides share
    // ownership, so the test can read it while the services still use it.
    std::shared_ptr<test::FakePower> power = std::make_shared<test::FakePower>();
    // Runs as "sleep", the name expected in the title of the realtime row and in the last check of
    // the test.
    processes::fixtures::Child child;
};

// Rows run one after another against the same services with no reset between them. A row that did
// change something would therefore be caught by the comparisons at the end, which show what
// changed but not which row did it.
TEST_F(BadInputCommandsTest, EveryBadArgumentIsRefusedAndChangesNothing) {
    const std::uint32_t pid = child.upid();
    // The test binary stands in for Veltra's own process, so the rows that aim at this pid meet
    // the self-protection rule, and the message carries the binary's name, veltra_tests.
    const auto self = static_cast<std::uint32_t>(::getpid());
    const std::string itself = "Not allowed: veltra_tests is protected: Veltra itself";
    // A real tweak that is not in place: reverting it must say that there is nothing to undo,
    // which differs from the answer for an id that no tweak has. It is not the one the set-up
    // applied.
    const std::string unapplied = free_tweak();
    // "userRun|" has 8 characters, so with 593 more the id is 601 long. Its row has no title: an
    // overlong id is turned away without an activity entry, while a malformed one of normal length
    // is recorded.
    const std::string long_startup_id = "userRun|" + std::string(593, 'x');
    // 4294967295 is the largest u32, so as a pid it can be read and fails only when the process is
    // looked up. One more, kBeyondU32, already fails while the arguments are read.
    const std::string gone = fmt::format("Not found: process {} is no longer running", 4294967295u);
    // Sent only in altered form, once in braces and once with an extra 0 at the end, so that a
    // near miss of a real scheme is refused for its shape. The GUID that no plan has gets "Not
    // found" instead.
    const std::string high_performance = std::string(sys::kHighPerformanceScheme);
    // The GUIDs of the adapters are given out before the machine is compared.
    const Json adapters = call_ok("network_adapters");
    // On a machine without adapters a fixed GUID stands in, and the rows still hold: nothing is
    // saved for it, and no adapter has it in capitals either. With a listed adapter, the capitals
    // row shows that ids are matched by exact case.
    const std::string adapter = adapters.empty() ? "00000000-0000-0000-0000-000000000001" : adapters[0]["id"];
    const std::string unknown_adapter = "01234567-89ab-cdef-0123-456789abcdef";
    // Shared by the rule and the process rows, which read the same set of names. `realtime` is in
    // the list, so it is read without complaint and refused later by a rule of its own with
    // "forbidden"; a new priority name would change this text.
    const std::string priorities =
        "unknown variant `turbo`, expected `idle`, `belowNormal`, `normal`, `aboveNormal`, `high` or "
        "`realtime`";

    // Rows for a numeric field come from both sides of the reader. A memoryAlertThreshold of 256
    // does not fit a u8 and fails as an argument, while 100 fits and fails the 50 to 99 rule.
    // Limits are probed one step outside: 499 ms below 500, 4 and 121 seconds around 5 to 120, and
    // 1441 minutes, which is one more than 24 hours.
    const struct {
        std::string command;
        // Where several arguments are bad, the answer names just one: a theme of "neon" with a
        // backdrop of 3 complains of the theme alone. Types are not converted either, so "10" is
        // no number and 1 is no boolean.
        Json args;
        // The whole reply body. Arguments that are absent or cannot be read answer with a plain
        // string, and a command that refuses or fails answers with an error object.
        Json answer;
        // Left out of a row, it is empty and means that no entry may appear. The title is built
        // even from input that is refused: "OneDrive" and "nowhere|OneDrive" both give "Disable
        // startup app: OneDrive". Only rows answered by an error object may have one, since its
        // message becomes the expected detail.
        std::string recorded;  // the title of the failed activity entry that the command records
    } cases[] = {
        // --- system ---------------------------------------------------------------------------
        {"update_settings", Json::object(), missing("update_settings", "settings")},
        {"update_settings",
         {{"settings", "dark"}},
         unreadable("update_settings", "settings",
                    R"(invalid type: string "dark", expected struct Settings)")},
        {"update_settings",
         {{"settings", {{"theme", "neon"}}}},
         unreadable("update_settings", "settings",
                    "unknown variant `neon`, expected `dark`, `light` or `system`")},
        {"update_settings",
         {{"settings", {{"memoryAlertThreshold", 256}}}},
         unreadable("update_settings", "settings", "invalid value: integer `256`, expected u8")},
        {"update_settings",
         {{"settings", {{"refreshIntervalMs", 499}}}},
         error_reply("invalid_input", "Invalid input: Refresh interval must be between 500 and 10000 ms")},
        {"update_settings",
         {{"settings", {{"memoryAlertThreshold", 100}}}},
         error_reply("invalid_input", "Invalid input: Memory alert threshold must be between 50% and 99%")},
        {"update_settings",
         {{"settings", {{"memoryAlertCooldownSecs", 3601}}}},
         error_reply("invalid_input", "Invalid input: Alert cooldown must be between 30 and 3600 seconds")},
        {"update_settings",
         {{"settings", {{"historyRetentionDays", 6}}}},
         error_reply("invalid_input", "Invalid input: History retention must be between 7 and 3650 days")},
        {"preview_window_look", Json::object(), missing("preview_window_look", "theme")},
        {"preview_window_look", {{"theme", "dark"}}, missing("preview_window_look", "backdrop")},
        {"preview_window_look",
         {{"theme", "neon"}, {"backdrop", 3}},
         unreadable("preview_window_look", "theme",
                    "unknown variant `neon`, expected `dark`, `light` or `system`")},
        {"preview_window_look",
         {{"theme", "dark"}, {"backdrop", nullptr}},
         unreadable("preview_window_look", "backdrop", "invalid type: null, expected a variant name")},
        {"activity_list",
         {{"limit", -1}},
         unreadable("activity_list", "limit", "invalid value: integer `-1`, expected u64")},
        {"activity_list",
         {{"limit", "10"}},
         unreadable("activity_list", "limit", R"(invalid type: string "10", expected u64)")},
        {"activity_list",
         {{"category", "bogus"}},
         unreadable(
             "activity_list", "category",
             "unknown variant `bogus`, expected `optimizer`, `cleanup`, `startup`, `tweak`, `powerPlan`, "
             "`memory`, `process`, `gaming`, `analysis`, `recovery`, `update`, `settings`, `system` or "
             "`network`")},
        {"journal_list", Json::object(), missing("journal_list", "activeOnly")},
        {"journal_list",
         {{"activeOnly", "true"}},
         unreadable("journal_list", "activeOnly", R"(invalid type: string "true", expected a boolean)")},

        // --- recovery and updater -------------------------------------------------------------
        {"journal_revert", Json::object(), missing("journal_revert", "entryId")},
        {"journal_revert",
         {{"entryId", 5}},
         unreadable("journal_revert", "entryId", "invalid type: integer `5`, expected a string")},
        {"journal_revert",
         {{"entryId", "0b7f3a52-7a1e-4b8e-9a44-0d4b6c9f1e21"}},
         error_reply("not_found", "Not found: change"),
         "Undo failed"},
        {"journal_revert",
         {{"entryId", std::string(5000, 'x')}},
         error_reply("not_found", "Not found: change"),
         "Undo failed"},
        {"restore_point_create", Json::object(), missing("restore_point_create", "description")},
        {"restore_point_create",
         {{"description", ""}},
         error_reply("invalid_input", "Invalid input: restore point description must be 1-64 characters"),
         "Create restore point"},
        {"restore_point_create",
         {{"description", std::string(65, 'x')}},
         error_reply("invalid_input", "Invalid input: restore point description must be 1-64 characters"),
         "Create restore point"},
        {"restore_point_create",
         {{"description", "a/b"}},
         error_reply("invalid_input", "Invalid input: restore point description contains invalid characters"),
         "Create restore point"},
        {"updater_record_check",
         {{"latest", 5}},
         unreadable("updater_record_check", "latest", "invalid type: integer `5`, expected a string")},
        {"updater_record_check",
         {{"error", Json::array({"x"})}},
         unreadable("updater_record_check", "error", "invalid type: sequence, expected a string")},
        {"updater_record_check",
         {{"latest", std::string(65, '1')}},
         error_reply("invalid_input", "Invalid input: value too long")},
        {"updater_record_check",
         {{"latest", "2.0.0"}, {"error", std::string(2001, 'e')}},
         error_reply("invalid_input", "Invalid input: value too long")},
        {"updater_mark_installing", Json::object(), missing("updater_mark_installing", "version")},
        {"updater_mark_installing",
         {{"version", 2}},
         unreadable("updater_mark_installing", "version", "invalid type: integer `2`, expected a string")},
        {"updater_mark_installing",
         {{"version", ""}},
         error_reply("invalid_input", "Invalid input: invalid version")},
        {"updater_mark_installing",
         {{"version", std::string(65, '1')}},
         error_reply("invalid_input", "Invalid input: invalid version")},
        {"updater_install_failed", Json::object(), missing("updater_install_failed", "error")},
        {"updater_install_failed",
         {{"error", nullptr}},
         unreadable("updater_install_failed", "error", "invalid type: null, expected a string")},

        // --- startup entries and power plans ----------------------------------------------------
        {"startup_disable", Json::object(), missing("startup_disable", "id")},
        {"startup_disable",
         {{"id", Json::object()}},
         unreadable("startup_disable", "id", "invalid type: map, expected a string")},
        {"startup_disable",
         {{"id", long_startup_id}},
         error_reply("invalid_input", "Invalid input: id too long")},
        {"startup_disable",
         {{"id", "OneDrive"}},
         error_reply("invalid_input", "Invalid input: malformed startup id"),
         "Disable startup app: OneDrive"},
        {"startup_disable",
         {{"id", "nowhere|OneDrive"}},
         error_reply("invalid_input", "Invalid input: unknown location"),
         "Disable startup app: OneDrive"},
        {"startup_disable",
         {{"id", "machineRun32|Nope"}},
         error_reply("not_found", "Not found: startup entry 'machineRun32|Nope'"),
         "Disable startup app: Nope"},
        // Only a listed entry is acted on, so a path in the name reaches no file.
        {"startup_disable",
         {{"id", R"(userFolder|..\..\..\Windows\win.ini)"}},
         error_reply("not_found", R"(Not found: startup entry 'userFolder|..\..\..\Windows\win.ini')"),
         R"(Disable startup app: ..\..\..\Windows\win.ini)"},
        {"startup_disable",
         {{"id", "userRun|Nope"}},
         error_reply("not_found", "Not found: startup entry 'userRun|Nope'"),
         "Disable startup app: Nope"},
        {"power_plan_set", Json::object(), missing("power_plan_set", "guid")},
        {"power_plan_set",
         {{"guid", true}},
         unreadable("power_plan_set", "guid", "invalid type: boolean `true`, expected a string")},
        {"power_plan_set",
         {{"guid", "high"}},
         error_reply("invalid_input", "Invalid input: invalid power plan id")},
        {"power_plan_set",
         {{"guid", "{" + high_performance + "}"}},
         error_reply("invalid_input", "Invalid input: invalid power plan id")},
        {"power_plan_set",
         {{"guid", high_performance + "0"}},
         error_reply("invalid_input", "Invalid input: invalid power plan id")},
        {"power_plan_set",
         {{"guid", "00000000-1111-2222-3333-444444444444"}},
         error_reply("not_found", "Not found: power plan")},

        // --- tweaks and priority rules ----------------------------------------------------------
        {"tweak_apply", Json::object(), missing("tweak_apply", "id")},
        {"tweak_apply",
         {{"id", Json::array()}},
         unreadable("tweak_apply", "id", "invalid type: sequence, expected a string")},
        {"tweak_apply", {{"id", "nope.tweak"}}, error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"tweak_apply",
         {{"id", std::string(300, 'x')}},
         error_reply("not_found", fmt::format("Not found: tweak '{}'", std::string(300, 'x')))},
        {"tweak_revert", {{"id", "nope.tweak"}}, error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"tweak_revert",
         {{"id", unapplied}},
         error_reply("not_found",
                     "Not found: Veltra has not applied this tweak, so there is nothing to undo")},
        {"tweak_verify", {{"id", "nope.tweak"}}, error_reply("not_found", "Not found: tweak 'nope.tweak'")},
        {"priority_rule_save", Json::object(), missing("priority_rule_save", "rule")},
        {"priority_rule_save",
         {{"rule", "game.exe"}},
         unreadable("priority_rule_save", "rule",
                    R"(invalid type: string "game.exe", expected struct PriorityRule)")},
        {"priority_rule_save",
         {{"rule", rule("tool.exe", "turbo")}},
         unreadable("priority_rule_save", "rule", priorities)},
        {"priority_rule_save",
         {{"rule", Json::array({"", "tool.exe", "high"})}},
         unreadable("priority_rule_save", "rule",
                    "invalid length 3, expected struct PriorityRule with 4 elements")},
        {"priority_rule_save",
         {{"rule", rule("tool", "high")}},
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
        {"priority_rule_save",
         {{"rule", rule(std::string(97, 'a') + ".exe", "high")}},
         error_reply("invalid_input", "Invalid input: enter an executable file name such as game.exe")},
        {"priority_rule_save",
         {{"rule", rule("to/ol.exe", "high")}},
         error_reply("invalid_input", "Invalid input: the file name contains unsupported characters")},
        {"priority_rule_save",
         {{"rule", rule("lsass.exe", "idle")}},
         error_reply("forbidden", "Not allowed: lsass.exe is protected: Critical Windows process")},
        {"priority_rule_save",
         {{"rule", rule("tool.exe", "realtime")}},
         error_reply("forbidden", "Not allowed: Realtime priority is not allowed")},
        {"priority_rule_save",
         {{"rule", rule("GAME.exe", "idle")}},
         error_reply("conflict", "Conflict: a rule for game.exe already exists")},
        {"priority_rule_delete", Json::object(), missing("priority_rule_delete", "id")},
        {"priority_rule_delete",
         {{"id", 1.5}},
         unreadable("priority_rule_delete", "id", "invalid type: floating point `1.5`, expected a string")},
        {"priority_rule_delete", {{"id", "no-such-rule"}}, error_reply("not_found", "Not found: rule")},
        {"analysis_run", {{"label", ""}, {"baseline", false}}, missing("analysis_run", "durationSecs")},
        {"analysis_run",
         {{"durationSecs", -5}, {"label", ""}, {"baseline", false}},
         unreadable("analysis_run", "durationSecs", "invalid value: integer `-5`, expected u64")},
        {"analysis_run", {{"durationSecs", 30}, {"baseline", false}}, missing("analysis_run", "label")},
        {"analysis_run",
         {{"durationSecs", 4}, {"label", ""}, {"baseline", false}},
         error_reply("invalid_input", "Invalid input: duration must be 5-120 seconds")},
        {"analysis_run",
         {{"durationSecs", 121}, {"label", "x"}, {"baseline", true}},
         error_reply("invalid_input", "Invalid input: duration must be 5-120 seconds")},
        {"analysis_compare", {{"beforeId", "a"}}, missing("analysis_compare", "afterId")},
        {"analysis_compare",
         {{"beforeId", "a"}, {"afterId", "b"}},
         error_reply("not_found", "Not found: analysis run")},
        {"analysis_set_baseline", {{"id", nullptr}}, unreadable("analysis_set_baseline", "id",
                                                                 "invalid type: null, expected a string")},
        {"analysis_set_baseline", {{"id", "a"}}, error_reply("not_found", "Not found: analysis run")},
        {"analysis_delete", Json::object(), missing("analysis_delete", "id")},

        // --- keep-awake -------------------------------------------------------------------------
        {"keep_awake_start", Json::object(), missing("keep_awake_start", "display")},
        {"keep_awake_start",
         {{"minutes", 0}, {"display", false}},
         error_reply("invalid_input", "Invalid input: choose between 1 minute and 24 hours")},
        {"keep_awake_start",
         {{"minutes", 1441}, {"display", true}},
         error_reply("invalid_input", "Invalid input: choose between 1 minute and 24 hours")},
        {"keep_awake_start",
         {{"minutes", kBeyondU32}, {"display", false}},
         unreadable("keep_awake_start", "minutes", "invalid value: integer `4294967296`, expected u32")},
        {"keep_awake_start",
         {{"minutes", "10"}, {"display", false}},
         unreadable("keep_awake_start", "minutes", R"(invalid type: string "10", expected u32)")},
        {"keep_awake_start",
         {{"minutes", 10}, {"display", "yes"}},
         unreadable("keep_awake_start", "display", R"(invalid type: string "yes", expected a boolean)")},

        // --- processes and memory limits ------------------------------------------------------
        {"process_details", Json::object(), missing("process_details", "pid")},
        {"process_details",
         {{"pid", "1"}},
         unreadable("process_details", "pid", R"(invalid type: string "1", expected u32)")},
        {"process_set_priority", {{"pid", pid}}, missing("process_set_priority", "priority")},
        {"process_set_priority",
         {{"pid", kBeyondU32}, {"priority", "idle"}},
         unreadable("process_set_priority", "pid", "invalid value: integer `4294967296`, expected u32")},
        {"process_set_priority",
         {{"pid", pid}, {"priority", "turbo"}},
         unreadable("process_set_priority", "priority", priorities)},
        {"process_set_priority",
         {{"pid", pid}, {"priority", {{"idle", nullptr}, {"high", nullptr}}}},
         unreadable("process_set_priority", "priority", "invalid type: map, expected a variant name")},
        {"process_set_priority",
         {{"pid", 0}, {"priority", "idle"}},
         error_reply("forbidden", "Not allowed: Windows kernel process"),
         "Set 0 priority to Low"},
        {"process_set_priority",
         {{"pid", 4294967295u}, {"priority", "idle"}},
         error_reply("not_found", gone),
         "Set 4294967295 priority to Low"},
        {"process_set_priority",
         {{"pid", pid}, {"priority", "realtime"}},
         error_reply(
             "forbidden",
             "Not allowed: Realtime priority can make Windows unresponsive and is never set by Veltra"),
         "Set sleep priority to Realtime"},
        {"process_set_priority",
         {{"pid", self}, {"priority", "idle"}},
         error_reply("forbidden", itself),
         "Set veltra_tests priority to Low"},
        {"process_terminate", {{"pid", pid}}, missing("process_terminate", "confirmed")},
        {"process_terminate",
         {{"pid", -1}, {"confirmed", true}},
         unreadable("process_terminate", "pid", "invalid value: integer `-1`, expected u32")},
        {"process_terminate",
         {{"pid", pid}, {"confirmed", 1}},
         unreadable("process_terminate", "confirmed", "invalid type: integer `1`, expected a boolean")},
        {"process_terminate",
         {{"pid", pid}, {"confirmed", false}},
         error_reply("invalid_input", "Invalid input: termination must be confirmed by the user"),
         fmt::format("End process {}", pid)},
        {"process_terminate",
         {{"pid", 0}, {"confirmed", true}},
         error_reply("forbidden", "Not allowed: Windows kernel process"),
         "End process 0"},
        {"process_terminate",
         {{"pid", 4294967295u}, {"confirmed", true}},
         error_reply("not_found", gone),
         "End process 4294967295"},
        {"process_terminate",
         {{"pid", self}, {"confirmed", true}},
         error_reply("forbidden", itself),
         fmt::format("End process {}", self)},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "resident"}, {"maxMb", 64}, {"acknowledged", true}},
         unreadable("memory_limit_apply", "kind",
                    "unknown variant `resident`, expected `workingSet` or `commit`")},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "commit"}, {"maxMb", -256}, {"acknowledged", true}},
         unreadable("memory_limit_apply", "maxMb", "invalid value: integer `-256`, expected u64")},
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "commit"}, {"maxMb", 300}},
         missing("memory_limit_apply", "acknowledged")},
        // Without the monitor's memory total no limit can be checked, so none is set.
        {"memory_limit_apply",
         {{"pid", pid}, {"kind", "workingSet"}, {"maxMb", 0}, {"acknowledged", true}},
         error_reply("error", "memory information is not available yet")},
        // --- network --------------------------------------------------------------------------
        {"dns_set", Json::object(), missing("dns_set", "adapter")},
        {"dns_set", {{"adapter", adapter}}, missing("dns_set", "provider")},
        {"dns_set",
         {{"adapter", adapter}, {"provider", "quad9"}, {"confirmed", "yes"}},
         unreadable("dns_set", "confirmed", R"(invalid type: string "yes", expected a boolean)")},
        // The provider is checked before the adapter list is read, the adapter before any backup.
        {"dns_set",
         {{"adapter", unknown_adapter}, {"provider", "nextdns"}},
         error_reply("invalid_input", "Invalid input: unknown DNS provider")},
        {"dns_set",
         {{"adapter", unknown_adapter}, {"provider", "quad9"}},
         error_reply("not_found", "Not found: network adapter")},
        {"dns_set",
         {{"adapter", ascii_uppered(adapter)}, {"provider", "automatic"}},
         error_reply("not_found", "Not found: network adapter")},
        {"dns_restore", Json::object(), missing("dns_restore", "adapter")},
        {"dns_restore",
         {{"adapter", adapter}},
         error_reply("not_found", "Not found: saved DNS settings for this adapter")},
        {"dns_benchmark",
         {{"adapter", 5}},
         unreadable("dns_benchmark", "adapter", "invalid type: integer `5`, expected a string")},
        {"dns_benchmark", {{"adapter", unknown_adapter}}, error_reply("not_found", "Not found: network adapter")},
    };

    // The history's writer writes a moment after a recording: what the set-up recorded first.
    ASSERT_TRUE(services->activity->flush());
    // Taken after the calls above for adapters and tweaks, so that anything they write belongs to
    // the starting state.
    const auto before = tree(dir / "data");
    // The machine folder lies beside the data folder, not in it, so tree() does not see it and it
    // needs a snapshot of its own.
    const std::string machine_before = machine_bytes();
    // Kept apart from the files because a refused rule could stay in the manager's memory without
    // ever being written to disk.
    const auto rules_before = services->process_manager->rules();
    // Both the raw text and its parsed form are needed: the parsed one gives the number of old
    // entries, the text shows at the end that they were written back byte for byte.
    const std::string activity_text = test::read_text(dir / "data" / "activity.json");
    const Json activity_before = json::parse_strict(activity_text).value();
    // Without these two checks the comparison could pass for the wrong reason, with stores that
    // were never written and so could not change.
    ASSERT_TRUE(before.contains("recovery-journal.json"));
    ASSERT_TRUE(before.contains("settings.json"));

    struct Recorded {
        std::string title;
        Json detail;
    };
    // Filled in the order of the calls, which is also the order in which the new entries are
    // expected in the history.
    std::vector<Recorded> recorded;
    // The checks in the loop do not stop it, so one run reports every row with a wrong answer.
    for (const auto& c : cases) {
        const auto reply = call(c.command, c.args);
        // The arguments are cut to 200 characters in the failure message because some rows send
        // very long strings, one of them 5000 characters.
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump().substr(0, 200);
        EXPECT_EQ(reply.body, c.answer) << c.command << " " << c.args.dump().substr(0, 200);
        // The entry's detail is expected to be the very message the caller received. The test for
        // a title comes first because a plain string answer has no "message" to take.
        if (!c.recorded.empty())
            recorded.push_back({c.recorded, c.answer["message"]});
    }

    // Byte for byte, the emulated machine and every store but the activity history; no file
    // came or went.
    ASSERT_TRUE(services->activity->flush());
    EXPECT_EQ(machine_bytes(), machine_before);
    auto after = tree(dir / "data");
    // Copied out before the entry is erased. Had the file vanished, the lookup would yield an
    // empty text, and the history could not be read back from it below.
    const std::string activity_after = after["activity.json"];
    after.erase("activity.json");
    // The history is taken out of both maps because it is the one store that is allowed to change.
    // The snapshot itself is const, so a copy is trimmed.
    auto expected = before;
    expected.erase("activity.json");
    EXPECT_EQ(after, expected);

    // The activity history holds what it held, written as before, and after it the refusals
    // that are recorded.
    Json entries = json::parse_strict(activity_after).value();
    // Stops the test on a mismatch, since the loop below would otherwise index past the end. The
    // table has 18 rows with a title, so a history of 3 entries must have grown to exactly 21; an
    // entry from a row without a title fails here too.
    ASSERT_EQ(entries.size(), activity_before.size() + recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // New entries are appended, so the one for recorded row i follows directly after the old
        // ones: with 3 old entries, row 0 is at index 3.
        const Json& entry = entries[activity_before.size() + i];
        EXPECT_EQ(entry["title"], recorded[i].title);
        EXPECT_EQ(entry["outcome"], "failed") << recorded[i].title;
        EXPECT_EQ(entry["detail"], recorded[i].detail) << recorded[i].title;
    }
    // With the new entries cut off, only the old history is left. The cast is there because
    // iterator arithmetic takes a signed offset.
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(activity_before.size()), entries.end());
    // Comparing text instead of values also catches old entries that were kept but written with
    // other formatting or in another key order.
    EXPECT_EQ(json::dump_pretty(entries), activity_text);

    // And what lives only in memory.
    EXPECT_EQ(services->process_manager->rules(), rules_before);
    // Rows with unusable minutes or display values must not have started a session, not even one
    // that answers with an error.
    EXPECT_EQ(call_ok("keep_awake_status")["on"], false);
    // Looks past the reported status at the power requests themselves: one opened before the
    // refusal and never closed would still be listed here.
    EXPECT_TRUE(power->open.empty());
    // The host received no window look, so a preview with one good and one bad argument did not
    // apply the good half.
    EXPECT_TRUE(host.looks.empty());
    EXPECT_FALSE(services->monitor->stop.load());
    // Read through ps and not through the services, so it shows the child's real priority after
    // the refused attempts to set it.
    EXPECT_EQ(processes::fixtures::ps_nice(child.pid()), 0);
    // The child still answers under its own name, so the unconfirmed request to end it, and those
    // with unreadable arguments, did not reach it.
    EXPECT_EQ(call_ok("process_details", {{"pid", pid}})["identity"]["exeName"], "sleep");
}

}  // namespace
}  // namespace veltra::commands
