#pragma once

// Services loaded from a temp emulated machine and a dispatcher over them: what the command
// tests share. Each test names the command groups it registers and may swap the parts it
// fakes (process access, launcher, elevated runner, process list, power requests).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/dispatcher.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "services/services.h"
#include "shell/bridge.h"
#include "support/fake_host.h"
#include "support/json_keys.h"
#include "support/temp_dir.h"

namespace veltra::test {

struct CommandServicesOptions {
    // Each left empty takes the real Linux implementation (or none, for the launcher).
    std::shared_ptr<const sys::ProcessAccess> processes;
    std::shared_ptr<const sys::ElevatedRunner> elevated;
    std::shared_ptr<const sys::Launcher> launcher;
    std::shared_ptr<const sys::PowerRequests> power_requests;
    std::shared_ptr<const sys::HardwareSource> hardware;
    // Left empty: the real interfaces, with the resolver list of `resolv.conf` in the temp
    // folder (loopback only) and no resolvectl, so a cache flush is recorded in the machine.
    std::shared_ptr<const network::NetworkOs> network;
    // The catalogue's public servers are never measured from a test: no targets by default.
    network::DnsBenchmarkOptions dns_benchmark{.targets = std::vector<network::BenchmarkTarget>{}};
    // Left empty: a network without a router, so no test searches the real one.
    std::shared_ptr<network::RouterAccess> router;
    // A Windows path.
    std::string disabled_startup_folder = "C:\\disabled";
};

class CommandFixture : public ::testing::Test {
  protected:
    using Register = std::function<Result<>(commands::Dispatcher&)>;

    // Opens the machine folder; the test then calls `build`.
    CommandFixture();

    // New services and a new dispatcher over the same machine and data folder.
    void build(const Register& register_commands, CommandServicesOptions options = {});

    // A body the command wrote as text is also read into `body`.
    shell::CommandReply call(std::string command, json::Json args = json::Json::object(),
                             std::chrono::seconds wait = std::chrono::seconds(30));
    // The same on another dispatcher (one without services, say).
    shell::CommandReply call(commands::Dispatcher& on, std::string command,
                             json::Json args = json::Json::object(),
                             std::chrono::seconds wait = std::chrono::seconds(30));
    json::Json call_ok(std::string command, json::Json args = json::Json::object());
    json::Json call_err(std::string command, json::Json args = json::Json::object());

    std::vector<persistence::ActivityEntry> activity() const { return services->activity->entries(); }
    std::vector<recovery::JournalEntry> journal() const { return services->journal->entries(); }
    std::string machine_bytes() const { return read_text(dir / "machine" / "machine.json"); }
    // This machine's path of a Windows path on the emulated drives.
    std::filesystem::path native(std::string_view windows_path) const;

    TempDir dir;
    std::shared_ptr<platform::emulated::EmulatedMachine> machine;
    std::shared_ptr<platform::emulated::EmulatedSystem> system;
    sys::EnvironmentLookup environment;
    shell::EventHub events;
    // For the groups that need a desktop host; it outlives the dispatcher's tasks.
    FakeHost host;
    std::shared_ptr<services::Services> services;
    std::unique_ptr<commands::Dispatcher>
        dispatcher;  // after `services`: it goes first and waits for its tasks
};

// {"code": code, "message": message}
json::Json error_reply(std::string_view code, std::string_view message);

}  // namespace veltra::test
