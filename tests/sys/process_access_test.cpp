// The exact text of a process's identity and memory counters.

#include <gtest/gtest.h>

#include "sys/process_access.h"

namespace veltra::sys {
namespace {

TEST(ProcessAccessText, IdentityWritesItsKeysInOrderWithNulls) {
    // session_id is 0 here and left out of the second record, which must give 0 and null in turn:
    // the writer has to ask whether a value is present, not whether it is nonzero.
    const ProcessIdentity full{.pid = 4242,
                               .exe_path = "C:\\Games\\game.exe",
                               .exe_name = "game.exe",
                               .start_time = 133000000000000000ULL,
                               .session_id = 0,
                               .owned_by_current_user = true,
                               .is_critical = false};
    EXPECT_EQ(
        json::dump_compact(json::to_json(full)),
        R"({"pid":4242,"exePath":"C:\\Games\\game.exe","exeName":"game.exe",)"
        R"("startTime":133000000000000000,"sessionId":0,"ownedByCurrentUser":true,"isCritical":false})");
    // Fields left out take their defaults. The path and the session become null, while start_time
    // stays a plain 0 and the ownership flag false.
    const ProcessIdentity bare{.pid = 4, .exe_name = "System", .is_critical = true};
    EXPECT_EQ(json::dump_compact(json::to_json(bare)),
              R"({"pid":4,"exePath":null,"exeName":"System","startTime":0,"sessionId":null,)"
              R"("ownedByCurrentUser":false,"isCritical":true})");
}

TEST(ProcessAccessText, MemoryWritesItsKeysInOrder) {
    // The large numbers are 2^64 - 1 and 2^32 - 1. Read as signed they would print as -1, and a
    // double would round the first up to 18446744073709551616. The small ones differ, so swapped
    // fields show.
    const ProcessMemory memory{.working_set = 18446744073709551615ULL,
                               .peak_working_set = 2,
                               .private_bytes = 3,
                               .page_fault_count = 4294967295U,
                               .ws_min = 5,
                               .ws_max = 6,
                               .ws_hard_max_enabled = true};
    EXPECT_EQ(json::dump_compact(json::to_json(memory)),
              R"({"workingSet":18446744073709551615,"peakWorkingSet":2,"privateBytes":3,)"
              R"("pageFaultCount":4294967295,"wsMin":5,"wsMax":6,"wsHardMaxEnabled":true})");
}

}  // namespace
}  // namespace veltra::sys
