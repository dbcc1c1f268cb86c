#include "persistence/settings.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "persistence/store.h"

namespace veltra::persistence {

namespace fs = std::filesystem;
using json::Json;

json::Json settings_to_json(const Settings& s) {
    Json out = Json::object();
    out["theme"] = json::enum_json(s.theme);
    out["backdrop"] = json::enum_json(s.backdrop);
    out["accent"] = json::enum_json(s.accent);
    out["glass"] = json::enum_json(s.glass);
    out["motion"] = json::enum_json(s.motion);
    out["setupCompleted"] = s.setup_completed;
    out["refreshIntervalMs"] = s.refresh_interval_ms;
    out["minimizeToTray"] = s.minimize_to_tray;
    out["startMinimized"] = s.start_minimized;
    out["autoCheckUpdates"] = s.auto_check_updates;
    out["memoryAlertEnabled"] = s.memory_alert_enabled;
    out["memoryAlertThreshold"] = s.memory_alert_threshold;
    out["memoryAlertCooldownSecs"] = s.memory_alert_cooldown_secs;
    out["createRestorePointBeforeOptimization"] = s.create_restore_point_before_optimization;
    out["historyRetentionDays"] = s.history_retention_days;
    out["gamingAutoDetect"] = s.gaming_auto_detect;
    return out;
}

Result<Settings> settings_from_json(const json::Json& value) {
    auto reader = TRY(json::ObjectReader::open(value, "Settings"));
    const Settings d;
    Settings s;
    s.theme = TRY(reader.with_default("theme", json::read_enum<Theme>, d.theme));
    s.backdrop = TRY(reader.with_default("backdrop", json::read_enum<Backdrop>, d.backdrop));
    s.accent = TRY(reader.with_default("accent", json::read_enum<Accent>, d.accent));
    s.glass = TRY(reader.with_default("glass", json::read_enum<Glass>, d.glass));
    s.motion = TRY(reader.with_default("motion", json::read_enum<Motion>, d.motion));
    s.setup_completed = TRY(reader.with_default("setupCompleted", json::read_bool, d.setup_completed));
    s.refresh_interval_ms =
        TRY(reader.with_default("refreshIntervalMs", json::read_u64, d.refresh_interval_ms));
    s.minimize_to_tray = TRY(reader.with_default("minimizeToTray", json::read_bool, d.minimize_to_tray));
    s.start_minimized = TRY(reader.with_default("startMinimized", json::read_bool, d.start_minimized));
    s.auto_check_updates =
        TRY(reader.with_default("autoCheckUpdates", json::read_bool, d.auto_check_updates));
    s.memory_alert_enabled =
        TRY(reader.with_default("memoryAlertEnabled", json::read_bool, d.memory_alert_enabled));
    s.memory_alert_threshold =
        TRY(reader.with_default("memoryAlertThreshold", json::read_u8, d.memory_alert_threshold));
    s.memory_alert_cooldown_secs =
        TRY(reader.with_default("memoryAlertCooldownSecs", json::read_u64, d.memory_alert_cooldown_secs));
    s.create_restore_point_before_optimization = TRY(reader.with_default(
        "createRestorePointBeforeOptimization", json::read_bool, d.create_restore_point_before_optimization));
    s.history_retention_days =
        TRY(reader.with_default("historyRetentionDays", json::read_u32, d.history_retention_days));
    s.gaming_auto_detect =
        TRY(reader.with_default("gamingAutoDetect", json::read_bool, d.gaming_auto_detect));
    return s;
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
    std::optional<Settings> stored = load_json_store(path, read, std::optional<Settings>{});
    Settings settings;
    if (stored) {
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
    apply_windows_10_backdrop(settings, build_number);
    return settings;
}

SettingsStore::SettingsStore(fs::path path, Settings initial)
    : m_path(std::move(path)), m_settings(initial) {}

std::unique_ptr<SettingsStore> SettingsStore::load(fs::path path, std::uint32_t build_number) {
    Settings initial = load_settings(path, build_number);
    return std::make_unique<SettingsStore>(std::move(path), initial);
}

Settings SettingsStore::settings_snapshot() const {
    std::shared_lock lock(m_lock);
    return m_settings;
}

Result<Settings> SettingsStore::update(const json::Json& argument, std::uint32_t build_number,
                                       const TickIntervalSetter& set_tick_interval) {
    Settings next = TRY(settings_from_json(argument));
    TRY(validate_settings(next));
    apply_windows_10_backdrop(next, build_number);

    std::lock_guard save(m_save_mutex);
    TRY(save_json_store(m_path, settings_to_json(next)));
    if (set_tick_interval)
        set_tick_interval(clamp_tick_interval(next.refresh_interval_ms));
    {
        std::unique_lock lock(m_lock);
        m_settings = next;
    }
    return next;
}

}  // namespace veltra::persistence
