/*
 * Reads, checks, stores and hands out one set of user settings. Loading falls back to defaults
 * when the stored values cannot be used, and adapts the backdrop to the Windows build. An update
 * goes through conversion, range check and backdrop adjustment, then is written to disk, passed to
 * the tick setter and finally made visible in memory. One mutex puts updates in sequence, while a
 * separate reader-writer lock guards the copy in memory, so readers do not wait for the disk.
 */
#include "persistence/settings.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "base/record_fields.h"
#include "persistence/store.h"

namespace veltra::persistence {

namespace fs = std::filesystem;
using json::Json;

// Every key may be missing and then keeps its default.
constexpr auto record_fields(json::Of<Settings>) {
    using S = Settings;
    const std::tuple fields{
        json::with_default("theme", &S::theme),
        json::with_default("backdrop", &S::backdrop),
        json::with_default("accent", &S::accent),
        json::with_default("glass", &S::glass),
        json::with_default("motion", &S::motion),
        json::with_default("setupCompleted", &S::setup_completed),
        json::with_default("refreshIntervalMs", &S::refresh_interval_ms),
        json::with_default("minimizeToTray", &S::minimize_to_tray),
        json::with_default("startMinimized", &S::start_minimized),
        json::with_default("autoCheckUpdates", &S::auto_check_updates),
        json::with_default("memoryAlertEnabled", &S::memory_alert_enabled),
        json::with_default("memoryAlertThreshold", &S::memory_alert_threshold),
        json::with_default("memoryAlertCooldownSecs", &S::memory_alert_cooldown_secs),
        json::with_default("createRestorePointBeforeOptimization",
                           &S::create_restore_point_before_optimization),
        json::with_default("historyRetentionDays", &S::history_retention_days),
        json::with_default("gamingAutoDetect", &S::gaming_auto_detect),
    };
    return json::record<S>("Settings", fields);
}

json::Json settings_to_json(const Settings& s) {
    return json::write_record(s);
}

// Converts without checking ranges; callers that need usable numbers run validate_settings on the
// result.
Result<Settings> settings_from_json(const json::Json& value) {
    return json::read_record<Settings>(value);
}

Result<Theme> read_theme(const json::Json& value) {
    return json::read_enum<Theme>(value);
}
Result<Backdrop> read_backdrop(const json::Json& value) {
    return json::read_enum<Backdrop>(value);
}
Result<Accent> read_accent(const json::Json& value) {
    return json::read_enum<Accent>(value);
}
Result<Glass> read_glass(const json::Json& value) {
    return json::read_enum<Glass>(value);
}
Result<Motion> read_motion(const json::Json& value) {
    return json::read_enum<Motion>(value);
}

// Both ends of each range are allowed: a refresh interval of 500 passes and 499 fails. The first
// violation found is the one reported.
Result<> validate_settings(const Settings& s) {
    if (s.refresh_interval_ms < 500 || s.refresh_interval_ms > 10000)
        return fail(AppError::invalid_input("Refresh interval must be between 500 and 10000 ms"));
    if (s.memory_alert_threshold < 50 || s.memory_alert_threshold > 99)
        return fail(AppError::invalid_input("Memory alert threshold must be between 50% and 99%"));
    if (s.memory_alert_cooldown_secs < 30 || s.memory_alert_cooldown_secs > 3600)
        return fail(AppError::invalid_input("Alert cooldown must be between 30 and 3600 seconds"));
    if (s.history_retention_days < 7 || s.history_retention_days > 3650)
        return fail(AppError::invalid_input("History retention must be between 7 and 3650 days"));
    return {};
}

// Build 0 is not taken for Windows 10, so it changes no backdrop. 19045 gives true; 22000, the
// first Windows 11 build, gives false.
bool is_windows_10_build(std::uint32_t build_number) {
    return build_number >= 1 && build_number <= 21999;
}

void apply_windows_10_backdrop(Settings& settings, std::uint32_t build_number) {
    if (is_windows_10_build(build_number))
        settings.backdrop = Backdrop::Solid;
}

std::uint64_t clamp_tick_interval(std::uint64_t refresh_interval_ms) {
    return std::clamp(refresh_interval_ms, kMinTickIntervalMs, kMaxTickIntervalMs);
}

Settings load_settings(const fs::path& path, std::uint32_t build_number) {
    auto read = [](const Json& value) -> Result<std::optional<Settings>> {
        return TRY(settings_from_json(value));
    };
    // The empty optional as fallback tells "nothing usable was read" apart from real settings, so
    // the range check and the move aside apply just to values that were read.
    std::optional<Settings> stored = load_json_store(path, read, std::optional<Settings>{});
    Settings settings;
    if (stored) {
        // The settings are accepted or rejected as a whole: a memory alert threshold of 40 brings
        // back the default theme too.
        if (auto valid = validate_settings(*stored); valid) {
            settings = *stored;
        } else {
            // The next save would overwrite the user's other choices; keep the file for them.
            auto moved = quarantine_store(path);
            log::get("veltra_lib::persistence")
                ->warn("Settings file {} holds a value out of range ({}); {}; the default settings are used",
                       path.string(), valid.error().detail(),
                       moved ? fmt::format("moved aside to {}", moved->string())
                             : std::string("it could not be moved aside"));
        }
    }
    // Runs last so that it covers the defaults as well. It changes the copy in memory; the
    // backdrop in the file stays as it was until a later update is saved.
    apply_windows_10_backdrop(settings, build_number);
    return settings;
}

SettingsStore::SettingsStore(fs::path path, Settings initial)
    : m_path(std::move(path)), m_settings(initial) {}

std::unique_ptr<SettingsStore> SettingsStore::load(fs::path path, std::uint32_t build_number) {
    // The path has to be read before the next line moves it into the store.
    Settings initial = load_settings(path, build_number);
    return std::make_unique<SettingsStore>(std::move(path), initial);
}

Settings SettingsStore::settings_snapshot() const {
    std::shared_lock lock(m_lock);
    return m_settings;
}

Result<Settings> SettingsStore::update(const json::Json& argument, std::uint32_t build_number,
                                       const TickIntervalSetter& set_tick_interval) {
    // The argument replaces the whole set: a key left out gets its default, not the value
    // currently in force.
    Settings next = TRY(settings_from_json(argument));
    TRY(validate_settings(next));
    apply_windows_10_backdrop(next, build_number);

    // Held to the end, so that with concurrent updates the file, the tick interval and the copy in
    // memory all change in the same order.
    std::lock_guard save(m_save_mutex);
    // A failed write returns here, before the interval or the copy in memory has changed.
    TRY(save_json_store(m_path, settings_to_json(next)));
    // The setter may be empty. It runs before the new settings are published, so a snapshot taken
    // inside it still shows the old ones.
    if (set_tick_interval)
        set_tick_interval(clamp_tick_interval(next.refresh_interval_ms));
    {
        std::unique_lock lock(m_lock);
        m_settings = next;
    }
    // May differ from the argument, since defaults and the backdrop adjustment are already
    // applied.
    return next;
}

}  // namespace veltra::persistence
