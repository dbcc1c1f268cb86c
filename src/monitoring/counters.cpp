/*
 * Turns raw counter readings into the load, memory and clock values of a snapshot. The two map
 * builders sum instance readings under keys cut from the instance names, and gpu_status finds an
 * adapter's share in both by the text of luid_text, so the three formats must stay in step.
 */
#include "monitoring/counters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace veltra::monitoring {

// Lower case and zero-padded, to match the lowered instance names. The cast prints a negative high
// part as its bit pattern: -1 becomes 0xffffffff.
std::string luid_text(std::int32_t high, std::uint32_t low) {
    return fmt::format("0x{:08x}_0x{:08x}", static_cast<std::uint32_t>(high), low);
}

std::uint64_t saturating_u64(double value) {
    // Written as a negation so that NaN lands here too.
    if (!(value > 0))
        return 0;
    // The limit is 2^64, the first double out of range; converting it would be undefined.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

EngineMap build_engine_map(const std::vector<InstanceValue>& instances) {
    EngineMap out;
    for (const auto& [instance, value] : instances) {
        const std::string name = ascii_lowered(instance);
        const auto start = name.find("luid_");
        if (start == std::string::npos)
            continue;
        const auto end = name.find("_engtype_", start);
        // Cutting before the engine type also drops any process prefix:
        // "pid_12_luid_0x0_0x1_phys_0_eng_3_engtype_3d" adds to "luid_0x0_0x1_phys_0_eng_3", which
        // sums one engine over all processes.
        out[name.substr(start, end == std::string::npos ? std::string::npos : end - start)] += value;
    }
    return out;
}

AdapterMemoryMap build_adapter_memory_map(const std::vector<InstanceValue>& instances) {
    AdapterMemoryMap out;
    for (const auto& [instance, value] : instances) {
        const std::string name = ascii_lowered(instance);
        const auto start = name.find("luid_");
        if (start == std::string::npos)
            continue;
        // Skips "luid_" and keeps the next two parts, so "luid_0x0_0x1_phys_0" gives "0x0_0x1".
        const std::string_view rest = std::string_view(name).substr(start + 5);
        const auto first_end = rest.find('_');
        if (first_end == std::string_view::npos)
            continue;
        const auto second = rest.substr(first_end + 1);
        const auto key = fmt::format("{}_{}", rest.substr(0, first_end), second.substr(0, second.find('_')));
        out[key] += value;
    }
    return out;
}

std::optional<float> plausible_gpu_temperature(std::optional<float> celsius) {
    if (!celsius || !(*celsius >= 1 && *celsius <= 150))
        return std::nullopt;
    return celsius;
}

GpuStatus gpu_status(const GpuAdapter& adapter, const std::optional<EngineMap>& engines,
                     const AdapterMemoryMap& memory, std::optional<float> temperature_c) {
    const std::string luid = luid_text(adapter);
    GpuStatus out;
    out.name = adapter.name;
    if (engines) {
        double busiest = 0;
        // The busiest engine counts, not the sum: engines at 60 and 30 give 60. A present but
        // empty map gives 0, an absent one no value.
        for (const auto& [key, sum] : *engines)
            if (key.find(luid) != std::string::npos && sum > busiest)
                busiest = sum;
        out.usage_percent = static_cast<float>(std::min(busiest, 100.0));
    }
    out.temperature_c = plausible_gpu_temperature(temperature_c);
    if (auto it = memory.find(luid); it != memory.end())
        out.vram_used = saturating_u64(it->second);
    if (adapter.dedicated_video_memory != 0)
        out.vram_total = adapter.dedicated_video_memory;
    return out;
}

void apply_counters(Snapshot& s, const CounterReadings& c) {
    if (c.disk_idle_percent)
        s.disk_io.busy_percent = std::clamp(100.0 - *c.disk_idle_percent, 0.0, 100.0);
    // The performance reading is a percentage of the frequency: 150 at 3000 MHz gives 4500 MHz.
    if (c.processor_performance && c.processor_frequency && *c.processor_frequency > 0)
        s.cpu.current_mhz = *c.processor_performance * *c.processor_frequency / 100.0;
    if (!s.cpu.base_mhz && c.processor_frequency)
        s.cpu.base_mhz = saturating_u64(*c.processor_frequency);
    if (c.disk_read_bps && c.disk_write_bps) {
        s.disk_io.read_bps = *c.disk_read_bps;
        s.disk_io.write_bps = *c.disk_write_bps;
    }
    s.page_reads_per_sec = c.page_reads_per_sec;
}

}  // namespace veltra::monitoring
