/*
 * Keeps a list of power requests in the machine's state, where each entry names its process and
 * says whether the system or the display must stay on. Adding a request answers a new id, which
 * the later calls use as a handle to change its flags or remove it. Each change reads the list,
 * edits the copy and writes it back within one machine update, so changes from several processes
 * do not overwrite one another.
 */
#include "platform/emulated/emulated_power_requests.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/ids.h"
#include "platform/emulated/emulated_system.h"

namespace veltra::platform::emulated {

using json::Json;

namespace {

// No field has a default here: an entry that lacks even one flag is an error rather than a request
// that requires nothing.
Result<PowerRequestRecord> read_record(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "power request"));
    PowerRequestRecord out;
    out.id = TRY(r.required("id", json::read_string));
    out.reason = TRY(r.required("reason", json::read_string));
    out.process_id = TRY(r.required("processId", json::read_u32));
    out.system_required = TRY(r.required("systemRequired", json::read_bool));
    out.display_required = TRY(r.required("displayRequired", json::read_bool));
    return out;
}

// A damaged section fails the call, naming the file, as the other sections do.
Result<std::vector<PowerRequestRecord>> read_from(const Json& state, const EmulatedMachine& machine) {
    return machine.from_state(read_power_requests(state));
}

// Shared by the calls that take an id, so an id that was never issued and one already removed give
// the same error.
AppError invalid_handle() {
    return sys::power_request_error(sys::kErrorInvalidHandle,
                                    emulated_error_message(sys::kErrorInvalidHandle));
}

}  // namespace

Result<std::vector<PowerRequestRecord>> read_power_requests(const Json& state) {
    if (!state.is_object())
        return std::vector<PowerRequestRecord>{};
    // A null section counts as empty, like a missing one. Anything else goes to the array reader.
    auto it = state.find(kPowerRequestsSection);
    if (it == state.end() || it->is_null())
        return std::vector<PowerRequestRecord>{};
    return json::read_array(*it, read_record);
}

// The section is the array itself and is replaced whole, so callers must pass the full list. With
// no requests left it stays in the file as an empty array.
void write_power_requests(Json& state, const std::vector<PowerRequestRecord>& requests) {
    Json list = Json::array();
    for (const auto& request : requests) {
        Json item = Json::object();
        item["id"] = request.id;
        item["reason"] = request.reason;
        item["processId"] = request.process_id;
        item["systemRequired"] = request.system_required;
        item["displayRequired"] = request.display_required;
        list.push_back(std::move(item));
    }
    state[std::string(kPowerRequestsSection)] = std::move(list);
}

Result<std::vector<PowerRequestRecord>> list_power_requests(const EmulatedMachine& machine) {
    return machine.read([&](const Json& state) { return read_from(state, machine); });
}

Result<std::string> add_power_request(const EmulatedMachine& machine, std::string_view reason) {
    // Both flags keep their default of false, so the request has no effect until
    // set_power_requirement turns one on.
    PowerRequestRecord record{.id = new_uuid_v4(),
                              .reason = std::string(reason),
                              .process_id = static_cast<std::uint32_t>(::getpid())};
    return machine.update([&](Json& state) -> Result<std::string> {
        auto requests = TRY(read_from(state, machine));
        requests.push_back(record);
        write_power_requests(state, requests);
        // The caller receives the id only if the save succeeds as well; when it fails, update
        // answers that error instead.
        return record.id;
    });
}

Result<> set_power_requirement(const EmulatedMachine& machine, std::string_view id,
                               sys::PowerRequestType type, bool required) {
    return machine.update([&](Json& state) -> Result<> {
        auto requests = TRY(read_from(state, machine));
        auto it = std::ranges::find(requests, id, &PowerRequestRecord::id);
        if (it == requests.end())
            return fail(invalid_handle());
        // Any type other than SystemRequired selects the display flag. The reference points into
        // the local list, so the change reaches the state only through the write below. Clearing
        // both flags keeps the request and its id usable.
        bool& flag =
            type == sys::PowerRequestType::SystemRequired ? it->system_required : it->display_required;
        flag = required;
        write_power_requests(state, requests);
        return {};
    });
}

Result<> remove_power_request(const EmulatedMachine& machine, std::string_view id) {
    return machine.update([&](Json& state) -> Result<> {
        auto requests = TRY(read_from(state, machine));
        auto it = std::ranges::find(requests, id, &PowerRequestRecord::id);
        // Removing the same id a second time fails here, and the failed update writes nothing.
        if (it == requests.end())
            return fail(invalid_handle());
        requests.erase(it);
        write_power_requests(state, requests);
        return {};
    });
}

}  // namespace veltra::platform::emulated
