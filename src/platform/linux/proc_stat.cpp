#include "platform/linux/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace {

// Each line of a text, without its line break, until `visit` answers true.
template <class F>
void find_line(std::string_view text, F&& visit) {
    while (!text.empty()) {
        auto end = text.find('\n');
        if (visit(text.substr(0, end)))
            return;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

}  // namespace

std::optional<std::string> read_file_at(int dir, const char* name) {
    UniqueFd file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_link_at(int dir, const char* name) {
    std::string target(4096, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::optional<std::uint64_t> keyed_number(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> found;
    find_line(text, [&](std::string_view line) {
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':')
            return false;
        line.remove_prefix(key.size() + 1);
        if (auto first = line.find_first_not_of(" \t"); first != std::string_view::npos) {
            line.remove_prefix(first);
            found = parse_proc_number<std::uint64_t>(line.substr(0, line.find_first_of(" \t")));
        }
        return true;
    });
    return found;
}

std::optional<std::uint64_t> boot_time_from_stat(std::string_view text) {
    std::optional<std::uint64_t> boot;
    find_line(text, [&](std::string_view line) {
        if (line.starts_with("btime "))
            boot = parse_proc_number<std::uint64_t>(line.substr(6));
        return boot.has_value();
    });
    return boot;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // The command name may hold spaces and parentheses, so it runs to the last ")".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // fields[0] is field 3 (state).
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    auto field = [&](std::size_t number) { return fields[number - 3]; };
    auto ppid = parse_proc_number<std::uint32_t>(field(4));
    auto session = parse_proc_number<std::uint32_t>(field(6));
    auto flags = parse_proc_number<unsigned long>(field(9));
    auto minflt = parse_proc_number<std::uint64_t>(field(10));
    auto majflt = parse_proc_number<std::uint64_t>(field(12));
    auto utime = parse_proc_number<std::uint64_t>(field(14));
    auto stime = parse_proc_number<std::uint64_t>(field(15));
    auto start = parse_proc_number<std::uint64_t>(field(22));
    if (!ppid || !session || !flags || !minflt || !majflt || !utime || !stime || !start)
        return std::nullopt;

    ProcStat out;
    out.comm = std::string(text.substr(open + 1, close - open - 1));
    out.state = fields[0][0];
    out.ppid = *ppid;
    out.session = *session;
    out.flags = *flags;
    out.minflt = *minflt;
    out.majflt = *majflt;
    out.utime = *utime;
    out.stime = *stime;
    out.start_ticks = *start;
    if (fields.size() > 20)
        out.vsize = parse_proc_number<std::uint64_t>(field(23));
    if (fields.size() > 21) {
        if (auto rss = parse_proc_number<std::int64_t>(field(24)))
            out.rss_pages = *rss < 0 ? 0 : static_cast<std::uint64_t>(*rss);
    }
    return out;
}

}  // namespace veltra::platform
