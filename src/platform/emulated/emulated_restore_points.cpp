/*
 * Keeps the machine's restore points and its system protection switch in one section of the state,
 * and decides whether a request creates a new point. Refusals such as missing elevation or
 * disabled protection are successful results carrying a status, while a damaged section or a
 * failed save is an error. Points are appended in order of creation, and both the interval check
 * and the numbering rely on the last one being the newest.
 */
#include "platform/emulated/emulated_restore_points.h"

#include <fmt/format.h>

namespace veltra::platform::emulated {

using json::Json;

namespace {

constexpr std::string_view kSection = "restorePoints";

Result<RestorePoint> read_point(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "restore point"));
    RestorePoint point;
    point.sequence = TRY(r.required("sequence", json::read_u64));
    point.description = TRY(r.required("description", json::read_string));
    point.created_at = TRY(r.required("createdAt", json::read_time));
    return point;
}

}  // namespace

Result<RestorePointState> read_restore_points(const Json& state) {
    const auto section = state.find(kSection);
    if (section == state.end())
        return RestorePointState{};
    auto r = TRY(json::ObjectReader::open(*section, "restorePoints"));
    RestorePointState out;
    // Protection counts as on when the section exists without this key; absent points give an
    // empty list.
    out.protection = TRY(r.with_default("systemProtection", json::read_bool, true));
    out.points = TRY(r.with_default(
        "points", [](const Json& v) { return json::read_array(v, read_point); },
        std::vector<RestorePoint>{}));
    return out;
}

// Builds the section from nothing and replaces the old one, so both the switch and the full list
// must be passed even when only one changed.
void write_restore_points(Json& state, const RestorePointState& points) {
    Json section = Json::object();
    section["systemProtection"] = points.protection;
    Json list = Json::array();
    for (const auto& p : points.points) {
        Json item = Json::object();
        item["sequence"] = p.sequence;
        item["description"] = p.description;
        item["createdAt"] = json::time_json(p.created_at);
        list.push_back(std::move(item));
    }
    section["points"] = std::move(list);
    state[std::string(kSection)] = std::move(section);
}

Result<RestorePointState> restore_points(const EmulatedMachine& machine) {
    return machine.read(
        [&](const Json& state) { return machine.from_state(read_restore_points(state), kSection); });
}

Result<RestorePointRequest> request_restore_point(const EmulatedMachine& machine, Elevation elevation,
                                                  std::string_view description, UtcTime now) {
    // Answered before the machine is locked or read, so a damaged state file does not show to a
    // caller that is not elevated.
    if (elevation != Elevation::Elevated)
        return RestorePointRequest{kRestoreStatusAccessDenied, std::nullopt};
    return machine.update([&](Json& state) -> Result<RestorePointRequest> {
        auto points = TRY(machine.from_state(read_restore_points(state), kSection));
        // This return and the next are successes to update, which therefore still saves the state,
        // with its content unchanged.
        if (!points.protection)
            return RestorePointRequest{kRestoreStatusServiceDisabled, std::nullopt};
        // A request too soon after the last point answers OK without a point, so callers must look
        // at the point and not only the status. A gap of exactly the interval is long enough.
        if (!points.points.empty() && now - points.points.back().created_at < kRestorePointInterval)
            return RestorePointRequest{kRestoreStatusOk, std::nullopt};
        // Numbering follows the last stored point, not the count: with points 3 and 7 stored the
        // next is 8. An empty list starts at 1.
        const std::uint64_t next = points.points.empty() ? 1 : points.points.back().sequence + 1;
        RestorePoint point{next, std::string(description), now};
        points.points.push_back(point);
        write_restore_points(state, points);
        return RestorePointRequest{kRestoreStatusOk, std::move(point)};
    });
}

// Stored points survive switching protection off, and numbering goes on from them once it is on
// again.
Result<> set_system_protection(const EmulatedMachine& machine, bool on) {
    return machine.update([&](Json& state) -> Result<> {
        auto points = TRY(machine.from_state(read_restore_points(state), kSection));
        points.protection = on;
        write_restore_points(state, points);
        return {};
    });
}

}  // namespace veltra::platform::emulated
