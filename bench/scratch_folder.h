#pragma once

#include <filesystem>
#include <system_error>

#include "base/ids.h"

namespace veltra::bench {

// A fresh folder under the system temp folder, removed with all it holds at the end.
struct ScratchFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("veltra-bench-" + new_uuid_v4());
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace veltra::bench
