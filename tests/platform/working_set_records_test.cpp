// The stored form of the working-set limit records: the exact text, and the error a damaged
// file is set aside with.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/linux_processes.h"
#include "support/log_capture.h"
#include "support/record_errors.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

using json::Json;
using sys::WorkingSetState;

// The numbers sit at the edges of their types: 4294967295 is the largest 32-bit pid,
// 18446744073709551615 the largest 64-bit start time, and a `max` of 4294967296 no longer fits 32
// bits. Rounding through a double would change the start time.
const std::string kRecordsText =
    R"([{"pid":10,"startTime":20,"min":1,"max":4294967296,"flags":6},)"
    R"({"pid":4294967295,"startTime":18446744073709551615,"min":0,"max":0,"flags":0}])";

// The larger pid is stored first, yet the text lists pid 10 first: the file's order does not
// follow the order of the calls.
TEST(WorkingSetRecordsText, StoredTextIsPinnedAndReadBack) {
    test::TempDir dir;
    {
        // Lives only in this block, so the second object below can know the records from the file
        // alone.
        FileWorkingSetRecords records(dir.path());
        ASSERT_TRUE(records.store({4294967295u, 18446744073709551615ull}, WorkingSetState{}));
        ASSERT_TRUE(records.store({10, 20}, WorkingSetState{1, 4294967296ull, 6}));
    }
    const auto text = test::read_text(dir / "working-set-limits.json");
    EXPECT_EQ(text, json::dump_pretty(*json::parse_strict(kRecordsText)));
    // The opposite direction to the line above: the file's own text, made compact, must match, key
    // order included.
    EXPECT_EQ(json::dump_compact(*json::parse_strict(text)), kRecordsText);
    FileWorkingSetRecords again(dir.path());
    EXPECT_EQ(again.find({10, 20}).value(), std::optional(WorkingSetState{1, 4294967296ull, 6}));
}

// The error the damaged file is logged with as it is set aside; "ok" when it is read.
Result<void> load_records(const Json& doc) {
    test::TempDir dir;
    test::write_text(dir / "working-set-limits.json", json::dump_compact(doc));
    test::ScopedLogCapture capture;
    FileWorkingSetRecords records(dir.path());
    // A damaged file does not make `find` fail: it is set aside and the lookup goes on. The reason
    // therefore has to be taken from the log below.
    TRY(records.find({10, 20}));
    const std::string prefix = "Corrupt data file " + (dir / "working-set-limits.json").string() + ": ";
    for (const auto& line : capture.sink->lines_of("veltra_lib::persistence"))
        if (line.starts_with(prefix))
            return fail(AppError::data_format(line.substr(prefix.size())));
    return {};
}

// Each case changes one place in the good text: "/0/pid" is the first record's pid, an empty path
// is the whole document, and `nullopt` takes the field out.
TEST(WorkingSetRecordsText, ReaderErrorsArePinned) {
    const test::RecordErrorCase cases[] = {
        {"pid missing", "/0/pid", std::nullopt, "missing field `pid`"},
        {"start time mistyped", "/0/startTime", Json("20"), "invalid type: string \"20\", expected u64"},
        {"pid out of range", "/1/pid", Json(4294967296ull),
         "invalid value: integer `4294967296`, expected u32"},
        {"bound missing", "/1/max", std::nullopt, "missing field `max`"},
        {"flags mistyped", "/0/flags", Json(nullptr), "invalid type: null, expected u32"},
        {"entry not an object", "/1", Json(1),
         "invalid type: integer `1`, expected struct a working-set limit"},
        {"other keys are skipped", "/0/note", Json("x"), "ok"},
        {"not a list", "", Json::object(), "invalid type: map, expected a sequence"},
    };
    test::expect_record_errors(kRecordsText, cases, load_records);
    // Read on its own, the state reports its type's name; as part of a list entry the message
    // speaks of a working-set limit.
    EXPECT_EQ(json::read_working_set_state(Json(1)).error().detail(),
              "invalid type: integer `1`, expected struct WorkingSetState");
    EXPECT_EQ(json::dump_compact(json::to_json(WorkingSetState{1, 2, 3})), R"({"min":1,"max":2,"flags":3})");
}

}  // namespace
}  // namespace veltra::platform
