// The real executable against what a local program can put in its way: damaged and special
// files where its stores are, leftovers of killed writes, and a flood of idle connections.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/emulated/emulated_machine.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using test::headless_env;
using test::VeltraProcess;
using namespace std::chrono_literals;

fs::path data_folder_of(const fs::path& machine) {
    return machine / "C" / "Users" / platform::emulated::linux_login_name() / "AppData" / "Local" /
           "com.veltra.desktop";
}

// The names in `folder` that start with `name` followed by ".corrupt-".
std::vector<std::string> set_aside(const fs::path& folder, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string found = entry.path().filename().string();
        if (found.starts_with(name + ".corrupt-"))
            out.push_back(found);
    }
    return out;
}

// A store nested far deeper than any real one, FIFOs in place of the other stores read at
// start and of the machine's state file, and temporary files of writes a kill cut short: the
// start completes, each bad file is moved aside and only our own leftovers are gone.
TEST(HostileStartTest, StartCompletesOverDeepAndSpecialStoresAndClearsOurLeftovers) {
    test::TempDir dir;
    const fs::path machine = dir / "machine";
    const fs::path data = data_folder_of(machine);
    fs::create_directories(data);
    test::write_text(data / "settings.json",
                     R"({"theme":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    const std::vector<std::string> fifos = {"recovery-journal.json", "activity.json", "priority-rules.json",
                                            "analysis.json", "updater-state.json"};
    for (const auto& name : fifos)
        ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0) << name;
    ASSERT_EQ(::mkfifo((machine / "machine.json").c_str(), 0600), 0);
    const std::vector<std::string> leftovers = {"settings.json.0a1b2c3d.tmp", "activity.json.9f8e7d6c.tmp"};
    for (const auto& name : leftovers)
        test::write_text(data / name, std::string(60'000, '{'));
    test::write_text(data / "notes.tmp", "the user's");

    VeltraProcess veltra(VELTRA_EXE, headless_env(machine));
    ASSERT_TRUE(veltra.started());
    auto address = veltra.wait_for_address(60s);
    ASSERT_TRUE(address.has_value()) << "the start did not complete:\n" << veltra.output();
    auto client = test::BridgeClient::connect(*address);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->call_ok("get_settings")["theme"], "dark");

    for (const auto& name : fifos) {
        EXPECT_EQ(set_aside(data, name).size(), 1u) << name;
    }
    EXPECT_EQ(set_aside(data, "settings.json").size(), 1u);
    EXPECT_EQ(set_aside(machine, "machine.json").size(), 1u);
    for (const auto& name : leftovers) {
        EXPECT_FALSE(fs::exists(data / name)) << name;
    }
    EXPECT_EQ(test::read_text(data / "notes.tmp"), "the user's");
}

// Leftovers stay while another start holds the data folder: they may be its writes under way.
TEST(HostileStartTest, LeftoversStayWhileAnotherInstanceHoldsTheDataFolder) {
    test::TempDir dir;
    const fs::path machine = dir / "machine";
    VeltraProcess first(VELTRA_EXE, headless_env(machine));
    ASSERT_TRUE(first.wait_for_address(60s).has_value()) << first.output();
    const fs::path leftover = data_folder_of(machine) / "settings.json.0a1b2c3d.tmp";
    test::write_text(leftover, "{");

    VeltraProcess second(VELTRA_EXE, headless_env(machine));
    // Whether the second start runs beside the first or hands over to it, it leaves the file.
    second.wait_for_address(20s);
    EXPECT_TRUE(fs::exists(leftover));
}

// With 1,024 descriptors in all, idle connections that never send a request must not keep
// the page out: the page's next request is served at once.
TEST(HostileStartTest, IdleConnectionsDoNotLockThePageOut) {
    constexpr int kIdle = 1'100;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < kIdle + 100)
        GTEST_SKIP() << "this test process may open only " << own.rlim_cur << " descriptors";
    if (!fs::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "no prlimit to start Veltra with 1,024 descriptors";

    test::TempDir dir;
    VeltraProcess veltra("/usr/bin/prlimit", headless_env(dir / "machine"),
                         {"--nofile=1024:1024", VELTRA_EXE});
    auto address = veltra.wait_for_address(60s);
    ASSERT_TRUE(address.has_value()) << veltra.output();
    const auto bridge = test::parse_bridge_address(*address);
    ASSERT_TRUE(bridge);
    const auto cookie = test::exchange_token(*bridge);
    ASSERT_TRUE(cookie);

    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> idle;
    idle.reserve(kIdle);
    for (int i = 0; i < kIdle; ++i) {
        boost::asio::ip::tcp::socket& socket = idle.emplace_back(ioc);
        boost::system::error_code ec;
        socket.connect({boost::asio::ip::address_v4::loopback(), bridge->port}, ec);
        ASSERT_FALSE(ec) << i << ": " << ec.message();
    }

    const auto start = std::chrono::steady_clock::now();
    const auto reply = test::http_request(bridge->port, {.target = "/", .cookie = *cookie});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.status, 200u);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace veltra
