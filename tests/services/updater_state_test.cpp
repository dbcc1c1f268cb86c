// The updater state's exact text and the errors of its reader.

#include <string>

#include <gtest/gtest.h>

#include "base/time.h"
#include "services/updater_state.h"

namespace veltra::services {
namespace {

// The exact text is pinned, including key order and the lack of spaces. Unset fields are written
// as null rather than left out, as the second, empty state shows.
TEST(UpdaterStateText, WritesEveryKeyInOrderWithNulls) {
    const UpdaterState full{
        .last_check = UtcTime(std::chrono::seconds(1714564800)),
        .last_error = "offline",
        .latest_seen = "1.4.0",
        .pending_install_version = "1.4.0",
        .pending_from_version = "1.3.2",
        .last_result = "installed",
    };
    EXPECT_EQ(json::dump_compact(updater_state_to_json(full)),
              R"({"lastCheck":"2024-05-01T12:00:00Z","lastError":"offline","latestSeen":"1.4.0",)"
              R"("pendingInstallVersion":"1.4.0","pendingFromVersion":"1.3.2","lastResult":"installed"})");
    EXPECT_EQ(json::dump_compact(updater_state_to_json(UpdaterState{})),
              R"({"lastCheck":null,"lastError":null,"latestSeen":null,"pendingInstallVersion":null,)"
              R"("pendingFromVersion":null,"lastResult":null})");
}

// Mixes set and unset fields, so a null must come back as an unset field and not as an empty
// string. The time survives as well: 1714564800 seconds is written as 2024-05-01T12:00:00Z and
// read back equal.
TEST(UpdaterStateText, ReadsWhatItWrites) {
    const UpdaterState full{
        .last_check = UtcTime(std::chrono::seconds(1714564800)),
        .last_error = "e",
        .latest_seen = "2.0.0",
        .pending_install_version = std::nullopt,
        .pending_from_version = "1.0.0",
        .last_result = std::nullopt,
    };
    auto read = read_updater_state(updater_state_to_json(full));
    ASSERT_TRUE(read) << app_error_debug(read.error());
    EXPECT_EQ(*read, full);
}

TEST(UpdaterStateText, ReaderRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: read as an empty state
    };
    // A missing key and a null both leave the field unset, and an unknown key is ignored. A value
    // of the wrong type fails the whole read instead of being dropped: `5` for lastCheck gives an
    // error, not an empty state.
    const Case cases[] = {
        {R"({})", ""},
        {R"({"lastCheck":null,"lastResult":null,"extra":1})", ""},
        {R"([])", "DataFormat(\"invalid type: sequence, expected struct UpdaterState\")"},
        {R"({"lastCheck":5})", "DataFormat(\"invalid type: integer `5`, expected an RFC 3339 date-time\")"},
        {R"({"lastError":true})", "DataFormat(\"invalid type: boolean `true`, expected a string\")"},
        {R"({"pendingFromVersion":[]})", "DataFormat(\"invalid type: sequence, expected a string\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The parse result is used unchecked, so each text in the table must be valid JSON. Only
        // the step from JSON to state is under test.
        auto read = read_updater_state(*json::parse_strict(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(read) << app_error_debug(read.error());
            EXPECT_EQ(*read, UpdaterState{});
        } else {
            // Must stop the test here, since error() is read next.
            ASSERT_FALSE(read);
            EXPECT_EQ(app_error_debug(read.error()), c.error);
        }
    }
}

}  // namespace
}  // namespace veltra::services
