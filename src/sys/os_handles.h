#pragma once

// The implementations of the operating-system interfaces one process works with: made once by
// the platform's factory, handed to the services, and read from there by the commands.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::monitoring {
class DiskReader;
class SystemReader;
}  // namespace veltra::monitoring

namespace veltra::network {
class NetworkOs;
class Pinger;
class SocketTable;
}  // namespace veltra::network

namespace veltra::optimizer {
class RecycleBinShell;
}

namespace veltra::sys {

class HardwareSource;
class Launcher;
class PowerRequests;
class ProcessAccess;
class SystemAccess;

// A variable of the Windows environment the program sees; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The path of this machine behind a Windows path; none when it cannot be reached.
using PathResolver = std::function<std::optional<std::filesystem::path>(std::string_view windows_path)>;

// This process's own environment, and Windows paths taken as they are.
EnvironmentLookup process_environment();
PathResolver native_paths();

// A handle left null is one the build has none of; the services put in one that answers
// nothing or an error where the commands need one.
struct OsHandles {
    std::shared_ptr<const SystemAccess> system;
    std::shared_ptr<const ProcessAccess> processes;
    std::shared_ptr<const PowerRequests> power_requests;
    std::shared_ptr<const Launcher> launcher;
    // A new system-information reader; empty where the build has none.
    std::function<std::unique_ptr<monitoring::SystemReader>()> make_system_reader;
    std::shared_ptr<const optimizer::RecycleBinShell> recycle_bin;
    std::shared_ptr<const monitoring::DiskReader> disks;
    std::shared_ptr<const HardwareSource> hardware;
    std::shared_ptr<const network::NetworkOs> network;
    std::shared_ptr<const network::SocketTable> sockets;
    std::shared_ptr<const network::Pinger> pinger;
    // The Windows environment the program sees, and Windows paths to this machine's paths.
    EnvironmentLookup environment;
    PathResolver resolve_path;
};

}  // namespace veltra::sys
