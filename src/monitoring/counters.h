#pragma once

// What the monitor derives from the counter readings each tick: the disk busy time, the
// effective clock, the graphics load and memory per adapter.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/snapshot.h"
#include "monitoring/system_reader.h"

namespace veltra::monitoring {

// Engine key ("luid_{}_{}_phys_0_eng_0", lower case) -> summed load.
using EngineMap = std::map<std::string, double>;
// LUID text -> summed dedicated memory in use.
using AdapterMemoryMap = std::map<std::string, double>;

EngineMap build_engine_map(const std::vector<InstanceValue>& instances);
AdapterMemoryMap build_adapter_memory_map(const std::vector<InstanceValue>& instances);

// One adapter's status. `engines` absent: the engine counters gave nothing this tick.
GpuStatus gpu_status(const GpuAdapter& adapter, const std::optional<EngineMap>& engines,
                     const AdapterMemoryMap& memory, std::optional<float> temperature_c);

// A plausible adapter temperature: 1..150 °C, else none.
std::optional<float> plausible_gpu_temperature(std::optional<float> celsius);

// Fills the counter-derived fields of the snapshot: busy percent, current and fallback base
// clock, page reads, and the whole-system disk rates when both counters have a value.
void apply_counters(Snapshot& snapshot, const CounterReadings& counters);

// A double as an unsigned integer: fraction dropped, negative and NaN 0, saturating.
std::uint64_t saturating_u64(double value);

}  // namespace veltra::monitoring
