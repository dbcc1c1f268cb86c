/*
 * Decides where the mini monitor window opens and remembers where it was left. On opening,
 * mini_window_place reads the saved corner from the data folder and passes it to
 * choose_mini_position, which tests it against the monitors listed now and otherwise falls back to
 * the primary one. On closing, keep_mini_window_place writes the corner back. Nothing is held in
 * memory between calls.
 */
#include "shell/mini_monitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "persistence/store.h"
#include "shell/desktop.h"

namespace veltra::shell {

namespace {

// Drops the fraction toward zero (310.9 gives 310) and pins infinities and large values to the
// 32-bit limits. NaN needs its own exit, because clamping leaves it NaN and casting that to an
// integer is undefined.
std::int32_t clamp_i32(double value) {
    constexpr auto lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (std::isnan(value))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), lo, hi));
}

// The right and bottom edges are exclusive: a 1920-wide monitor at x = 0 holds 0 to 1919. The sums
// are 64-bit so that x + width cannot overflow.
bool contains(const MonitorArea& m, std::int64_t x, std::int64_t y) {
    return m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y && y < std::int64_t{m.y} + m.height;
}

}  // namespace

json::Json place_to_json(const Place& place) {
    json::Json out = json::Json::object();
    out["x"] = place.x;
    out["y"] = place.y;
    return out;
}

Result<Place> place_from_json(const json::Json& value) {
    auto reader = TRY(json::ObjectReader::open(value, "struct Place"));
    return Place{
        .x = TRY(reader.required("x", json::read_i32)),
        .y = TRY(reader.required("y", json::read_i32)),
    };
}

std::optional<Place> load_mini_place(const std::filesystem::path& data_folder) {
    // The stored type is an optional, so "nothing saved" stays distinct from a real place at (0,
    // 0).
    return persistence::load_json_store(
        data_folder / kMiniMonitorFileName,
        [](const json::Json& value) -> Result<std::optional<Place>> { return TRY(place_from_json(value)); },
        std::optional<Place>{});
}

void save_mini_place(const std::filesystem::path& data_folder, const Place& place) {
    if (auto saved = persistence::save_json_store(data_folder / kMiniMonitorFileName, place_to_json(place));
        !saved)
        log::get("veltra_lib::mini")
            ->warn("could not save the mini monitor position: {}", app_error_message(saved.error()));
}

std::optional<Place> choose_mini_position(std::optional<Place> saved, std::span<const MonitorArea> monitors,
                                          std::optional<MonitorArea> primary) {
    if (saved) {
        // A corner slightly off screen is still accepted: (-30, -10) is tested as (10, 10).
        const std::int64_t px = std::int64_t{saved->x} + 40;
        const std::int64_t py = std::int64_t{saved->y} + 20;
        if (std::ranges::any_of(monitors, [&](const MonitorArea& m) { return contains(m, px, py); }))
            return saved;
    }
    if (!primary)
        return std::nullopt;
    // At scale 1.5, a 1920-wide primary monitor at the origin gives x = 1920 - 372 = 1548 and y =
    // 24.
    const std::int64_t x = std::int64_t{primary->x} + primary->width - clamp_i32(248 * primary->scale);
    const std::int64_t y = std::int64_t{primary->y} + clamp_i32(16 * primary->scale);
    return Place{.x = clamp_i32(static_cast<double>(x)), .y = clamp_i32(static_cast<double>(y))};
}

std::optional<Place> mini_window_place(const DesktopApp* app, std::span<const MonitorArea> monitors,
                                       std::optional<MonitorArea> primary) {
    std::optional<Place> saved;
    if (app)
        if (auto folder = app->data_folder())
            saved = load_mini_place(*folder);
    return choose_mini_position(saved, monitors, primary);
}

void keep_mini_window_place(const DesktopApp* app, const Place& place) {
    if (!app)
        return;
    if (auto folder = app->data_folder())
        save_mini_place(*folder, place);
}

}  // namespace veltra::shell
