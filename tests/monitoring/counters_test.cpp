/*
 * Checks how raw performance counter readings become the GPU, CPU and disk values of a snapshot.
 * Engine and memory readings are first grouped into maps keyed by adapter, and gpu_status then
 * picks the entries of one adapter from them. apply_counters works on a snapshot that already
 * holds values, so its cases also show which of those survive. A reading that was not available
 * stays apart from a reading of zero throughout.
 */
#include "monitoring/counters.h"

#include <limits>

#include <gtest/gtest.h>

namespace veltra::monitoring {
namespace {

// The low part of the LUID appears in the instance names below as 0x0000d3a1; the two must match
// or gpu_status finds nothing for this adapter.
const GpuAdapter kAdapter{.name = "GPU", .luid_high = 0, .luid_low = 0xd3a1, .dedicated_video_memory = 0};

TEST(GpuCounters, EnginesOfOneAdapterAddUpAcrossProcessesAndTheBusiestWins) {
    // The first two rows are the same engine used by two processes, in different letter case, so
    // they add up to 30 + 25 = 55. The Copy engine is separate with 70, the fourth row belongs to
    // another adapter, and the last has no LUID and is dropped. That leaves three keys.
    const std::vector<InstanceValue> engines{
        {"pid_100_luid_0x00000000_0x0000D3A1_phys_0_eng_0_engtype_3D", 30},
        {"pid_200_luid_0x00000000_0x0000d3a1_phys_0_eng_0_engtype_3D", 25},
        {"pid_200_luid_0x00000000_0x0000d3a1_phys_0_eng_1_engtype_Copy", 70},
        {"pid_300_luid_0x00000000_0x00000042_phys_0_eng_0_engtype_3D", 99},
        {"no luid here", 100},
    };
    const auto map = build_engine_map(engines);
    EXPECT_EQ(map.at("luid_0x00000000_0x0000d3a1_phys_0_eng_0"), 55);
    EXPECT_EQ(map.size(), 3u);
    // Engines are not added together: the larger of 55 and 70 is the usage. The 99 of the other
    // adapter must not win.
    EXPECT_EQ(gpu_status(kAdapter, map, {}, std::nullopt).usage_percent, 70.0f);

    struct Case {
        const char* name;
        std::optional<EngineMap> engines;
        std::optional<float> usage;
    };
    // No map at all means the usage is unknown, while a map without a match means 0 percent.
    const Case cases[] = {
        {"engine counters gave nothing", std::nullopt, std::nullopt},
        {"read, but none of this adapter", EngineMap{{"luid_0x00000000_0x00000042_phys_0_eng_0", 9}}, 0.0f},
        {"read and empty", EngineMap{}, 0.0f},
        {"above 100 is limited", EngineMap{{"luid_0x00000000_0x0000d3a1_phys_0_eng_0", 250}}, 100.0f},
        {"NaN is ignored",
         EngineMap{{"luid_0x00000000_0x0000d3a1_phys_0_eng_0", std::numeric_limits<double>::quiet_NaN()}},
         0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu_status(kAdapter, c.engines, {}, std::nullopt).usage_percent, c.usage) << c.name;
}

TEST(GpuCounters, AdapterMemoryNeedsTwoPiecesAfterTheLuid) {
    // The first two rows differ in case and in their phys number but share a LUID, so 1024 + 1024
    // = 2048. A name that ends right after the LUID is ignored, as is one without a LUID. The key
    // here has no luid_ prefix, unlike the engine map.
    const auto map = build_adapter_memory_map({
        {"luid_0x00000000_0x0000d3a1_phys_0", 1024},
        {"LUID_0x00000000_0x0000D3A1_phys_1", 1024},
        {"luid_0x00000000", 5},
        {"nothing", 5},
    });
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("0x00000000_0x0000d3a1"), 2048);
    const auto status = gpu_status(kAdapter, std::nullopt, map, std::nullopt);
    EXPECT_EQ(status.vram_used, 2048u);
    EXPECT_EQ(status.vram_total, std::nullopt) << "0 video memory is unknown";
    EXPECT_EQ(gpu_status(kAdapter, std::nullopt, {}, std::nullopt).vram_used, std::nullopt);
}

TEST(GpuCounters, TemperatureOutsideOneTo150IsDropped) {
    for (auto [given, kept] : {std::pair<std::optional<float>, std::optional<float>>{0.0f, std::nullopt},
                               {200.0f, std::nullopt},
                               {45.5f, 45.5f},
                               {150.0f, 150.0f},
                               {std::nullopt, std::nullopt}})
        EXPECT_EQ(plausible_gpu_temperature(given), kept);
    // The signed high part is written as its 32-bit pattern, so -1 becomes ffffffff, and both
    // halves are padded to eight digits.
    EXPECT_EQ(luid_text(-1, 0x1a), "0xffffffff_0x0000001a");
}

TEST(Counters, DerivedValuesAndTheirFallbacks) {
    struct Case {
        const char* name;
        CounterReadings counters;
        std::optional<std::uint64_t> reader_base;
        std::optional<double> busy;
        std::optional<double> current;
        std::optional<std::uint64_t> base;
        double read_bps;
    };
    // Busy is 100 minus idle, held within 0 to 100: idle 120 would give -20 and idle -5 would give
    // 105. The current clock is frequency times performance over 100, so 3000.9 at 50 percent
    // gives 1500.45. The base clock of the reader wins; without one the frequency is used with its
    // fraction cut off, 3000.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7},
        {"idle 120 is 0 busy, -5 is 100", {.disk_idle_percent = 120}, 3000, 0.0, std::nullopt, 3000, 7},
        {"idle -5", {.disk_idle_percent = -5}, std::nullopt, 100.0, std::nullopt, std::nullopt, 7},
        {"frequency 0",
         {.processor_performance = 80, .processor_frequency = 0},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0,
         7},
        {"clock",
         {.processor_performance = 50, .processor_frequency = 3000.9},
         2000,
         std::nullopt,
         1500.45,
         2000,
         7},
        {"fallback base", {.processor_frequency = 3000.9}, std::nullopt, std::nullopt, std::nullopt, 3000, 7},
        {"one disk counter keeps the sums",
         {.disk_read_bps = 1},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         7},
        {"both disk counters",
         {.disk_read_bps = 1, .disk_write_bps = 2},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
    };
    for (const auto& c : cases) {
        Snapshot s;
        // These stand for values read before the counters. The 7 must survive unless both the read
        // and the write counter are present.
        s.cpu.base_mhz = c.reader_base;
        s.disk_io.read_bps = 7;
        apply_counters(s, c.counters);
        EXPECT_EQ(s.disk_io.busy_percent, c.busy) << c.name;
        EXPECT_EQ(s.cpu.current_mhz, c.current) << c.name;
        EXPECT_EQ(s.cpu.base_mhz, c.base) << c.name;
        EXPECT_EQ(s.disk_io.read_bps, c.read_bps) << c.name;
    }
}

}  // namespace
}  // namespace veltra::monitoring
