#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/make_platform.h"
#include "services/services.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "sys/file_io.h"

namespace veltra::app {

struct SetupInputs {
    platform::Platform platform;
    shell::DesktopHost& host;
    std::shared_ptr<shell::EventHub> events;
    std::string identifier;       // the data folder's name
    std::string running_version;  // compared with a pending update
    network::DnsBenchmarkOptions dns_benchmark;
    std::optional<network::Ipv4> internet_target;  // empty: the built-in one
    std::shared_ptr<network::RouterAccess> router;  // null: the client over the adapters
};

struct SetupResult {
    // Held for the whole run: tells a later start that this one uses the data folder.
    std::optional<sys::SharedUseLock> data_folder_use;
    std::shared_ptr<services::Services> services;
    // The background threads; stopped and joined when the result goes.
    std::vector<std::jthread> threads;
};

// Runs once on the main thread before any command: folders, access objects, stores,
// start-up recovery, retired tweaks, update outcome, pruning, background threads, tray and
// main window. Only the folders and the tray can fail it.
Result<SetupResult> setup_app(SetupInputs inputs);

// The update outcome message of a start after an installation, or nothing.
std::optional<std::string> take_update_result(services::Services& services, std::string_view running_version);

}  // namespace veltra::app
