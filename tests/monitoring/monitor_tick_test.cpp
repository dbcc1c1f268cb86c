#include "monitoring/monitor_tick.h"

#include <gtest/gtest.h>

namespace veltra::monitoring {
namespace {

ProcessList built(const std::vector<ProcessReading>& readings, ProcessList list) {
    build_process_list(readings, 2, 2.0, 1000, std::string("1000"), list);
    return list;
}

std::string text(const ProcessList& list) {
    return process_list_to_json(list).dump();
}

// A list refilled in place holds the processes of an earlier tick: every entry must come out
// as a list built from nothing would, and the entries beyond the readings are dropped.
TEST(BuildProcessList, RefillingAUsedListEqualsBuildingANewOne) {
    const ProcessInfo stale{.pid = 9,
                            .parent_pid = 8,
                            .name = "a stale name longer than any of the readings",
                            .exe_path = "/stale/program",
                            .cpu_percent = 50,
                            .memory_bytes = 7,
                            .virtual_bytes = 7,
                            .disk_read_bps = 7,
                            .disk_write_bps = 7,
                            .start_time = 7,
                            .run_time_secs = 7,
                            .status = "Stale",
                            .owned_by_current_user = true};
    const ProcessList used(5, stale);

    const std::vector<std::vector<ProcessReading>> ticks = {
        {
            {.pid = 1,
             .parent_pid = 0,
             .name = "init",
             .exe_path = "/sbin/init",
             .cpu_load_percent = 30,
             .memory_bytes = 10,
             .virtual_bytes = 20,
             .read_bytes = 40,
             .written_bytes = 60,
             .start_time = 100,
             .run_time_secs = 900,
             .status = "Sleep",
             .user = "1000"},
            // A run time beyond the uptime, a name that is not UTF-8, another user.
            {.pid = 2,
             .name = "bad\xff",
             .exe_path = "/bin/bad\xfe",
             .start_time = 100,
             .run_time_secs = 5000,
             .status = "Run",
             .user = "0"},
            // No start time: its run time is not believed.
            {.pid = 3, .name = "k", .run_time_secs = 10, .status = "Idle"},
        },
        // Pid 1 runs another program with a shorter name; 2 has ended and 3 takes its entry.
        {
            {.pid = 1,
             .parent_pid = 0,
             .name = "sh",
             .exe_path = "/bin/sh",
             .start_time = 100,
             .run_time_secs = 902,
             .status = "Run",
             .user = "1000"},
            {.pid = 3, .name = "k", .run_time_secs = 10, .status = "Idle"},
        },
        {
            {.pid = 4, .name = "z", .status = "Zombie"},
        },
    };
    for (const auto& readings : ticks) {
        SCOPED_TRACE(readings.size());
        const ProcessList fresh = built(readings, {});
        ASSERT_EQ(fresh.size(), readings.size());
        EXPECT_EQ(text(built(readings, used)), text(fresh));
    }
    // One list refilled tick after tick, as the monitor does.
    ProcessList kept = used;
    for (const auto& readings : ticks) {
        kept = built(readings, std::move(kept));
        EXPECT_EQ(text(kept), text(built(readings, {})));
    }
}

}  // namespace
}  // namespace veltra::monitoring
