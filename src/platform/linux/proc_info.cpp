/*
 * Turns the text of procfs files, already read into memory, into plain structs, without any I/O of
 * its own. for_each_line cuts the text into lines, LineFields or a split at the colon cuts a line
 * into parts, and parse_proc_number decides whether a part counts as a number. The overloads that
 * fill a caller's object replace what it held, so one object can serve tick after tick; the
 * returning overloads call them with a fresh one. CPU times are running totals, so a load needs
 * two parses and then cpu_load_between.
 */
#include "platform/linux/proc_info.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "monitoring/system_reader.h"
#include "platform/linux/proc_stat.h"

namespace veltra::platform {

namespace {

template <class F>
void for_each_line(std::string_view text, F&& visit) {
    // A last line without a break is visited too, and a break at the very end adds no empty line:
    // "a\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// The first white-space separated fields of a line, as many as any of these files needs, held
// without an allocation since every line of every tick is split.
class LineFields {
  public:
    // The highest field read below is f[12] of a diskstats line. Fields past the limit are dropped
    // silently, so a parser that needs a later one has to raise this.
    static constexpr std::size_t kKept = 16;
    explicit LineFields(std::string_view line) {
        std::size_t i = 0;
        while (i < line.size() && m_count < kKept) {
            const auto start = line.find_first_not_of(kAsciiSpace, i);
            if (start == std::string_view::npos)
                break;
            // find_first_of answers npos for a field that ends the line; min turns that into the
            // line's length.
            const auto end = std::min(line.find_first_of(kAsciiSpace, start), line.size());
            m_fields[m_count++] = line.substr(start, end - start);
            i = end;
        }
    }
    // At most kKept.
    std::size_t size() const { return m_count; }
    // Not checked against size(), so callers test that first. The views point into the parsed text
    // and are valid only as long as it is.
    std::string_view operator[](std::size_t i) const { return m_fields[i]; }

  private:
    std::array<std::string_view, kKept> m_fields;
    std::size_t m_count = 0;
};

// For counters whose bad value should not cost the whole line; the caller cannot tell such a value
// from a real 0.
std::uint64_t number_or_zero(std::string_view text) {
    return parse_proc_number<std::uint64_t>(text).value_or(0);
}

}  // namespace

std::vector<CpuInfoEntry> parse_cpuinfo(std::string_view text) {
    std::vector<CpuInfoEntry> out;
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const auto key = trim_ascii_space(line.substr(0, colon));
        const auto value = trim_ascii_space(line.substr(colon + 1));
        if (key == "processor") {
            // Each "processor" line opens an entry and the keys after it fill the newest one, so
            // keys ahead of the first such line have nowhere to go and are skipped.
            out.emplace_back();
            return;
        }
        if (out.empty())
            return;
        // parse_proc_number refuses trailing characters, so the clock is cut at its point first:
        // "2400.123" gives 2400. Without a point, find answers npos and the whole value is parsed.
        if (key == "model name")
            out.back().brand = std::string(value);
        else if (key == "vendor_id")
            out.back().vendor = std::string(value);
        else if (key == "cpu MHz")
            out.back().mhz = parse_proc_number<std::uint64_t>(value.substr(0, value.find('.')));
    });
    return out;
}

MemInfo parse_meminfo(std::string_view text) {
    // Each key is searched from the start of the text, so the order of the lines does not matter.
    // keyed_number stops at the blank after the digits and so leaves the unit out: "MemTotal: 16
    // kB" gives 16 * 1024 = 16384.
    auto kib = [&](std::string_view key) -> std::optional<std::uint64_t> {
        auto value = keyed_number(text, key);
        if (!value)
            return std::nullopt;
        return *value * 1024;
    };
    return MemInfo{
        .total = kib("MemTotal"),
        .available = kib("MemAvailable"),
        .swap_total = kib("SwapTotal"),
        .swap_free = kib("SwapFree"),
        .committed = kib("Committed_AS"),
        .commit_limit = kib("CommitLimit"),
    };
}

std::optional<std::uint64_t> commit_limit_of(const MemInfo& info, bool strict_overcommit) {
    if (strict_overcommit)
        return info.commit_limit;
    if (!info.total)
        return std::nullopt;
    // A missing swap total counts as no swap, while a missing memory total makes the sum
    // meaningless and gave none above.
    return *info.total + info.swap_total.value_or(0);
}

StatCpuLines parse_stat_cpu_lines(std::string_view text) {
    StatCpuLines out;
    parse_stat_cpu_lines(text, out);
    return out;
}

void parse_stat_cpu_lines(std::string_view text, StatCpuLines& out) {
    // Old figures go first, since the lines below append to the cores and a text without a "cpu"
    // line would leave the previous total standing.
    out.all.reset();
    out.cores.clear();
    for_each_line(text, [&](std::string_view line) {
        if (!line.starts_with("cpu"))
            return;
        const auto fields = LineFields(line);
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        if (fields.size() < 5)
            return;
        std::uint64_t ticks[8] = {};
        // fields[0] is the label, so tick i sits in fields[i + 1]. Columns the line lacks stay 0,
        // and stopping at eight keeps guest time from being counted twice.
        for (std::size_t i = 0; i < 8 && i + 1 < fields.size(); ++i)
            ticks[i] = number_or_zero(fields[i + 1]);
        // Waiting for I/O counts as idle: "cpu 10 0 5 80 5" gives idle 85, total 100 and busy 15.
        const std::uint64_t idle = ticks[3] + ticks[4];
        std::uint64_t total = 0;
        for (auto t : ticks)
            total += t;
        const CpuTimes times{.busy = total - idle, .total = total};
        if (fields[0] == "cpu")
            out.all = times;
        else
            out.cores.push_back(times);
    });
}

float cpu_load_between(const CpuTimes& before, const CpuTimes& now) {
    // Keeps the unsigned subtractions below from wrapping and the divisor from being 0.
    if (now.total <= before.total || now.busy < before.busy)
        return 0;
    // From busy 100 of 400 to busy 150 of 600 is 50 / 200, so 25 percent. The clamp matters when
    // the idle ticks go back: busy up by 10 and idle down by 5 would give 200 percent.
    const double share =
        static_cast<double>(now.busy - before.busy) / static_cast<double>(now.total - before.total);
    return static_cast<float>(std::clamp(share * 100.0, 0.0, 100.0));
}

std::vector<NetDevLine> parse_net_dev(std::string_view text) {
    std::vector<NetDevLine> out;
    parse_net_dev(text, out);
    return out;
}

void parse_net_dev(std::string_view text, std::vector<NetDevLine>& out) {
    std::size_t count = 0;
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const auto name = trim_ascii_space(line.substr(0, colon));
        // Split only after the colon, since the first counter may follow it without a blank. The
        // name is therefore not among the fields: fields[0] is bytes received and fields[8] bytes
        // sent.
        const auto fields = LineFields(line.substr(colon + 1));
        // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes ...
        if (name.empty() || fields.size() < 9)
            return;
        auto received = parse_proc_number<std::uint64_t>(fields[0]);
        auto sent = parse_proc_number<std::uint64_t>(fields[8]);
        if (!received || !sent)
            return;
        // Taken only once both numbers have parsed, so a rejected line uses up no slot.
        NetDevLine& entry = monitoring::refill_entry(out, count++);
        entry.name = name;
        entry.received = *received;
        entry.sent = *sent;
    });
    // Cuts off entries left from an earlier, longer list.
    out.resize(count);
}

std::vector<DiskStatLine> parse_diskstats(std::string_view text) {
    std::vector<DiskStatLine> out;
    parse_diskstats(text, out);
    return out;
}

void parse_diskstats(std::string_view text, std::vector<DiskStatLine>& out) {
    std::size_t count = 0;
    for_each_line(text, [&](std::string_view line) {
        const auto f = LineFields(line);
        // major minor name reads merged sectors ms writes merged sectors ms in-flight io_ticks ...
        if (f.size() < 13)
            return;
        auto major = parse_proc_number<unsigned>(f[0]);
        auto minor = parse_proc_number<unsigned>(f[1]);
        // Only the device numbers must parse; a bad counter further on reads as 0 and the disk
        // stays in the list.
        if (!major || !minor)
            return;
        DiskStatLine& entry = monitoring::refill_entry(out, count++);
        entry.major = *major;
        entry.minor = *minor;
        entry.name = f[2];
        entry.sectors_read = number_or_zero(f[5]);
        entry.sectors_written = number_or_zero(f[9]);
        entry.io_ticks = number_or_zero(f[12]);
    });
    out.resize(count);
}

std::optional<std::uint64_t> vmstat_value(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> found;
    for_each_line(text, [&](std::string_view line) {
        // The blank after the key keeps a key from matching a longer name that begins with it. A
        // matching line whose value is no number leaves `found` empty, so a later line may still
        // supply it.
        if (!found && line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            found = parse_proc_number<std::uint64_t>(trim_ascii_space(line.substr(key.size())));
    });
    return found;
}

}  // namespace veltra::platform
