#pragma once

// The one factory per build: the implementations of the operating-system interfaces.

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "monitoring/disks.h"
#include "monitoring/system_reader.h"
#include <boost/asio/ip/address.hpp>

#include "network/connection_check.h"
#include "network/listeners.h"
#include "network/os.h"
#include "optimizer/recycle_bin.h"
#include "sys/hardware_source.h"
#include "sys/launcher.h"
#include "sys/os_handles.h"
#include "sys/power_requests.h"
#include "sys/process_access.h"
#include "sys/system_access.h"

namespace veltra::platform {

struct Platform : sys::OsHandles {
    std::function<bool(const boost::asio::ip::address&)> on_local_subnet;
    // This machine's path of the per-user local application data folder.
    std::filesystem::path local_app_data;
};

// `elevated`: the process is the helper started by our own launcher.
Result<Platform> make_platform(bool elevated = false);

}  // namespace veltra::platform
