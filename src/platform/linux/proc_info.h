#pragma once

// Parsers of the system-wide procfs files the monitor and the hardware summary read:
// /proc/cpuinfo, /proc/meminfo, the cpu lines of /proc/stat, /proc/net/dev, /proc/diskstats
// and /proc/vmstat. Each takes the file's text and skips what does not parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::platform {

struct CpuInfoEntry {
    std::string brand;   // "model name"
    std::string vendor;  // "vendor_id"
    // "cpu MHz", whole MHz; none when absent.
    std::optional<std::uint64_t> mhz;
    bool operator==(const CpuInfoEntry&) const = default;
};

// One entry per "processor" block, in file order.
std::vector<CpuInfoEntry> parse_cpuinfo(std::string_view text);

// Bytes (meminfo counts kB); a missing key leaves its field none.
struct MemInfo {
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    std::optional<std::uint64_t> swap_total;
    std::optional<std::uint64_t> swap_free;
    std::optional<std::uint64_t> committed;
    std::optional<std::uint64_t> commit_limit;
    bool operator==(const MemInfo&) const = default;
};
MemInfo parse_meminfo(std::string_view text);

// The commit limit as Windows defines it, physical memory plus the page file: MemTotal +
// SwapTotal. Only under strict overcommit (vm.overcommit_memory 2) does the kernel enforce
// CommitLimit, and then that is the limit. None when the figure it needs is missing.
std::optional<std::uint64_t> commit_limit_of(const MemInfo& info, bool strict_overcommit);

// Clock ticks of one "cpu" line of /proc/stat.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    bool operator==(const CpuTimes&) const = default;
};
struct StatCpuLines {
    std::optional<CpuTimes> all;
    // "cpuN" lines in file order.
    std::vector<CpuTimes> cores;
};
StatCpuLines parse_stat_cpu_lines(std::string_view text);
// The same into `out`, whose list keeps its storage.
void parse_stat_cpu_lines(std::string_view text, StatCpuLines& out);

// Load in percent between two readings; 0 when no time passed or a counter went back.
float cpu_load_between(const CpuTimes& before, const CpuTimes& now);

struct NetDevLine {
    std::string name;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const NetDevLine&) const = default;
};
std::vector<NetDevLine> parse_net_dev(std::string_view text);
// The same into `out`, refilled in place so that its names keep their storage.
void parse_net_dev(std::string_view text, std::vector<NetDevLine>& out);

struct DiskStatLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::string name;
    std::uint64_t sectors_read = 0;
    std::uint64_t sectors_written = 0;
    // Milliseconds spent doing I/O.
    std::uint64_t io_ticks = 0;
    bool operator==(const DiskStatLine&) const = default;
};
std::vector<DiskStatLine> parse_diskstats(std::string_view text);
// The same into `out`, refilled in place so that its names keep their storage.
void parse_diskstats(std::string_view text, std::vector<DiskStatLine>& out);

// The number after "{key} " on its own line of /proc/vmstat.
std::optional<std::uint64_t> vmstat_value(std::string_view text, std::string_view key);

// `now - before`, or 0 when the counter went back (reset or wrapped).
inline std::uint64_t counter_delta(std::uint64_t before, std::uint64_t now) {
    return now >= before ? now - before : 0;
}

}  // namespace veltra::platform
