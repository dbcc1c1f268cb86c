/*
 * Converts the updater's state to and from JSON through one field table, which the generic record
 * writer and reader both use, so the two directions cannot drift apart.
 */
#include "services/updater_state.h"

#include "base/record_fields.h"
#include "persistence/store.h"

namespace veltra::services {

constexpr auto record_fields(json::Of<UpdaterState>) {
    using S = UpdaterState;
    // These keys are the stored format: after a rename, a value saved under the old key would read
    // as null.
    const std::tuple fields{
        json::optional("lastCheck", &S::last_check),
        json::optional("lastError", &S::last_error),
        json::optional("latestSeen", &S::latest_seen),
        json::optional("pendingInstallVersion", &S::pending_install_version),
        json::optional("pendingFromVersion", &S::pending_from_version),
        json::optional("lastResult", &S::last_result),
    };
    return json::record<S>("UpdaterState", fields);
}

json::Json updater_state_to_json(const UpdaterState& state) {
    return json::write_record(state);
}

Result<UpdaterState> read_updater_state(const json::Json& value) {
    return json::read_record<UpdaterState>(value);
}

UpdaterState load_updater_state(const std::filesystem::path& path) {
    return persistence::load_json_store(path, read_updater_state, UpdaterState{});
}

}  // namespace veltra::services
