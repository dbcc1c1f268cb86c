/*
 * Builds the Linux Platform by opening the emulated machine and handing that one instance to the
 * parts that need it, beside parts that work on the real system. The path map and the environment
 * are made once from it and shared by the closures kept in the result. A machine that fails to
 * open, or a local application data folder that can't be resolved, ends the call with an error,
 * not a partly filled Platform.
 */
#include "platform/make_platform.h"

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/folder_recycle_bin.h"
#include "platform/emulated/path_map.h"
#include "platform/linux/linux_disks.h"
#include "platform/linux/linux_hardware.h"
#include "platform/linux/linux_launcher.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/linux_ping.h"
#include "platform/linux/linux_sockets.h"
#include "platform/linux/linux_power_requests.h"
#include "platform/linux/linux_system_reader.h"
#include "platform/linux/linux_processes.h"

namespace veltra::platform {

// Linux: real processes and power inhibitors; the Windows-only state in the emulated machine.
Result<Platform> make_platform(bool elevated) {
    auto machine = TRY(emulated::EmulatedMachine::open(emulated::default_machine_folder()));
    auto paths = std::make_shared<emulated::PathMap>(*machine);
    // A copy taken here: lookups don't see later changes to the machine's environment, and the
    // closure's shared pointer keeps it alive after this function returns.
    auto environment = std::make_shared<std::vector<std::pair<std::string, std::string>>>(
        emulated::windows_environment(*machine));

    Platform p;
    // The only use of the flag; the other parts are built alike for both values.
    p.system = std::make_shared<emulated::EmulatedSystem>(
        machine, elevated ? emulated::Elevation::Elevated : emulated::Elevation::Standard);
    p.processes = std::make_shared<LinuxProcesses>(LinuxProcessesOptions{
        .working_sets = std::make_shared<FileWorkingSetRecords>(machine->folder()),
    });
    p.power_requests = std::make_shared<LinuxPowerRequests>(LinuxPowerRequestOptions{.machine = machine});
    p.launcher = std::make_shared<LinuxLauncher>(LinuxLauncherOptions{.machine = machine});
    // A factory, since a reader keeps the previous tick's counters: each call gives a fresh one
    // with its own history.
    p.make_system_reader = [] { return std::make_unique<LinuxSystemReader>(); };
    p.environment = [environment](std::string_view name) {
        return emulated::windows_environment_variable(*environment, name);
    };
    p.resolve_path = [paths](std::string_view windows_path) { return paths->to_linux(windows_path); };
    // Takes resolve_path as an argument, so that has to be set first.
    p.recycle_bin = emulated::make_folder_recycle_bin(p.resolve_path);
    // The emulated C: drive and, as the path map has it, Z: for the rest of this machine: one
    // mapping for the PC screen's drive letters and every system-drive figure.
    const DriveFolders drives{{"C:", machine->folder() / "C"}, {"Z:", "/"}};
    p.disks = std::make_shared<LinuxDisks>(LinuxDiskOptions{.drives = drives});
    p.hardware = std::make_shared<LinuxHardware>(LinuxHardwareOptions{.letters = drives});
    p.network = std::make_shared<LinuxNetwork>(LinuxNetworkOptions{.machine = machine});
    p.sockets = std::make_shared<LinuxSocketTable>();
    p.pinger = std::make_shared<LinuxPinger>();
    p.on_local_subnet = [](const boost::asio::ip::address& address) { return on_local_subnet(address); };
    // A missing variable and a path with no Linux counterpart both end up as nullopt, so one check
    // covers them.
    auto local = p.environment("LOCALAPPDATA");
    auto local_path = local ? paths->to_linux(*local) : std::nullopt;
    if (!local_path)
        return fail(AppError::not_found("the local application data folder"));
    p.local_app_data = *local_path;
    return p;
}

}  // namespace veltra::platform
