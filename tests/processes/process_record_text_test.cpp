// The exact text of a memory limit and of a priority rule, and the rule reader's errors.

#include <string>

#include <gtest/gtest.h>

#include "processes/memory_limits.h"
#include "processes/priority_rules.h"
#include "support/record_errors.h"

namespace veltra::processes {
namespace {

TEST(ProcessRecordText, MemoryLimitIsPinned) {
    const MemoryLimit limit{.entry_id = "e-1",
                            .kind = MemoryLimitKind::Commit,
                            .pid = 77,
                            .exe_name = "game.exe",
                            .max_bytes = 1073741824,
                            .created_at = UtcTime(std::chrono::milliseconds(1714564800500))};
    // The compact dump is compared as one string, so key names, key order and the spelling of
    // enums and times are all fixed. The last 500 of 1714564800500 ms become ".500Z".
    EXPECT_EQ(json::dump_compact(json::to_json(limit)),
              R"({"entryId":"e-1","kind":"commit","pid":77,"exeName":"game.exe","maxBytes":1073741824,)"
              R"("createdAt":"2024-05-01T12:00:00.500Z"})");
}

// Used in both directions, as the expected output and as the input, so a change to only the writer
// or the reader shows up.
const std::string kRuleText = R"({"id":"r-1","exeName":"a.exe","priority":"belowNormal","enabled":false})";

TEST(ProcessRecordText, PriorityRuleIsPinnedAndReadsBack) {
    const PriorityRule rule{
        .id = "r-1", .exe_name = "a.exe", .priority = sys::PriorityClass::BelowNormal, .enabled = false};
    EXPECT_EQ(json::dump_compact(json::to_json(rule)), kRuleText);
    EXPECT_EQ(json::read_priority_rule(*json::parse_strict(kRuleText)), rule);
    // Each row breaks one thing in the valid text: where, the value to put there or nullopt to
    // drop the field, and the exact error. The last row swaps the whole record for a list, so its
    // error names the struct and not a field.
    const test::RecordErrorCase cases[] = {
        {"missing id", "/id", std::nullopt, "missing field `id`"},
        {"name a number", "/exeName", json::Json(1), "invalid type: integer `1`, expected a string"},
        {"unknown priority", "/priority", json::Json("turbo"),
         "unknown variant `turbo`, expected `idle`, `belowNormal`, `normal`, `aboveNormal`, `high` or "
         "`realtime`"},
        {"missing enabled", "/enabled", std::nullopt, "missing field `enabled`"},
        {"rule a list", "", json::Json::array(), "invalid type: sequence, expected struct PriorityRule"},
    };
    test::expect_record_errors(kRuleText, cases, json::read_priority_rule);
}

}  // namespace
}  // namespace veltra::processes
