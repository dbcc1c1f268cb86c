#pragma once

// The user's preferences: the record, its file form, its checks and the one object that
// holds it for the whole process.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace veltra::persistence {

enum class Theme : std::uint8_t { Dark, Light, System };
enum class Backdrop : std::uint8_t { Acrylic, Mica, Solid };
enum class Accent : std::uint8_t { Violet, Blue, Teal, Green, Orange, Pink, Graphite };
enum class Glass : std::uint8_t { Clear, Regular, Frosted };
enum class Motion : std::uint8_t { Full, Reduced };

// Members in the order of the file and of every reply.
struct Settings {
    Theme theme = Theme::Dark;
    Backdrop backdrop = Backdrop::Acrylic;
    Accent accent = Accent::Violet;
    Glass glass = Glass::Regular;
    Motion motion = Motion::Full;
    bool setup_completed = false;
    std::uint64_t refresh_interval_ms = 1000;
    bool minimize_to_tray = true;
    bool start_minimized = false;
    bool auto_check_updates = true;
    bool memory_alert_enabled = true;
    std::uint8_t memory_alert_threshold = 90;
    std::uint64_t memory_alert_cooldown_secs = 300;
    bool create_restore_point_before_optimization = false;
    std::uint32_t history_retention_days = 90;
    bool gaming_auto_detect = true;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The monitor tick interval is kept within these bounds whatever the settings say.
inline constexpr std::uint64_t kMinTickIntervalMs = 500;
inline constexpr std::uint64_t kMaxTickIntervalMs = 10000;

json::Json settings_to_json(const Settings& settings);

// Unknown keys are skipped and missing keys take their defaults; a wrong type, an unknown
// name or a number beyond its key's width is a DataFormat error.
Result<Settings> settings_from_json(const json::Json& value);

// One look value from a command argument (the settings update and the look preview).
Result<Theme> read_theme(const json::Json& value);
Result<Backdrop> read_backdrop(const json::Json& value);
Result<Accent> read_accent(const json::Json& value);
Result<Glass> read_glass(const json::Json& value);
Result<Motion> read_motion(const json::Json& value);

// InvalidInput naming the first value out of range.
Result<> validate_settings(const Settings& settings);

// Windows 10 (builds 1 to 21999) has no acrylic or mica backdrop; 0 means the build is unknown.
bool is_windows_10_build(std::uint32_t build_number);
void apply_windows_10_backdrop(Settings& settings, std::uint32_t build_number);

std::uint64_t clamp_tick_interval(std::uint64_t refresh_interval_ms);

// Reads settings.json at start: defaults when it is missing, damaged or out of range (the
// last two are moved aside first), then the Windows 10 backdrop rule in memory only.
Settings load_settings(const std::filesystem::path& path, std::uint32_t build_number);

// Receives the clamped tick interval after each saved update.
using TickIntervalSetter = std::function<void(std::uint64_t interval_ms)>;

class SettingsStore {
  public:
    SettingsStore(std::filesystem::path path, Settings initial);
    static std::unique_ptr<SettingsStore> load(std::filesystem::path path, std::uint32_t build_number);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    Settings settings_snapshot() const;

    // Reads the whole record from `argument` (missing keys take their defaults, not their
    // current values), validates, saves, then tells the monitor and replaces the record.
    // Nothing changes, in the file or in memory, unless the save succeeded. Returns the
    // record as saved.
    Result<Settings> update(const json::Json& argument, std::uint32_t build_number,
                            const TickIntervalSetter& set_tick_interval = {});

  private:
    const std::filesystem::path m_path;
    mutable std::shared_mutex m_lock;
    Settings m_settings;
    // Held from the save to the replacement, so the last file written is the record in memory.
    std::mutex m_save_mutex;
};

}  // namespace veltra::persistence

namespace veltra::json {

template <>
struct EnumNames<persistence::Theme> {
    static constexpr std::array<std::string_view, 3> names{"dark", "light", "system"};
};
template <>
struct EnumNames<persistence::Backdrop> {
    static constexpr std::array<std::string_view, 3> names{"acrylic", "mica", "solid"};
};
template <>
struct EnumNames<persistence::Accent> {
    static constexpr std::array<std::string_view, 7> names{"violet", "blue", "teal",    "green",
                                                           "orange", "pink", "graphite"};
};
template <>
struct EnumNames<persistence::Glass> {
    static constexpr std::array<std::string_view, 3> names{"clear", "regular", "frosted"};
};
template <>
struct EnumNames<persistence::Motion> {
    static constexpr std::array<std::string_view, 2> names{"full", "reduced"};
};

}  // namespace veltra::json
