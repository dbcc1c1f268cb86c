/*
 * Pins the exact JSON text of snapshots, history samples and process entries, and the way a
 * history sample is derived from a snapshot. One filled snapshot is written out whole, then
 * extended and passed through snapshot_to_sample to check the derived record. As whole strings are
 * compared, key order, spacing and number format are all part of what is tested. Smaller tests
 * cover non-finite numbers and values that are absent.
 */
#include "monitoring/snapshot.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "monitoring/process_list.h"

namespace veltra::monitoring {
namespace {

using json::Json;

// Used only as an input. NaN is unequal even to itself, so the tests look for the null or the
// number that comes out instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fills every record but leaves some optional values empty, so one text shows both numbers and
// nulls. Two tests build on it, and a changed value here usually means changing the expected text
// in both.
Snapshot full_snapshot() {
    Snapshot s;
    s.timestamp = 1700000000123;
    s.cpu = {.brand = "Test CPU",
             .usage_percent = 12.3f,
             .per_core = {10.5f, 14.1f},
             .current_mhz = 2400.5,
             .base_mhz = 3000,
             .temperature_c = 45.5f};
    // The commit figures matter for the history sample too: 300 of 1200 gives its commit value of
    // 25.0.
    s.memory = {.total = 1000,
                .used = 250,
                .available = 750,
                .usage_percent = 25,
                .commit_used = 300,
                .commit_limit = 1200,
                .swap_total = 64,
                .swap_used = 8};
    s.gpus = {{.name = "GPU A",
               .usage_percent = 0.1f,
               .temperature_c = std::nullopt,
               .vram_used = 5,
               .vram_total = std::nullopt}};
    // The mount holds a single backslash, which JSON writes as two.
    s.disks = {{.name = "root",
                .mount = "C:\\",
                .kind = "SSD",
                .file_system = "ext4",
                .total = 100,
                .available = 40,
                .read_bps = 1.5,
                .write_bps = 0}};
    s.disk_io = {.read_bps = 1.5, .write_bps = 0, .busy_percent = std::nullopt};
    s.network = {.rx_bps = 10, .tx_bps = 20, .interfaces = {{.name = "eth0", .rx_bps = 10, .tx_bps = 20}}};
    s.page_reads_per_sec = std::nullopt;
    s.thermal_zones = {{.label = "Package id 0", .temperature_c = 45.5f}};
    s.uptime_secs = 3600;
    s.process_count = 2;
    s.top_cpu = {{.pid = 7, .name = "a", .cpu_percent = 3.3f, .memory_bytes = 9}};
    s.top_memory = {{.pid = 8, .name = "b", .cpu_percent = 0, .memory_bytes = 99}};
    return s;
}

// The page reads these by key and order; 32-bit values are written in their short form.
TEST(SnapshotJson, WritesEveryRecordCompactInKeyOrder) {
    // The raw string pieces join into one line without spaces. Floating-point fields keep a
    // decimal part even when whole, as in 25.0 and 0.0, while integer fields such as total do not.
    // A float like 12.3f must appear as 12.3, not with the extra digits it would show after
    // widening to double.
    const std::string expected =
        R"({"timestamp":1700000000123,)"
        R"("cpu":{"brand":"Test CPU","usagePercent":12.3,"perCore":[10.5,14.1],"currentMhz":2400.5,)"
        R"("baseMhz":3000,"temperatureC":45.5},)"
        R"("memory":{"total":1000,"used":250,"available":750,"usagePercent":25.0,"commitUsed":300,)"
        R"("commitLimit":1200,"swapTotal":64,"swapUsed":8},)"
        R"("gpus":[{"name":"GPU A","usagePercent":0.1,"temperatureC":null,"vramUsed":5,"vramTotal":null}],)"
        R"("disks":[{"name":"root","mount":"C:\\","kind":"SSD","fileSystem":"ext4","total":100,)"
        R"("available":40,"readBps":1.5,"writeBps":0.0}],)"
        R"("diskIo":{"readBps":1.5,"writeBps":0.0,"busyPercent":null},)"
        R"("network":{"rxBps":10.0,"txBps":20.0,"interfaces":[{"name":"eth0","rxBps":10.0,"txBps":20.0}]},)"
        R"("pageReadsPerSec":null,"thermalZones":[{"label":"Package id 0","temperatureC":45.5}],)"
        R"("uptimeSecs":3600,"processCount":2,)"
        R"("topCpu":[{"pid":7,"name":"a","cpuPercent":3.3,"memoryBytes":9}],)"
        R"("topMemory":[{"pid":8,"name":"b","cpuPercent":0.0,"memoryBytes":99}]})";
    EXPECT_EQ(snapshot_text(full_snapshot()), expected);
}

TEST(SnapshotJson, NonFiniteValuesOfRequiredFieldsAreNull) {
    Snapshot s;
    s.cpu.usage_percent = kNaN;
    // A non-finite element becomes null in its place, so the array keeps its length and the later
    // cores would keep their positions.
    s.cpu.per_core = {std::numeric_limits<float>::infinity()};
    s.network.rx_bps = std::numeric_limits<double>::quiet_NaN();
    s.cpu.current_mhz = std::numeric_limits<double>::infinity();
    // JSON has no way to write NaN or infinity, so a reader of these keys must be ready for null
    // even where a number is normally present.
    const Json j = snapshot_to_json(s);
    EXPECT_EQ(j["cpu"]["usagePercent"], Json(nullptr));
    EXPECT_EQ(j["cpu"]["perCore"], Json::array({nullptr}));
    EXPECT_EQ(j["cpu"]["currentMhz"], Json(nullptr));
    EXPECT_EQ(j["network"]["rxBps"], Json(nullptr));
    EXPECT_EQ(j["cpu"]["brand"], "");
}

TEST(HistorySampleJson, IsDerivedFromTheSnapshotInKeyOrder) {
    Snapshot s = full_snapshot();
    // With two adapters the larger usage is taken, 55.5 over 0.1. The temperature is 61 because
    // the first adapter has none.
    s.gpus.push_back({.name = "GPU B", .usage_percent = 55.5f, .temperature_c = 61});
    // These two are empty in the shared snapshot. Filling them makes every key of the sample carry
    // a number.
    s.disk_io.busy_percent = 12.5;
    s.page_reads_per_sec = 4.25;
    EXPECT_EQ(json::dump_compact(history_sample_to_json(snapshot_to_sample(s))),
              R"({"t":1700000000123,"cpu":12.3,"cpuMaxCore":14.1,"mem":25.0,"commit":25.0,"gpu":55.5,)"
              R"("diskBusy":12.5,"diskRead":1.5,"diskWrite":0.0,"netRx":10.0,"netTx":20.0,)"
              R"("pageReads":4.25,"cpuTemp":45.5,"gpuTemp":61.0})");
}

TEST(HistorySample, OptionalValuesFollowWhatTheSnapshotHas) {
    // The vectors and the commit pair are put into the snapshot; the last four fields are what the
    // sample must then hold.
    struct Case {
        const char* name;
        std::vector<GpuStatus> gpus;
        std::optional<std::uint64_t> commit_used;
        std::optional<std::uint64_t> commit_limit;
        std::vector<float> per_core;
        std::optional<float> gpu;
        std::optional<float> gpu_temp;
        std::optional<float> commit;
        float cpu_max_core;
    };
    // Absent and zero are kept apart: usage read as 0 gives 0, usage not read gives no value. A
    // commit limit of 0 gives no percentage instead of a division by zero, and 50 of 200 gives 25.
    // A NaN core is passed over, so {NaN, 7} gives 7, and with no usable core the maximum is 0. An
    // adapter without readings does not hide the others, so 3, none and 9 give 9.
    const Case cases[] = {
        {"no adapters, no commit, no processors",
         {},
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0},
        {"engines read but none matched",
         {{.name = "g", .usage_percent = 0.0f}},
         50,
         0,
         {kNaN, 7},
         0.0f,
         std::nullopt,
         std::nullopt,
         7},
        {"engines not read",
         {{.name = "g", .temperature_c = 40}},
         std::nullopt,
         100,
         {kNaN},
         std::nullopt,
         40.0f,
         std::nullopt,
         0},
        {"largest present wins",
         {{.usage_percent = 3}, {}, {.usage_percent = 9, .temperature_c = 70}},
         50,
         200,
         {5, 2},
         9.0f,
         70.0f,
         25.0f,
         5},
    };
    for (const auto& c : cases) {
        Snapshot s;
        s.gpus = c.gpus;
        s.memory.commit_used = c.commit_used;
        s.memory.commit_limit = c.commit_limit;
        s.cpu.per_core = c.per_core;
        const HistorySample sample = snapshot_to_sample(s);
        // Comparing optionals also compares presence: an empty expected value matches only an
        // empty result, not 0.
        EXPECT_EQ(sample.gpu, c.gpu) << c.name;
        EXPECT_EQ(sample.gpu_temp, c.gpu_temp) << c.name;
        EXPECT_EQ(sample.commit, c.commit) << c.name;
        EXPECT_EQ(sample.cpu_max_core, c.cpu_max_core) << c.name;
    }
}

TEST(ProcessInfoJson, WritesTheKeysInOrderWithUnknownsNull) {
    // The parent, the path and the run time are left unset and must be written as null, with their
    // keys still present.
    ProcessInfo p;
    p.pid = 42;
    p.name = "x";
    p.cpu_percent = 1.5f;
    p.memory_bytes = 10;
    p.virtual_bytes = 20;
    // A rate known to be zero is written as 0.0, which keeps it apart from an unknown value.
    p.disk_read_bps = 0;
    p.disk_write_bps = 2;
    p.start_time = 99;
    p.status = "Sleep";
    // The braces make a list of one process, hence the square brackets around the expected object.
    EXPECT_EQ(json::dump_compact(process_list_to_json({p})),
              R"([{"pid":42,"parentPid":null,"name":"x","exePath":null,"cpuPercent":1.5,"memoryBytes":10,)"
              R"("virtualBytes":20,"diskReadBps":0.0,"diskWriteBps":2.0,"startTime":99,"runTimeSecs":null,)"
              R"("status":"Sleep","ownedByCurrentUser":false}])");
}

TEST(ProcessInfoJson, WritesEveryKnownValue) {
    ProcessInfo p;
    p.pid = 7;
    p.parent_pid = 1;
    p.name = "game.exe";
    // The path holds single backslashes; the raw string below shows them doubled, as JSON escapes
    // them.
    p.exe_path = "C:\\Games\\game.exe";
    p.cpu_percent = 12.3f;
    p.memory_bytes = 1;
    p.virtual_bytes = 2;
    p.disk_read_bps = 3.5;
    p.disk_write_bps = 4;
    p.start_time = 100;
    p.run_time_secs = 5;
    p.status = "Run";
    p.owned_by_current_user = true;
    // Writes one process without a list around it, with the same keys in the same order as in the
    // list form above.
    EXPECT_EQ(json::dump_compact(process_info_to_json(p)),
              R"({"pid":7,"parentPid":1,"name":"game.exe","exePath":"C:\\Games\\game.exe","cpuPercent":12.3,)"
              R"("memoryBytes":1,"virtualBytes":2,"diskReadBps":3.5,"diskWriteBps":4.0,"startTime":100,)"
              R"("runTimeSecs":5,"status":"Run","ownedByCurrentUser":true})");
}

}  // namespace
}  // namespace veltra::monitoring
