#pragma once

// The one factory per build: the implementations of the operating-system interfaces.

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "monitoring/disks.h"
#include "monitoring/system_reader.h"
#include "network/os.h"
#include "optimizer/recycle_bin.h"
#include "sys/hardware_source.h"
#include "sys/launcher.h"
#include "sys/power_requests.h"
#include "sys/process_access.h"
#include "sys/startup.h"
#include "sys/system_access.h"

namespace veltra::platform {

struct Platform {
    std::shared_ptr<const sys::SystemAccess> system;
    std::shared_ptr<const sys::ProcessAccess> processes;
    std::shared_ptr<const sys::PowerRequests> power_requests;
    std::shared_ptr<const sys::Launcher> launcher;
    std::function<std::unique_ptr<monitoring::SystemReader>()> make_system_reader;
    std::shared_ptr<const optimizer::RecycleBinShell> recycle_bin;
    std::shared_ptr<const monitoring::DiskReader> disks;
    std::shared_ptr<const sys::HardwareSource> hardware;
    std::shared_ptr<const network::NetworkOs> network;
    // The Windows environment the program sees, and Windows paths to this machine's paths.
    sys::EnvironmentLookup environment;
    sys::PathResolver resolve_path;
    // This machine's path of the per-user local application data folder.
    std::filesystem::path local_app_data;
};

// `elevated`: the process is the helper started by our own launcher.
Result<Platform> make_platform(bool elevated = false);

}  // namespace veltra::platform
