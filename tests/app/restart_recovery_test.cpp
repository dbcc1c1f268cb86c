// The start-up recovery, for real: the executable is killed between writing the journal entry
// and making the change, and the next start must put everything right.

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using json::Json;
using platform::emulated::EmulatedMachine;
using platform::emulated::EmulatedSystem;
using test::BridgeClient;
using test::VeltraProcess;

constexpr std::string_view kTweak = "explorer.show_extensions";
constexpr std::string_view kAdvanced = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)";
constexpr std::string_view kValue = "HideFileExt";

// Reads the setting straight from the machine folder, without asking the executable, so the test
// does not rely on the program's own report. An absent value and a failed read both give nullopt,
// but the failed read also fails the test.
std::optional<sys::RegValue> hide_file_ext(const fs::path& machine_folder) {
    auto machine = EmulatedMachine::open(machine_folder);
    EXPECT_TRUE(machine.has_value());
    if (!machine)
        return std::nullopt;
    auto value = EmulatedSystem(*machine).read_registry_value(sys::RegHive::CurrentUser, kAdvanced, kValue);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
}

Json read_json_file(const fs::path& path) {
    auto parsed = json::parse_strict(test::read_text(path));
    EXPECT_TRUE(parsed.has_value()) << path;
    // A failed parse gives a null value, which the caller's is_array() check then rejects.
    return parsed ? *parsed : Json();
}

TEST(RestartRecoveryTest, ChangeInterruptedAfterItsJournalEntryIsRolledBackAtTheNextStart) {
    test::TempDir dir;
    const fs::path machine = dir / "machine";
    // Read before the executable has ever run, as the reference for both later comparisons.
    const auto before = hide_file_ext(machine);
    ASSERT_TRUE(before.has_value()) << "a fresh machine hides file name extensions";

    fs::path data_dir;
    {
        // The fault point is set for this process alone. The second start gets a plain
        // environment, so that the same change can succeed there.
        VeltraProcess veltra(VELTRA_EXE,
                             test::headless_env(machine, {{"VELTRA_FAULT_POINT", "apply-after-journal"}}));
        ASSERT_TRUE(veltra.started());
        auto address = veltra.wait_for_address();
        ASSERT_TRUE(address.has_value()) << veltra.output();
        auto client = BridgeClient::connect(*address);
        ASSERT_TRUE(client);
        // Has to be asked now, because the next call kills the process.
        data_dir = client->call_ok("app_info")["dataDir"].get<std::string>();

        // The process dies under the call, so no reply comes.
        EXPECT_EQ(client->call("tweak_apply", {{"id", kTweak}}), std::nullopt);
        auto status = veltra.wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running after the fault point";
        ASSERT_TRUE(WIFSIGNALED(*status)) << veltra.output();
        // SIGKILL cannot be caught, so no handler of the process could tidy up the journal or the
        // setting.
        EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    }

    // What the killed process left: one pending entry for the tweak, and the setting untouched.
    const Json journal = read_json_file(data_dir / "recovery-journal.json");
    ASSERT_TRUE(journal.is_array());
    ASSERT_EQ(journal.size(), 1u) << journal.dump();
    const Json entry = journal[0];
    EXPECT_EQ(entry["status"], "pending");
    EXPECT_EQ(entry["change"]["kind"], "settings");
    EXPECT_EQ(entry["change"]["source"], Json({{"type", "tweak"}, {"id", kTweak}}));
    // Together with the pending entry this shows the order: the journal is written first, and the
    // change had not been made when the process died.
    EXPECT_EQ(hide_file_ext(machine), before);

    VeltraProcess veltra(VELTRA_EXE, test::headless_env(machine));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address.has_value()) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);

    // Checked once the address is out and a client is connected, before any command could have
    // changed the setting.
    EXPECT_EQ(hide_file_ext(machine), before);
    const Json entries = client->call_ok("journal_list", {{"activeOnly", false}});
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    // The same id means that recovery updated the existing entry and did not add another.
    EXPECT_EQ(entries[0]["id"], entry["id"]);
    EXPECT_EQ(entries[0]["status"], "rolledBack");
    // A rolled back entry no longer counts as active, so nothing is left to undo.
    EXPECT_EQ(client->call_ok("journal_list", {{"activeOnly", true}}), Json::array());

    const Json activity = client->call_ok("activity_list", {{"limit", nullptr}, {"category", nullptr}});
    ASSERT_TRUE(activity.is_array());
    int recovered = 0;
    for (const auto& a : activity)
        if (a["title"] == "Recovered after an unexpected shutdown") {
            ++recovered;
            EXPECT_EQ(a["category"], "recovery");
            EXPECT_EQ(a["outcome"], "success");
        }
    // Exactly one, so that a recovery reported twice fails as well as one not reported.
    EXPECT_EQ(recovered, 1) << activity.dump();

    // After the recovery the same change goes through, and a clean stop ends the process.
    const Json info = client->call_ok("tweak_apply", {{"id", kTweak}});
    EXPECT_EQ(info["state"], "applied");
    EXPECT_TRUE(info["appliedEntryId"].is_string());
    // Zero makes Explorer show the extensions. The type is compared too, so a string "0" would not
    // pass.
    EXPECT_EQ(hide_file_ext(machine), sys::RegValue(sys::RegDword{0}));
    veltra.signal(SIGTERM);
    auto status = veltra.wait_for_exit();
    ASSERT_TRUE(status.has_value());
    // The exit status means something only after a normal exit, so WIFEXITED is checked first.
    // Death by the signal itself would fail here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << veltra.output();
}

}  // namespace
}  // namespace veltra
