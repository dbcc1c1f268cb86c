#pragma once

// Where the mini monitor window goes, and its saved position in `mini-monitor.json`. The
// window itself belongs to the desktop host; this is the part every host shares.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace veltra::shell {

class DesktopApp;

inline constexpr std::string_view kMiniMonitorFileName = "mini-monitor.json";
inline constexpr std::string_view kMiniEvent = "mini";

// The window's outer top-left corner in physical screen pixels.
struct Place {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Place&) const = default;
};

// A monitor's area in physical pixels and its scale factor.
struct MonitorArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;
};

// {"x", "y"}; both keys are required.
json::Json place_to_json(const Place& place);
Result<Place> place_from_json(const json::Json& value);

// The saved place: none when the file is missing or unreadable; a file that does not parse is
// set aside and gives none.
std::optional<Place> load_mini_place(const std::filesystem::path& data_folder);
// Writes the place through the atomic writer; a failure is logged, never returned.
void save_mini_place(const std::filesystem::path& data_folder, const Place& place);

// The saved place when the point 40 right and 20 below it lies on a listed monitor; otherwise
// the primary monitor's top-right corner (248 × scale in from the right, 16 × scale down);
// none without a primary monitor (the window keeps the place it was given).
std::optional<Place> choose_mini_position(std::optional<Place> saved, std::span<const MonitorArea> monitors,
                                          std::optional<MonitorArea> primary);

// What every host does with the application's data folder: the place to open the window at
// (as above, from the place saved there), and keeping its place there when it closes; without
// an application or a data folder nothing is saved or read.
std::optional<Place> mini_window_place(const DesktopApp* app, std::span<const MonitorArea> monitors,
                                       std::optional<MonitorArea> primary);
void keep_mini_window_place(const DesktopApp* app, const Place& place);

}  // namespace veltra::shell
