#pragma once

// The power requests held on the emulated machine, kept in the "powerRequests" section of
// `machine.json` so that another process (and a test) can see what keeps the machine awake.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/emulated/emulated_machine.h"
#include "sys/power_requests.h"

namespace veltra::platform::emulated {

inline constexpr std::string_view kPowerRequestsSection = "powerRequests";

struct PowerRequestRecord {
    std::string id;
    std::string reason;
    std::uint32_t process_id = 0;
    bool system_required = false;
    bool display_required = false;
    bool operator==(const PowerRequestRecord&) const = default;
};

// A missing section is an empty list.
Result<std::vector<PowerRequestRecord>> read_power_requests(const json::Json& state);
void write_power_requests(json::Json& state, const std::vector<PowerRequestRecord>& requests);

Result<std::vector<PowerRequestRecord>> list_power_requests(const EmulatedMachine& machine);
// A new request of this process that requires nothing yet; answers its id.
Result<std::string> add_power_request(const EmulatedMachine& machine, std::string_view reason);
// An unknown id is the invalid-handle error, as Windows answers for a closed handle.
Result<> set_power_requirement(const EmulatedMachine& machine, std::string_view id,
                               sys::PowerRequestType type, bool required);
Result<> remove_power_request(const EmulatedMachine& machine, std::string_view id);

}  // namespace veltra::platform::emulated
