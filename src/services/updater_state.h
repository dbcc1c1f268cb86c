#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace veltra::services {

// What the updater remembers between runs; every field may be empty.
struct UpdaterState {
    std::optional<UtcTime> last_check;
    std::optional<std::string> last_error;
    std::optional<std::string> latest_seen;
    std::optional<std::string> pending_install_version;  // without a leading "v"
    std::optional<std::string> pending_from_version;
    std::optional<std::string> last_result;
    bool operator==(const UpdaterState&) const = default;
};

inline constexpr std::string_view kUpdaterStateFileName = "updater-state.json";

json::Json updater_state_to_json(const UpdaterState& state);
// Missing keys read as null.
Result<UpdaterState> read_updater_state(const json::Json& value);
UpdaterState load_updater_state(const std::filesystem::path& path);
inline UpdaterState clone_updater_state(const UpdaterState& state) {
    return state;
}

}  // namespace veltra::services
