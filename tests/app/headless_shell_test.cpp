// The headless host's answers to the page's shell operations that need more than the bridge:
// the file-open dialog (test mode answers with the page's path, in the form the program shows)
// and the restart after an update, which runs the file now at the program's path anew.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_power_requests.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using test::BridgeClient;
using test::VeltraProcess;

std::map<std::string, std::optional<std::string>> headless_env(const fs::path& dir, bool test_mode) {
    return test::headless_env(
        dir / "machine", {{"VELTRA_TEST_MODE", test_mode ? std::optional<std::string>("1") : std::nullopt},
                          {"VELTRA_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}});
}

Json open_call(Json args) {
    Json base = {{"multiple", false},
                 {"directory", false},
                 {"filters", {{{"name", "Programs"}, {"extensions", {"exe"}}}}}};
    base.update(args);
    return base;
}

TEST(HeadlessShell, FileOpenDialogAnswersTheTestPathInItsWindowsForm) {
    test::TempDir dir;
    VeltraProcess veltra(VELTRA_EXE, headless_env(dir.path(), true));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);

    const fs::path game = dir / "machine" / "C" / "Games" / "Racer.EXE";
    struct Case {
        Json args;
        Json reply;
    };
    const std::vector<Case> cases{
        {open_call({{"testPath", game.string()}}), {{"ok", "C:\\Games\\Racer.EXE"}}},
        // Outside the machine's drive a file still has a Windows form.
        {open_call({{"testPath", "/opt/games/racer.exe"}}), {{"ok", "Z:\\opt\\games\\racer.exe"}}},
        // No path: the user cancelled.
        {open_call(Json::object()), {{"ok", nullptr}}},
        {open_call({{"testPath", "Racer.exe"}}),
         {{"err", "Invalid input: unusable file: Racer.exe is not an absolute file path"}}},
        {open_call({{"multiple", true}}),
         {{"err", "invalid args for open: choosing several files at once is not supported"}}},
        {open_call({{"filters", {{{"name", "Programs"}, {"extensions", {"*"}}}}}}),
         {{"err", "invalid args for open: the extension \"*\" is not a plain file ending"}}},
    };
    for (const auto& c : cases) {
        auto reply = client->call("plugin:dialog|open", c.args);
        ASSERT_TRUE(reply) << c.args.dump();
        reply->erase("id");
        EXPECT_EQ(*reply, c.reply) << c.args.dump();
    }
}

TEST(HeadlessShell, FileOpenDialogOutsideTestModeSaysItNeedsTheWindow) {
    test::TempDir dir;
    VeltraProcess veltra(VELTRA_EXE, headless_env(dir.path(), false));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    auto reply = client->call("plugin:dialog|open", open_call({{"testPath", "/bin/sleep"}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("err", Json()),
              "Not supported on this system: file dialogs need the Veltra window")
        << reply->dump();
}

// The program's file at `path`: a link where the file system allows (the sanitizer build is
// large), else a copy.
void place_program(const fs::path& path) {
    std::error_code ec;
    fs::create_hard_link(VELTRA_EXE, path, ec);
    if (ec)
        fs::copy_file(VELTRA_EXE, path);
}

// After an update was installed over the running file, the restart runs the new file: the
// same process, its clean-up done, with a new address that answers.
TEST(HeadlessShell, RestartRunsTheInstalledFileAfterTheCleanUp) {
    test::TempDir dir;
    const fs::path exe = dir / "veltra";
    place_program(exe);
    VeltraProcess veltra(exe, headless_env(dir.path(), true));
    auto address = veltra.wait_for_address();
    ASSERT_TRUE(address) << veltra.output();
    auto client = BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    client->call_ok("keep_awake_start", {{"minutes", nullptr}, {"display", true}});

    // What the updater's install does: a new file renamed over the program's path.
    place_program(dir / "veltra.update");
    fs::rename(dir / "veltra.update", exe);

    EXPECT_EQ(client->call_ok("plugin:process|restart"), nullptr);
    auto again = veltra.wait_for_address(60s, 1);
    ASSERT_TRUE(again) << veltra.output();
    EXPECT_FALSE(veltra.wait_for_exit(0ms)) << "the restart ended the process\n" << veltra.output();
    const std::string output = veltra.output();
    const auto cleaned = output.find("Veltra closed after its clean-up");
    ASSERT_NE(cleaned, std::string::npos) << output;
    EXPECT_LT(cleaned, output.rfind("Veltra is running. Open ")) << output;
    // The clean-up ended keep-awake before the new run began.
    auto machine = platform::emulated::EmulatedMachine::open(dir / "machine");
    ASSERT_TRUE(machine);
    auto requests = platform::emulated::list_power_requests(**machine);
    ASSERT_TRUE(requests);
    EXPECT_TRUE(requests->empty());

    // The new run answers on its own address; the old connection is gone.
    EXPECT_FALSE(client->call("plugin:app|version", Json::object(), 2s));
    auto fresh = BridgeClient::connect(*again);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->call_ok("plugin:app|name"), "Veltra");
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(veltra.pid()) / "exe"), exe);
}

}  // namespace
}  // namespace veltra
