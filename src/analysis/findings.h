#pragma once

// A finished run's verdict in words: which resource held the PC back, the numbers behind it,
// and what to do about it, most severe first.

#include <vector>

#include "analysis/run_records.h"

namespace veltra::analysis {

inline constexpr std::uint64_t kMinSamplesForFindings = 3;

// Pure. Findings of equal severity keep the order of the rules.
std::vector<Finding> build_findings(const AggregateMetrics& metrics, const RunContext& context,
                                    const std::vector<Consumer>& top_cpu,
                                    const std::vector<Consumer>& top_memory,
                                    const std::vector<Consumer>& top_disk);

}  // namespace veltra::analysis
