/*
 * Keeps the list of opened pages as one section of the emulated machine's JSON state. Listing
 * reads it through the machine's read call, and recording reads, extends, trims and rewrites it
 * inside a single update call.
 */
#include "platform/emulated/emulated_launches.h"

#include <fmt/format.h>

namespace veltra::platform::emulated {

using json::Json;

namespace {

Result<LaunchRecord> read_record(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "launch"));
    LaunchRecord out;
    out.uri = TRY(r.required("uri", json::read_string));
    out.opened_at = TRY(r.required("openedAt", json::read_time));
    return out;
}

// A damaged section fails the call, naming the file, as the other sections do.
Result<std::vector<LaunchRecord>> read_from(const Json& state, const EmulatedMachine& machine) {
    // from_state gets the outcome of the section's reader, so a record with a missing or mistyped
    // key fails the whole list.
    return machine.from_state(read_launches(state));
}

}  // namespace

Result<std::vector<LaunchRecord>> read_launches(const Json& state) {
    if (!state.is_object())
        return std::vector<LaunchRecord>{};
    auto it = state.find(kLaunchesSection);
    // An explicit null counts as a missing section, not as damage.
    if (it == state.end() || it->is_null())
        return std::vector<LaunchRecord>{};
    return json::read_array(*it, read_record);
}

void write_launches(Json& state, const std::vector<LaunchRecord>& launches) {
    Json list = Json::array();
    for (const auto& launch : launches) {
        Json item = Json::object();
        item["uri"] = launch.uri;
        item["openedAt"] = json::time_json(launch.opened_at);
        list.push_back(std::move(item));
    }
    // The whole section is replaced, so callers must pass the full list, not just new entries.
    state[std::string(kLaunchesSection)] = std::move(list);
}

Result<std::vector<LaunchRecord>> list_launches(const EmulatedMachine& machine) {
    return machine.read([&](const Json& state) { return read_from(state, machine); });
}

Result<> record_launch(const EmulatedMachine& machine, std::string_view uri, UtcTime now) {
    return machine.update([&](Json& state) -> Result<> {
        auto launches = TRY(read_from(state, machine));
        launches.push_back({std::string(uri), now});
        // New records go to the end, so the surplus is cut from the front: with 101 entries the
        // first one goes and 100 stay.
        if (launches.size() > kMaxLaunches)
            launches.erase(launches.begin(), launches.end() - kMaxLaunches);
        write_launches(state, launches);
        return {};
    });
}

}  // namespace veltra::platform::emulated
