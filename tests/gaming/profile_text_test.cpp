// The stored text of a game profile, byte for byte, and its reader's null, default and error rules.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gaming/profiles.h"
#include "support/record_errors.h"

namespace veltra::gaming {
namespace {

using json::Json;

// The object side of the pair with kProfileText: a field changed here must be changed in the text
// too, or both directions of the first test fail. 1714564800000 ms after the Unix epoch is
// 2024-05-01T12:00:00Z. The empty updated_at shows that an absent time is written as null and not
// left out.
GamingProfile full_profile() {
    return GamingProfile{.id = "p-1",
                         .name = "Racer",
                         .exe_path = "C:\\Games\\racer.exe",
                         .exe_name = "racer.exe",
                         .power_plan = "High performance",
                         .game_priority = sys::PriorityClass::High,
                         .background_apps = {{.exe_name = "chat.exe", .priority = sys::PriorityClass::Idle}},
                         .enable_game_mode = false,
                         .disable_accessibility_shortcuts = false,
                         .gpu_high_performance = true,
                         .auto_activate = false,
                         .created_at = UtcTime(std::chrono::milliseconds(1714564800000)),
                         .updated_at = std::nullopt};
}

// In this raw string the doubled backslashes belong to the JSON, where each pair stands for one
// backslash of the path. Key order, the two-space indent and the absence of a final newline all
// count, because the text is compared as a whole.
const std::string kProfileText = R"({
  "id": "p-1",
  "name": "Racer",
  "exePath": "C:\\Games\\racer.exe",
  "exeName": "racer.exe",
  "powerPlan": "High performance",
  "gamePriority": "high",
  "backgroundApps": [
    {
      "exeName": "chat.exe",
      "priority": "idle"
    }
  ],
  "enableGameMode": false,
  "disableAccessibilityShortcuts": false,
  "gpuHighPerformance": true,
  "autoActivate": false,
  "createdAt": "2024-05-01T12:00:00Z",
  "updatedAt": null
})";

TEST(GameProfileText, IsPinnedAndReadsBack) {
    EXPECT_EQ(json::dump_pretty(json::to_json(full_profile())), kProfileText);
    // Reading the literal, not the text just written, keeps the two directions apart: a mistake
    // shared by writer and reader cannot cancel out.
    const auto back = json::read_gaming_profile(*json::parse_strict(kProfileText));
    ASSERT_TRUE(back) << back.error().detail();
    EXPECT_EQ(*back, full_profile());
}

TEST(GameProfileText, NullMissingAndBadValuesFollowEachKeysRule) {
    // Each case changes the one place in kProfileText that its path names: std::nullopt takes the
    // key away, a Json value replaces it, and the empty path stands for the whole profile. Null
    // differs from missing: id may be missing but not null, while gamePriority accepts null.
    const test::RecordErrorCase cases[] = {
        {"id missing", "/id", std::nullopt, "ok"},
        {"id null", "/id", Json(nullptr), "invalid type: null, expected a string"},
        {"priority null", "/gamePriority", Json(nullptr), "ok"},
        {"priority unknown", "/gamePriority", Json("turbo"),
         "unknown variant `turbo`, expected `idle`, `belowNormal`, `normal`, `aboveNormal`, `high` or "
         "`realtime`"},
        {"priority in its tagged form", "/gamePriority", Json::object({{"idle", nullptr}}), "ok"},
        {"power plan a number", "/powerPlan", Json(1), "invalid type: integer `1`, expected a string"},
        {"app without a name", "/backgroundApps/0/exeName", std::nullopt, "missing field `exeName`"},
        {"app from its array form", "/backgroundApps/0", Json::array({"x.exe", "high"}), "ok"},
        {"app array too short", "/backgroundApps/0", Json::array({"x.exe"}),
         "invalid length 1, expected struct BackgroundApp with 2 elements"},
        {"apps null", "/backgroundApps", Json(nullptr), "invalid type: null, expected a sequence"},
        {"game mode a string", "/enableGameMode", Json("yes"),
         "invalid type: string \"yes\", expected a boolean"},
        {"created at bad", "/createdAt", Json("soon"), "invalid date-time `soon`, expected RFC 3339"},
        {"profile a number", "", Json(1), "invalid type: integer `1`, expected struct GamingProfile"},
    };
    test::expect_record_errors(kProfileText, cases, json::read_gaming_profile);
}

TEST(GameProfileText, AShorterArrayLeavesTheLaterKeysAtTheirDefaults) {
    // An array is read by position, so these strings are id, name and exe path.
    const auto read = json::read_gaming_profile(Json::array({"p", "n", "C:\\a.exe"}));
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(read->exe_path, "C:\\a.exe");
    EXPECT_EQ(read->game_priority, sys::PriorityClass::AboveNormal);
    Json too_long = Json::array();
    // Fourteen is one more than the 13 fields. A null id is refused above, yet the error expected
    // here is about the length, so the length must be judged before the elements.
    for (int i = 0; i < 14; ++i)
        too_long.push_back(nullptr);
    const auto refused = json::read_gaming_profile(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "invalid length 14, expected at most GamingProfile with 13 elements");
}

}  // namespace
}  // namespace veltra::gaming
