#pragma once

// The name of the pipe through which a data folder's running Veltra answers later starts.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace veltra::platform::windows {

// One name per folder on its volume, whichever path leads there, and per user.
Result<std::wstring> instance_channel_name(const std::filesystem::path& data_folder);

}  // namespace veltra::platform::windows
