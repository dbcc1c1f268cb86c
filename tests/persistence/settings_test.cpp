#include "persistence/settings.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::persistence {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint32_t kWindows10 = 19045;
constexpr std::uint32_t kWindows11 = 22631;

constexpr std::string_view kDefaultFile = R"({
  "theme": "dark",
  "backdrop": "acrylic",
  "accent": "violet",
  "glass": "regular",
  "motion": "full",
  "setupCompleted": false,
  "refreshIntervalMs": 1000,
  "minimizeToTray": true,
  "startMinimized": false,
  "autoCheckUpdates": true,
  "memoryAlertEnabled": true,
  "memoryAlertThreshold": 90,
  "memoryAlertCooldownSecs": 300,
  "createRestorePointBeforeOptimization": false,
  "historyRetentionDays": 90,
  "gamingAutoDetect": true
})";

// Collects the lines logged under one target while it lives.
using test::ScopedLogCapture;

Json parse(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
}

std::vector<std::string> corrupt_copies(const test::TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& name : dir.names())
        if (name.starts_with("settings.json.corrupt-"))
            out.push_back(name);
    return out;
}

TEST(SettingsFormat, DefaultsAreWrittenInKeyOrderWithTheStoreLayout) {
    EXPECT_EQ(json::dump_pretty(settings_to_json(Settings{})), kDefaultFile);
    auto read = settings_from_json(parse(kDefaultFile));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, Settings{});
}

TEST(SettingsFormat, EveryKeyReadsBackAndUnknownKeysAreSkipped) {
    Settings s;
    s.theme = Theme::System;
    s.backdrop = Backdrop::Mica;
    s.accent = Accent::Graphite;
    s.glass = Glass::Frosted;
    s.motion = Motion::Reduced;
    s.setup_completed = true;
    s.refresh_interval_ms = 2500;
    s.minimize_to_tray = false;
    s.start_minimized = true;
    s.auto_check_updates = false;
    s.memory_alert_enabled = false;
    s.memory_alert_threshold = 75;
    s.memory_alert_cooldown_secs = 600;
    s.create_restore_point_before_optimization = true;
    s.history_retention_days = 30;
    s.gaming_auto_detect = false;
    Json value = settings_to_json(s);
    value["futureOption"] = Json::object({{"nested", Json::array({1, 2})}});
    auto read = settings_from_json(value);
    ASSERT_TRUE(read.has_value()) << read.error().detail();
    EXPECT_EQ(*read, s);
}

TEST(SettingsFormat, MissingKeysTakeTheirDefaults) {
    auto read = settings_from_json(parse(R"({"theme": "light", "historyRetentionDays": 14})"));
    ASSERT_TRUE(read.has_value());
    Settings expected;
    expected.theme = Theme::Light;
    expected.history_retention_days = 14;
    EXPECT_EQ(*read, expected);
}

TEST(SettingsFormat, WrongTypesNamesAndWidthsAreFormatErrors) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    const Case cases[] = {
        {R"({"memoryAlertThreshold": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"historyRetentionDays": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"refreshIntervalMs": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"refreshIntervalMs": 1000.5})", "invalid type: floating point `1000.5`, expected u64"},
        {R"({"setupCompleted": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"minimizeToTray": null})", "invalid type: null, expected a boolean"},
        {R"({"theme": "sepia"})", "unknown variant `sepia`, expected `dark`, `light` or `system`"},
        {R"({"motion": 1})", "invalid type: integer `1`, expected a variant name"},
        {R"([])", "invalid type: sequence, expected struct Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = settings_from_json(parse(c.json));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), ErrorKind::DataFormat);
        EXPECT_EQ(read.error().detail(), c.message);
    }
}

TEST(SettingsFormat, SingleLookValuesReadByName) {
    EXPECT_EQ(read_backdrop(Json("mica")), Backdrop::Mica);
    EXPECT_EQ(read_theme(Json("system")), Theme::System);
    EXPECT_EQ(read_glass(Json("clear")), Glass::Clear);
    EXPECT_EQ(read_motion(Json("reduced")), Motion::Reduced);
    auto wrong = read_accent(Json("purple"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().detail(),
              "unknown variant `purple`, expected `violet`, `blue`, `teal`, `green`, `orange`, `pink` or "
              "`graphite`");
    EXPECT_FALSE(read_theme(Json("Dark")).has_value());
}

TEST(SettingsValidation, BoundsAreInclusiveAndTheFirstFailingCheckIsNamed) {
    constexpr std::string_view kRefresh = "Refresh interval must be between 500 and 10000 ms";
    constexpr std::string_view kThreshold = "Memory alert threshold must be between 50% and 99%";
    constexpr std::string_view kCooldown = "Alert cooldown must be between 30 and 3600 seconds";
    constexpr std::string_view kRetention = "History retention must be between 7 and 3650 days";
    struct Case {
        std::string_view name;
        std::function<void(Settings&)> change;
        std::string_view message;  // empty: valid
    };
    const Case cases[] = {
        {"defaults", [](Settings&) {}, ""},
        {"refresh 500", [](Settings& s) { s.refresh_interval_ms = 500; }, ""},
        {"refresh 10000", [](Settings& s) { s.refresh_interval_ms = 10000; }, ""},
        {"refresh 499", [](Settings& s) { s.refresh_interval_ms = 499; }, kRefresh},
        {"refresh 10001", [](Settings& s) { s.refresh_interval_ms = 10001; }, kRefresh},
        {"threshold 50", [](Settings& s) { s.memory_alert_threshold = 50; }, ""},
        {"threshold 99", [](Settings& s) { s.memory_alert_threshold = 99; }, ""},
        {"threshold 49", [](Settings& s) { s.memory_alert_threshold = 49; }, kThreshold},
        {"threshold 100", [](Settings& s) { s.memory_alert_threshold = 100; }, kThreshold},
        {"cooldown 30", [](Settings& s) { s.memory_alert_cooldown_secs = 30; }, ""},
        {"cooldown 3600", [](Settings& s) { s.memory_alert_cooldown_secs = 3600; }, ""},
        {"cooldown 29", [](Settings& s) { s.memory_alert_cooldown_secs = 29; }, kCooldown},
        {"cooldown 3601", [](Settings& s) { s.memory_alert_cooldown_secs = 3601; }, kCooldown},
        {"retention 7", [](Settings& s) { s.history_retention_days = 7; }, ""},
        {"retention 3650", [](Settings& s) { s.history_retention_days = 3650; }, ""},
        {"retention 6", [](Settings& s) { s.history_retention_days = 6; }, kRetention},
        {"retention 3651", [](Settings& s) { s.history_retention_days = 3651; }, kRetention},
        {"refresh and retention",
         [](Settings& s) {
             s.history_retention_days = 6;
             s.refresh_interval_ms = 499;
         },
         kRefresh},
        {"cooldown and threshold",
         [](Settings& s) {
             s.memory_alert_cooldown_secs = 0;
             s.memory_alert_threshold = 40;
         },
         kThreshold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        c.change(s);
        auto checked = validate_settings(s);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error().detail();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().kind(), ErrorKind::InvalidInput);
            EXPECT_EQ(checked.error().detail(), c.message);
        }
    }
}

class SettingsFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path file = dir / "settings.json";
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_settings(file, kWindows11), Settings{});
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(SettingsFile, EmptyObjectGivesDefaultsAndStaysInPlace) {
    test::write_text(file, "{}");
    EXPECT_EQ(load_settings(file, kWindows11), Settings{});
    EXPECT_THAT(dir.names(), ElementsAre("settings.json"));
    EXPECT_EQ(test::read_text(file), "{}");
}

TEST_F(SettingsFile, StoredValuesAreKept) {
    test::write_text(file, R"({"theme": "light", "refreshIntervalMs": 2000, "setupCompleted": true})");
    Settings expected;
    expected.theme = Theme::Light;
    expected.refresh_interval_ms = 2000;
    expected.setup_completed = true;
    EXPECT_EQ(load_settings(file, kWindows11), expected);
}

TEST_F(SettingsFile, UnparsableFilesAreMovedAsideAndDefaultsUsed) {
    const std::string_view cases[] = {
        R"({"memoryAlertThreshold": 300})",  // beyond 8 bits
        R"({"theme": "dark", "theme": "light"})",
        R"({"backdrop": "glass"})",
        "",
    };
    for (auto text : cases) {
        SCOPED_TRACE(text);
        test::TempDir folder;
        const fs::path path = folder / "settings.json";
        test::write_text(path, text);
        EXPECT_EQ(load_settings(path, kWindows11), Settings{});
        EXPECT_FALSE(fs::exists(path));
        auto names = folder.names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_THAT(names[0], StartsWith("settings.json.corrupt-"));
        EXPECT_EQ(test::read_text(folder / names[0]), text);
    }
}

// Dropping an out-of-range file silently would let the next save overwrite every other
// choice in it; it is kept aside instead.
TEST_F(SettingsFile, OutOfRangeValuesGiveDefaultsAndTheFileIsKeptAside) {
    ScopedLogCapture logs;
    const std::string text = R"({"theme": "light", "memoryAlertThreshold": 40})";
    test::write_text(file, text);

    EXPECT_EQ(load_settings(file, kWindows11), Settings{});

    EXPECT_FALSE(fs::exists(file));
    auto copies = corrupt_copies(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::read_text(dir / copies[0]), text);
    auto lines = logs.sink->records_of("veltra_lib::persistence");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_THAT(lines[0].text, HasSubstr("Memory alert threshold must be between 50% and 99%"));
    EXPECT_THAT(lines[0].text, HasSubstr(copies[0]));
}

TEST_F(SettingsFile, Windows10ShowsTheSolidBackdropWithoutRewritingTheFile) {
    const std::string text = R"({"backdrop": "mica"})";
    struct Case {
        std::uint32_t build;
        Backdrop expected;
    };
    const Case cases[] = {
        {0, Backdrop::Mica},  // unknown build
        {1, Backdrop::Solid},    {kWindows10, Backdrop::Solid}, {21999, Backdrop::Solid},
        {22000, Backdrop::Mica}, {kWindows11, Backdrop::Mica},
    };
    test::write_text(file, text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        EXPECT_EQ(SettingsStore::load(file, c.build)->settings_snapshot().backdrop, c.expected);
        EXPECT_EQ(test::read_text(file), text);
    }
}

class SettingsUpdate : public SettingsFile {
  protected:
    std::vector<std::uint64_t> intervals;
    TickIntervalSetter monitor = [this](std::uint64_t ms) { intervals.push_back(ms); };

    Settings stored() {
        auto read = settings_from_json(parse(test::read_text(file)));
        EXPECT_TRUE(read.has_value());
        return read.value_or(Settings{});
    }
};

TEST_F(SettingsUpdate, KeysMissingFromTheArgumentAreSavedAtTheirDefaults) {
    Settings current;
    current.theme = Theme::Light;
    current.refresh_interval_ms = 4000;
    current.setup_completed = true;
    SettingsStore store(file, current);

    auto saved = store.update(parse(R"({"accent": "teal", "unknown": 1})"), kWindows11, monitor);

    ASSERT_TRUE(saved.has_value()) << saved.error().detail();
    Settings expected;
    expected.accent = Accent::Teal;
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(store.settings_snapshot(), expected);
    EXPECT_EQ(test::read_text(file), json::dump_pretty(settings_to_json(expected)));
    EXPECT_THAT(intervals, ElementsAre(1000u));
}

TEST_F(SettingsUpdate, Windows10SavesTheSolidBackdrop) {
    SettingsStore store(file, Settings{});
    auto saved =
        store.update(parse(R"({"backdrop": "mica", "refreshIntervalMs": 10000})"), kWindows10, monitor);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->backdrop, Backdrop::Solid);
    EXPECT_EQ(stored().backdrop, Backdrop::Solid);
    EXPECT_THAT(intervals, ElementsAre(10000u));

    ASSERT_TRUE(store.update(parse(R"({"backdrop": "mica"})"), kWindows11, monitor).has_value());
    EXPECT_EQ(stored().backdrop, Backdrop::Mica);
}

TEST_F(SettingsUpdate, RefusedArgumentsChangeNothing) {
    struct Case {
        std::string_view argument;
        ErrorKind kind;
    };
    const Case cases[] = {
        {R"({"refreshIntervalMs": 499})", ErrorKind::InvalidInput},
        {R"({"historyRetentionDays": 6})", ErrorKind::InvalidInput},
        {R"({"memoryAlertThreshold": 300})", ErrorKind::DataFormat},
        {R"({"theme": "sepia"})", ErrorKind::DataFormat},
        {R"("dark")", ErrorKind::DataFormat},
    };
    Settings current;
    current.theme = Theme::Light;
    SettingsStore store(file, current);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto saved = store.update(parse(c.argument), kWindows11, monitor);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind(), c.kind);
        EXPECT_EQ(store.settings_snapshot(), current);
    }
    EXPECT_TRUE(dir.names().empty());
    EXPECT_TRUE(intervals.empty());
}

TEST_F(SettingsUpdate, FailedSaveChangesNothing) {
    test::write_text(dir / "blocked", "a file where the folder should be");
    Settings current;
    current.motion = Motion::Reduced;
    SettingsStore store(dir / "blocked" / "settings.json", current);

    auto saved = store.update(parse(R"({"theme": "system"})"), kWindows11, monitor);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    EXPECT_EQ(store.settings_snapshot(), current);
    EXPECT_TRUE(intervals.empty());
    EXPECT_THAT(dir.names(), ElementsAre("blocked"));
}

// The file and the record in memory must end on the same update when updates overlap.
TEST_F(SettingsUpdate, OverlappingUpdatesLeaveTheFileMatchingMemory) {
    SettingsStore store(file, Settings{});
    auto run = [&](std::uint64_t first) {
        for (std::uint64_t ms = first; ms < first + 40; ++ms) {
            Json argument = Json::object();
            argument["refreshIntervalMs"] = ms;
            ASSERT_TRUE(store.update(argument, kWindows11).has_value());
        }
    };
    std::thread a(run, 1000);
    std::thread b(run, 2000);
    a.join();
    b.join();
    EXPECT_EQ(stored(), store.settings_snapshot());
    EXPECT_THAT(dir.names(), ElementsAre("settings.json"));
}

}  // namespace
}  // namespace veltra::persistence
