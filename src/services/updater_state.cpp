#include "services/updater_state.h"

#include "persistence/store.h"

namespace veltra::services {

json::Json updater_state_to_json(const UpdaterState& state) {
    json::Json out = json::Json::object();
    out["lastCheck"] = state.last_check ? json::time_json(*state.last_check) : json::Json(nullptr);
    out["lastError"] = json::optional_json(state.last_error);
    out["latestSeen"] = json::optional_json(state.latest_seen);
    out["pendingInstallVersion"] = json::optional_json(state.pending_install_version);
    out["pendingFromVersion"] = json::optional_json(state.pending_from_version);
    out["lastResult"] = json::optional_json(state.last_result);
    return out;
}

Result<UpdaterState> read_updater_state(const json::Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "UpdaterState"));
    UpdaterState state;
    state.last_check = TRY(r.optional("lastCheck", json::read_time));
    state.last_error = TRY(r.optional("lastError", json::read_string));
    state.latest_seen = TRY(r.optional("latestSeen", json::read_string));
    state.pending_install_version = TRY(r.optional("pendingInstallVersion", json::read_string));
    state.pending_from_version = TRY(r.optional("pendingFromVersion", json::read_string));
    state.last_result = TRY(r.optional("lastResult", json::read_string));
    return state;
}

UpdaterState load_updater_state(const std::filesystem::path& path) {
    return persistence::load_json_store(path, read_updater_state, UpdaterState{});
}

}  // namespace veltra::services
