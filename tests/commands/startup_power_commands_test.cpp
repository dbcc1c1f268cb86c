// The startup-entry and power-plan commands through the dispatcher, on services loaded from a
// temp emulated machine.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/optimizer.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/path_map.h"
#include "platform/linux/linux_processes.h"
#include "services/services.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

namespace veltra::commands {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using namespace std::chrono_literals;
using json::Json;
using recovery::JournalStatus;
using sys::RegHive;
using test::error_reply;

constexpr std::string_view kCommonFolder = R"(C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp)";
constexpr std::string_view kOneDrive =
    R"("C:\Users\tester\AppData\Local\Microsoft\OneDrive\OneDrive.exe" /background)";

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

class StartupPowerCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        build(register_optimizer_commands,
              {.disabled_startup_folder =
                   R"(C:\Users\tester\AppData\Local\com.veltra.desktop\disabled-startup)"});
    }

    void put_run_value(std::string_view name, std::string_view command) const {
        ASSERT_TRUE(system->write_registry_value(RegHive::CurrentUser, startup::kUserRunKey, name,
                                                 sys::RegSz{std::string(command)}));
    }
    std::string active_scheme() const { return system->active_power_scheme().value(); }
};

TEST_F(StartupPowerCommandsTest, UnreadableArgumentsAreRefusedByTheDispatcher) {
    const struct {
        std::string command;
        Json args;
        std::string answer;
    } cases[] = {
        {"startup_disable", Json::object(),
         "invalid args `id` for command `startup_disable`: command startup_disable missing required key id"},
        {"power_plan_set", Json::object(),
         "invalid args `guid` for command `power_plan_set`: command power_plan_set missing required key "
         "guid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args).body, c.answer);
    for (const auto& [command, key] :
         {std::pair{"startup_disable", "id"}, std::pair{"power_plan_set", "guid"}}) {
        for (const Json& bad : {Json(nullptr), Json(5), Json::array({"x"})}) {
            const auto reply = call(command, {{key, bad}});
            ASSERT_TRUE(reply.body.is_string()) << reply.body.dump();
            EXPECT_TRUE(reply.body.get<std::string>().starts_with(
                fmt::format("invalid args `{}` for command `{}`: ", key, command)))
                << reply.body.dump();
        }
    }
    EXPECT_TRUE(services->journal->entries().empty());
    EXPECT_TRUE(services->activity->entries().empty());
}

TEST_F(StartupPowerCommandsTest, StartupDisableRefusals) {
    ASSERT_NO_FATAL_FAILURE(put_run_value("OneDrive", kOneDrive));
    const fs::path common_file = native(fmt::format("{}\\Backup.lnk", kCommonFolder));
    fs::create_directories(common_file.parent_path());
    test::write_text(common_file, "shortcut");

    const std::string exactly_600 = "userRun|" + std::string(592, 'x');
    const struct {
        std::string id;
        Json answer;
        bool recorded;
    } cases[] = {
        {exactly_600 + "x", error_reply("invalid_input", "Invalid input: id too long"), false},
        {exactly_600, error_reply("not_found", fmt::format("Not found: startup entry '{}'", exactly_600)),
         true},
        {"OneDrive", error_reply("invalid_input", "Invalid input: malformed startup id"), true},
        {"disabled|0b7f3a52-7a1e-4b8e-9a44-0d4b6c9f1e21",
         error_reply("invalid_input", "Invalid input: unknown location"), true},
        {"commonFolder|Backup.lnk",
         error_reply("unsupported",
                     fmt::format("Not supported on this system: {}", startup::kCommonFolderRefusal)),
         true},
    };
    std::size_t recorded = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(call("startup_disable", {{"id", c.id}}).body, c.answer) << c.id.substr(0, 40);
        recorded += c.recorded;
        EXPECT_EQ(services->activity->entries().size(), recorded) << c.id.substr(0, 40);
    }
    EXPECT_TRUE(services->journal->entries().empty());
    EXPECT_TRUE(fs::exists(common_file));
    EXPECT_EQ(system->read_registry_value(RegHive::CurrentUser, startup::kUserRunKey, "OneDrive").value(),
              sys::RegValue(sys::RegSz{std::string(kOneDrive)}));
}

TEST_F(StartupPowerCommandsTest, DisabledStartupEntryIsJournalledAndListedAsDisabled) {
    ASSERT_NO_FATAL_FAILURE(put_run_value("OneDrive", kOneDrive));
    const Json before = call_ok("startup_list");
    ASSERT_EQ(before.size(), 1u) << before.dump();
    EXPECT_EQ(before[0]["id"], "userRun|OneDrive");
    EXPECT_EQ(before[0]["locationLabel"], "Registry (current user)");
    EXPECT_EQ(before[0]["journalId"], nullptr);

    const Json id = call_ok("startup_disable", {{"id", "userRun|OneDrive"}});
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(system->read_registry_value(RegHive::CurrentUser, startup::kUserRunKey, "OneDrive").value(),
              std::nullopt);

    const auto entries = services->journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(entries[0].status, JournalStatus::Applied);
    EXPECT_EQ(entries[0].description, "Disable startup app: OneDrive");
    EXPECT_TRUE(std::holds_alternative<recovery::StartupDisabledChange>(entries[0].change));

    const Json after = call_ok("startup_list");
    ASSERT_EQ(after.size(), 1u) << after.dump();
    EXPECT_EQ(after[0]["id"], fmt::format("disabled|{}", id.get<std::string>()));
    EXPECT_EQ(after[0]["enabled"], false);
    EXPECT_EQ(after[0]["command"], kOneDrive);
    EXPECT_EQ(after[0]["journalId"], id);

    const auto activity = services->activity->entries();
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].category, persistence::ActivityCategory::Startup);
    EXPECT_EQ(activity[0].title, "Disable startup app: OneDrive");
    EXPECT_EQ(activity[0].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(activity[0].journal_ids, std::vector<std::string>{id.get<std::string>()});

    EXPECT_EQ(call("startup_disable", {{"id", "userRun|OneDrive"}}).body,
              error_reply("not_found", "Not found: startup entry 'userRun|OneDrive'"));
    EXPECT_EQ(services->journal->entries().size(), 1u);
}

TEST_F(StartupPowerCommandsTest, PowerPlansAreListedInTheSystemsOrder) {
    const Json plans = call_ok("power_plans");
    ASSERT_EQ(plans.size(), 3u) << plans.dump();
    EXPECT_EQ(json::dump_compact(plans[0]),
              fmt::format(R"({{"guid":"{}","name":"Balanced","active":true,"highPerformance":false}})",
                          sys::kBalancedScheme));
    EXPECT_EQ(plans[1]["guid"], sys::kHighPerformanceScheme);
    EXPECT_EQ(plans[1]["highPerformance"], true);
    EXPECT_EQ(plans[2]["name"], "Power saver");

    system->fail_next(emulated::Operation::ListPowerSchemes,
                      AppError::os("PowerEnumerate: The RPC server is unavailable."));
    EXPECT_EQ(
        call("power_plans").body,
        error_reply("os_error", "Windows reported an error: PowerEnumerate: The RPC server is unavailable."));
}

TEST_F(StartupPowerCommandsTest, PowerPlanSetRefusalsChangeAndRecordNothing) {
    const struct {
        std::string guid;
        Json answer;
    } cases[] = {
        {fmt::format("{{{}}}", sys::kHighPerformanceScheme),
         error_reply("invalid_input", "Invalid input: invalid power plan id")},
        {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635",
         error_reply("invalid_input", "Invalid input: invalid power plan id")},
        {"00000000-1111-2222-3333-444444444444", error_reply("not_found", "Not found: power plan")},
        {upper(sys::kBalancedScheme), error_reply("conflict", "Conflict: Balanced is already active")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("power_plan_set", {{"guid", c.guid}}).body, c.answer) << c.guid;
    EXPECT_EQ(active_scheme(), sys::kBalancedScheme);
    EXPECT_TRUE(services->journal->entries().empty());
    EXPECT_TRUE(services->activity->entries().empty());
}

TEST_F(StartupPowerCommandsTest, PowerPlanSwitchIsOneJournalledChangeThatRevertsToThePreviousPlan) {
    const Json id = call_ok("power_plan_set", {{"guid", upper(sys::kHighPerformanceScheme)}});
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(active_scheme(), sys::kHighPerformanceScheme);

    const auto entries = services->journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(entries[0].status, JournalStatus::Applied);
    EXPECT_EQ(entries[0].description, "Power plan: High performance");
    EXPECT_EQ(entries[0].group_id, std::nullopt);
    // The GUID as listed, not as the request spelled it.
    EXPECT_EQ(entries[0].change,
              recovery::Change(recovery::SettingsChange{
                  recovery::PowerPlanSource{},
                  {{sys::ActivePowerSchemeTarget{}, sys::PowerSchemeValue{std::string(sys::kBalancedScheme)},
                    sys::PowerSchemeValue{std::string(sys::kHighPerformanceScheme)}}}}));

    const auto activity = services->activity->entries();
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].category, persistence::ActivityCategory::PowerPlan);
    EXPECT_EQ(activity[0].title, "Switched power plan to High performance");
    EXPECT_EQ(activity[0].outcome, persistence::ActivityOutcome::Success);
    EXPECT_EQ(activity[0].detail, "");
    EXPECT_EQ(activity[0].journal_ids, std::vector<std::string>{id.get<std::string>()});

    auto reverted = recovery::revert_entry(services->revert_context(), id.get<std::string>());
    ASSERT_TRUE(reverted) << app_error_debug(reverted.error());
    EXPECT_EQ(reverted->status, JournalStatus::Reverted);
    EXPECT_EQ(active_scheme(), sys::kBalancedScheme);
}

TEST_F(StartupPowerCommandsTest, FailedPowerPlanSwitchIsRolledBackAndRecordedAsFailed) {
    system->fail_always(emulated::Operation::SetActivePowerScheme,
                        emulated::emulated_windows_error(sys::kErrorAccessDenied, "PowerSetActiveScheme"));
    const auto reply = call("power_plan_set", {{"guid", sys::kPowerSaverScheme}});
    ASSERT_FALSE(reply.ok);
    ASSERT_TRUE(reply.body.is_object()) << reply.body.dump();
    const std::string message = reply.body["message"].get<std::string>();
    system->clear_failures();
    EXPECT_EQ(active_scheme(), sys::kBalancedScheme);

    const auto entries = services->journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].status, JournalStatus::Applied);
    EXPECT_NE(entries[0].status, JournalStatus::Pending);
    const auto activity = services->activity->entries();
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].title, "Switched power plan to Power saver");
    EXPECT_EQ(activity[0].outcome, persistence::ActivityOutcome::Failed);
    EXPECT_EQ(activity[0].detail, message);
    EXPECT_TRUE(activity[0].journal_ids.empty());
}

}  // namespace
}  // namespace veltra::commands
