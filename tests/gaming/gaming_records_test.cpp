// Game profiles and session records as stored: defaults of missing keys, the refusals that
// set a whole file aside, the executable-name check, sample thinning and statistics.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json.h"
#include "gaming/exe_name.h"
#include "gaming/gaming_state.h"
#include "gaming/session_records.h"
#include "support/temp_dir.h"

namespace veltra {
namespace {

using gaming::SessionSample;
using json::Json;

Json parse(std::string_view text) {
    return json::parse_strict(text).value();
}

TEST(GamingProfileRecordTest, MissingKeysTakeTheDefaultsAndAnExplicitNullPriorityStaysNull) {
    const auto minimal =
        json::read_gaming_profile(parse(R"({"id":"a","name":"N","exePath":"C:\\g.exe","exeName":"g.exe"})"));
    ASSERT_TRUE(minimal) << app_error_debug(minimal.error());
    EXPECT_EQ(minimal->power_plan, std::nullopt);
    EXPECT_EQ(minimal->game_priority, sys::PriorityClass::AboveNormal);
    EXPECT_TRUE(minimal->background_apps.empty());
    EXPECT_TRUE(minimal->enable_game_mode);
    EXPECT_TRUE(minimal->disable_accessibility_shortcuts);
    EXPECT_FALSE(minimal->gpu_high_performance);
    EXPECT_TRUE(minimal->auto_activate);
    EXPECT_EQ(minimal->created_at, std::nullopt);

    const auto null_priority = json::read_gaming_profile(parse(R"({"gamePriority":null,"later":1})"));
    ASSERT_TRUE(null_priority);
    EXPECT_EQ(null_priority->game_priority, std::nullopt);
    const Json written = json::to_json(*null_priority);
    EXPECT_TRUE(written.at("gamePriority").is_null());
    EXPECT_FALSE(written.contains("later"));
    EXPECT_EQ(json::read_gaming_profile(written), *null_priority);

    // The positional form, and a priority written as a one-key object.
    const auto positional = json::read_gaming_profile(
        parse(R"(["b","Game","C:\\x.exe","x.exe",null,{"high":null},[["bg.exe","idle"]]])"));
    ASSERT_TRUE(positional) << app_error_debug(positional.error());
    EXPECT_EQ(positional->game_priority, sys::PriorityClass::High);
    ASSERT_EQ(positional->background_apps.size(), 1u);
    EXPECT_EQ(positional->background_apps[0].priority, sys::PriorityClass::Idle);
    EXPECT_TRUE(positional->auto_activate);
}

TEST(GamingStoresTest, AnUnreadableFileIsSetAsideWhole) {
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"gaming-profiles.json", R"({"id":"a"})"},
        {"gaming-profiles.json", R"([{"id":"a","id":"b"}])"},
        {"gaming-profiles.json", R"([{"id":"a"},{"backgroundApps":[{"exeName":"x.exe"}]}])"},
        {"gaming-sessions.json",
         R"([{"id":"s","profileName":"P","exeName":"g.exe","startedAt":"2024-01-01T00:00:00Z",)"
         R"("endedAt":"2024-01-01T00:01:00Z","durationSecs":60,"endReason":"r","stats":{},"samples":[],)"
         R"("applied":[],"restoreMessages":[]}])"},
        {"gaming-sessions.json",
         R"([{"id":"s","profileName":"P","exeName":"g.exe","startedAt":"2024-01-01T00:00:00Z",)"
         R"("endedAt":"2024-01-01T00:01:00Z","durationSecs":60,"endReason":"r","stats":{},)"
         R"("samples":[{"t":1,"cpu":2}],"applied":[],"restoreMessages":[],"restoredOk":true}])"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::write_text(dir / c.file, c.text);
        const auto state = gaming::load_gaming_stores(dir.path());
        EXPECT_TRUE(state->clone_profiles().empty()) << c.text;
        EXPECT_TRUE(state->history().empty()) << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir / c.file)) << c.text;
        ASSERT_EQ(dir.names().size(), 1u) << c.text;
        EXPECT_TRUE(dir.names()[0].starts_with(std::string(c.file) + ".corrupt-")) << c.text;
    }
}

TEST(GamingStoresTest, OptionalSessionKeysReadAsNullAndAFreshFolderIsEmpty) {
    test::TempDir dir;
    test::write_text(
        dir / "gaming-sessions.json",
        R"([{"id":"s","profileName":"P","exeName":"g.exe","startedAt":"2024-01-01T00:00:00Z",)"
        R"("endedAt":"2024-01-01T00:01:00Z","durationSecs":60,"endReason":"r","stats":{},)"
        R"("samples":[{"t":1,"cpu":2,"mem":3}],"applied":[],"restoreMessages":[],"restoredOk":true}])");
    const auto state = gaming::load_gaming_stores(dir.path());
    ASSERT_EQ(state->history().size(), 1u);
    const auto history = state->history();
    const auto& summary = history[0];
    EXPECT_EQ(summary.stats, gaming::SessionStats{});
    EXPECT_EQ(summary.samples[0], (SessionSample{.t = 1, .cpu = 2, .mem = 3}));
    EXPECT_EQ(state->active_session(), std::nullopt);

    test::TempDir fresh;
    EXPECT_TRUE(gaming::load_gaming_stores(fresh.path())->clone_profiles().empty());
}

TEST(ActiveSessionFileTest, LeftOverSessionIsReadWithItsDefaultsOrRemovedWhenUnreadable) {
    const std::string base =
        R"("id":"s","groupId":"session:s","profileId":"p","profileName":"P","exeName":"g.exe",)"
        R"("startedAt":"2024-01-01T00:00:00Z","launchedByVeltra":false,"applied":["x"])";
    {
        test::TempDir dir;
        test::write_text(dir / "gaming-active-session.json", "{" + base + R"(,"warnings":[]})");
        const auto session = gaming::take_left_over_session(dir / "gaming-active-session.json");
        ASSERT_TRUE(session);
        EXPECT_EQ(session->missing_ticks, 0u);
        EXPECT_TRUE(session->samples.empty());
        EXPECT_TRUE(session->handled_processes.empty());
        EXPECT_EQ(session->applied, std::vector<std::string>{"x"});
    }
    {
        test::TempDir dir;
        test::write_text(dir / "gaming-active-session.json", "{" + base + "}");
        EXPECT_EQ(gaming::take_left_over_session(dir / "gaming-active-session.json"), std::nullopt);
        EXPECT_TRUE(dir.names().empty()) << "an unreadable session file is removed";
    }
}

TEST(ValidateExeNameTest, NormalisesOrRefusesWithTheRightMessage) {
    const std::string too_long = std::string(97, 'a') + ".exe";
    struct Case {
        std::string input;
        std::optional<std::string> name;
        std::string message;
    };
    const Case cases[] = {
        {"  Game.EXE \t", "game.exe", ""},
        {"\xc2\xa0game.exe\xe3\x80\x80", "game.exe", ""},
        {"a.exe", "a.exe", ""},
        {"My Game (x64) [v2]+.exe", "my game (x64) [v2]+.exe", ""},
        {".exe", std::nullopt, "Invalid input: enter an executable file name such as game.exe"},
        {too_long, std::nullopt, "Invalid input: enter an executable file name such as game.exe"},
        {"game.exe.bak", std::nullopt, "Invalid input: enter an executable file name such as game.exe"},
        {"g\xc3\xa4me.exe", std::nullopt, "Invalid input: the file name contains unsupported characters"},
        {"game!.exe", std::nullopt, "Invalid input: the file name contains unsupported characters"},
    };
    for (const auto& c : cases) {
        const auto result = gaming::validate_exe_name(c.input);
        if (c.name) {
            ASSERT_TRUE(result) << c.input;
            EXPECT_EQ(*result, *c.name);
        } else {
            ASSERT_FALSE(result) << c.input;
            EXPECT_EQ(app_error_message(result.error()), c.message) << c.input;
        }
    }
    EXPECT_TRUE(gaming::validate_exe_name(std::string(96, 'a') + ".exe"));
    const auto protected_name = gaming::validate_exe_name("CSRSS.exe");
    ASSERT_FALSE(protected_name);
    EXPECT_EQ(protected_name.error().kind(), ErrorKind::Forbidden);
}

TEST(SessionSamplesTest, ThinningAndStatistics) {
    auto samples = [](std::size_t n) {
        std::vector<SessionSample> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i].t = static_cast<std::int64_t>(i);
        return out;
    };
    EXPECT_EQ(gaming::thin_samples(samples(1200), 2).size(), 600u);
    EXPECT_EQ(gaming::thin_samples(samples(601), 2).size(), 301u);
    EXPECT_EQ(gaming::thin_samples(samples(7201), 2).back().t, 7200);
    EXPECT_EQ(gaming::session_stats({}), gaming::SessionStats{});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto stats = gaming::session_stats({
        {.t = 1, .cpu = 10, .gpu = nan, .mem = 40, .game_mem = 5},
        {.t = 2, .cpu = 30, .gpu = 50, .mem = 60, .game_cpu = 4, .game_mem = 9},
    });
    EXPECT_EQ(stats.avg_cpu, 20.0f);
    EXPECT_EQ(stats.max_cpu, 30.0f);
    EXPECT_EQ(stats.max_gpu, 50.0f) << "values that are not numbers are ignored by the maximum";
    EXPECT_EQ(stats.avg_game_cpu, 4.0f) << "the mean of present values only";
    EXPECT_EQ(stats.max_game_mem, 9u);
    EXPECT_EQ(stats.max_cpu_temp, std::nullopt);
}

TEST(SessionSamplesTest, CopiesShareTheListUntilTheOwnerAppends) {
    gaming::SampleList owner;
    owner.push_back({.t = 1});
    const gaming::SampleList copy = owner;
    EXPECT_TRUE(copy.shares_with(owner));
    owner.push_back({.t = 2});
    EXPECT_EQ(copy.size(), 1u) << "a copy never sees later samples";
    EXPECT_EQ(owner.size(), 2u);
    EXPECT_FALSE(copy.shares_with(owner));
}

}  // namespace
}  // namespace veltra
