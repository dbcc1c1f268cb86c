// The stored text of a finished and of a running game session, byte for byte, and the
// readers' errors.

#include "gaming/session_records.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/record_errors.h"

namespace veltra::gaming {
namespace {

using json::Json;

// Takes milliseconds since the Unix epoch, in UTC, so the times below can be given with fractions
// of a second.
UtcTime at(std::int64_t ms) {
    return UtcTime(std::chrono::milliseconds(ms));
}

// Pairs field by field with kSummaryText. The end is 60500 ms after the start while duration_secs
// is set to 60, so the text shows the stored duration and not one worked out from the two times.
// The empty optionals must come out as null, and values such as 0.1f and 3.3f, which binary floats
// cannot hold exactly, must still be written in their short decimal form.
SessionSummary full_summary() {
    return SessionSummary{
        .id = "s-1",
        .profile_name = "Racer",
        .exe_name = "racer.exe",
        .started_at = at(1714564800000),
        .ended_at = at(1714564860500),
        .duration_secs = 60,
        .end_reason = "game_exited",
        .stats = {.avg_cpu = 12.5f,
                  .max_cpu = 0.1f,
                  .avg_gpu = std::nullopt,
                  .max_gpu = 99.0f,
                  .avg_mem = 40.25f,
                  .max_mem = 41.0f,
                  .avg_game_cpu = 3.3f,
                  .max_game_mem = 123456789,
                  .max_cpu_temp = std::nullopt,
                  .max_gpu_temp = 70.5f},
        .samples = {{.t = 5,
                     .cpu = 1.5f,
                     .gpu = 2.0f,
                     .mem = 3.25f,
                     .game_cpu = std::nullopt,
                     .game_mem = 7,
                     .cpu_temp = 60.1f,
                     .gpu_temp = std::nullopt}},
        .applied = {"power plan", "game mode"},
        .restore_messages = {"restored"},
        .restored_ok = false,
    };
}

// The adjacent raw literals are joined into one string with nothing between them, which is why the
// later pieces begin with a comma. A whole second is written without a fraction and 500 ms as
// .500; a float keeps its .0, as in 99.0, while an integer such as durationSecs has none.
const std::string kSummaryText =
    R"({"id":"s-1","profileName":"Racer","exeName":"racer.exe","startedAt":"2024-05-01T12:00:00Z","endedAt":"2024-05-01T12:01:00.500Z","durationSecs":60,"endReason":"game_exited")"
    R"(,"stats":{"avgCpu":12.5,"maxCpu":0.1,"avgGpu":null,"maxGpu":99.0,"avgMem":40.25,"maxMem":41.0,"avgGameCpu":3.3,"maxGameMem":123456789,"maxCpuTemp":null,"maxGpuTemp":70.5})"
    R"(,"samples":[{"t":5,"cpu":1.5,"gpu":2.0,"mem":3.25,"gameCpu":null,"gameMem":7,"cpuTemp":60.1,"gpuTemp":null}],"applied":["power plan","game mode"],"restoreMessages":["restored"],"restoredOk":false})";

// A session that is still running, paired with kActiveText. The game is detected 1250 ms after the
// start, which the text shows as 12:00:01.250Z. The two sample times, 10 and 20, are also the
// limits used by the test of partial sending, so changing them changes that test.
ActiveSession full_active() {
    ActiveSession s{.id = "s-2",
                    .group_id = "session:s-2",
                    .profile_id = "p-1",
                    .profile_name = "Racer",
                    .exe_name = "racer.exe",
                    .started_at = at(1714564800000),
                    .launched_by_veltra = true,
                    .game_pid = 4242,
                    .game_start_time = 99887766,
                    .game_detected_at = at(1714564801250),
                    .missing_ticks = 2,
                    .applied = {"power plan"},
                    .warnings = {"no gpu"}};
    // Leaves gpu and the game and temperature values unset, so the text must hold null for each of
    // them. The whole numbers given for cpu and mem are stored as floats and come out as 1.0 and
    // 2.0.
    s.samples.push_back({.t = 10, .cpu = 1, .mem = 2});
    s.samples.push_back({.t = 20, .cpu = 3, .gpu = 4, .mem = 5, .game_cpu = 6, .game_mem = 7});
    return s;
}

// The samples come last in the text, after the keys that do not grow with each tick, and each
// sample carries its full set of eight keys even where the values are null.
const std::string kActiveText =
    R"({"id":"s-2","groupId":"session:s-2","profileId":"p-1","profileName":"Racer","exeName":"racer.exe")"
    R"(,"startedAt":"2024-05-01T12:00:00Z","launchedByVeltra":true,"gamePid":4242,"gameStartTime":99887766,"gameDetectedAt":"2024-05-01T12:00:01.250Z")"
    R"(,"missingTicks":2,"applied":["power plan"],"warnings":["no gpu"])"
    R"(,"samples":[{"t":10,"cpu":1.0,"gpu":null,"mem":2.0,"gameCpu":null,"gameMem":null,"cpuTemp":null,"gpuTemp":null},{"t":20,"cpu":3.0,"gpu":4.0,"mem":5.0,"gameCpu":6.0,"gameMem":7,"cpuTemp":null,"gpuTemp":null}]})";

TEST(GameSessionText, IsPinnedAndReadsBack) {
    EXPECT_EQ(json::dump_compact(json::to_json(full_summary())), kSummaryText);
    // The reader gets the pinned literal, so it is tested apart from the writer. The assertion has
    // to stop the test on an error, because the next line dereferences the result.
    const auto summary = json::read_session_summary(*json::parse_strict(kSummaryText));
    ASSERT_TRUE(summary) << summary.error().detail();
    EXPECT_EQ(*summary, full_summary());

    EXPECT_EQ(json::dump_compact(json::to_json(full_active())), kActiveText);
    const auto active = json::read_active_session(*json::parse_strict(kActiveText));
    ASSERT_TRUE(active) << active.error().detail();
    EXPECT_EQ(*active, full_active());
}

TEST(GameSessionText, OnlyTheSamplesAfterTheGivenTimeAreSent) {
    // The second argument is a sample time and the limit itself is excluded: 10 drops the sample
    // at 10 and keeps the one at 20, and 20 leaves an empty array, not a missing key.
    const Json written = json::to_json(full_active(), std::int64_t{10});
    EXPECT_EQ(
        json::dump_compact(written["samples"]),
        R"([{"t":20,"cpu":3.0,"gpu":4.0,"mem":5.0,"gameCpu":6.0,"gameMem":7,"cpuTemp":null,"gpuTemp":null}])");
    EXPECT_EQ(json::dump_compact(json::to_json(full_active(), std::int64_t{20})["samples"]), "[]");
    // Takes the full text, swaps in the shortened samples and compares the whole. Any other key
    // that the time limit added, dropped or altered would show up here.
    Json all = *json::parse_strict(kActiveText);
    all["samples"] = written["samples"];
    EXPECT_EQ(json::dump_compact(written), json::dump_compact(all)) << "the other keys are the same";
}

TEST(GameSessionText, ReaderErrorsNameTheFieldOrTheRecord) {
    // A missing measurement is accepted inside stats but not for the cpu of a sample, which is
    // required. The numbers sit outside their types: 1e300 is far above the largest f32, about
    // 3.4e38, -1 has no place in a u64, and 11 elements are one more than stats has fields.
    const test::RecordErrorCase summary_cases[] = {
        {"missing id", "/id", std::nullopt, "missing field `id`"},
        {"duration a float", "/durationSecs", Json(1.5), "invalid type: floating point `1.5`, expected i64"},
        {"ended at a number", "/endedAt", Json(3),
         "invalid type: integer `3`, expected an RFC 3339 date-time"},
        {"stats a string", "/stats", Json("x"), "invalid type: string \"x\", expected struct SessionStats"},
        {"stats array too long", "/stats", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         "invalid length 11, expected struct SessionStats with 10 elements"},
        {"stats value missing", "/stats/maxCpu", std::nullopt, "ok"},
        {"game memory negative", "/stats/maxGameMem", Json(-1), "invalid value: integer `-1`, expected u64"},
        {"sample without cpu", "/samples/0/cpu", std::nullopt, "missing field `cpu`"},
        {"sample cpu too large", "/samples/0/cpu", Json(1e300), "invalid value: 1e+300, expected f32"},
        {"sample time a string", "/samples/0/t", Json("1"), "invalid type: string \"1\", expected i64"},
        {"sample a number", "/samples/0", Json(1),
         "invalid type: integer `1`, expected struct SessionSample"},
        {"applied of numbers", "/applied", Json::array({1}), "invalid type: integer `1`, expected a string"},
        {"restored null", "/restoredOk", Json(nullptr), "invalid type: null, expected a boolean"},
    };
    test::expect_record_errors(kSummaryText, summary_cases, json::read_session_summary);
    // 4294967296 is 2^32, one above the largest u32. missingTicks and samples may be missing, yet
    // null is refused for both; gamePid accepts null because a session can run before its game is
    // found. warnings has no default and must be present.
    const test::RecordErrorCase active_cases[] = {
        {"missing group", "/groupId", std::nullopt, "missing field `groupId`"},
        {"pid too large", "/gamePid", Json(4294967296), "invalid value: integer `4294967296`, expected u32"},
        {"pid null", "/gamePid", Json(nullptr), "ok"},
        {"detected at a number", "/gameDetectedAt", Json(1),
         "invalid type: integer `1`, expected an RFC 3339 date-time"},
        {"missing ticks missing", "/missingTicks", std::nullopt, "ok"},
        {"missing ticks null", "/missingTicks", Json(nullptr), "invalid type: null, expected u32"},
        {"warnings missing", "/warnings", std::nullopt, "missing field `warnings`"},
        {"samples missing", "/samples", std::nullopt, "ok"},
        {"samples null", "/samples", Json(nullptr), "invalid type: null, expected a sequence"},
    };
    test::expect_record_errors(kActiveText, active_cases, json::read_active_session);
}

}  // namespace
}  // namespace veltra::gaming
