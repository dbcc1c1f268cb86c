/*
 * Reads files and links through a folder's descriptor and picks figures out of procfs text. The
 * file readers share read_to_end and differ in using read() or pread() and in whether a short read
 * counts as the end. find_line walks a text until a wanted line turns up, and parse_proc_stat
 * splits a stat line around its command name. Numbers go through parse_proc_number, so a field
 * with stray characters gives none instead of a partial value.
 */
#include "platform/linux/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

// Reads into `out` until the end, or until a read comes back short when `short_read_ends`;
// `read_at(buffer, size, offset)` is read() or pread().
template <class ReadAt>
bool read_to_end(std::string& out, bool short_read_ends, ReadAt&& read_at) {
    out.clear();
    // Most procfs files fit the first read; the buffer grows for those that do not.
    if (out.capacity() < 1024)
        out.reserve(1024);
    for (;;) {
        const std::size_t used = out.size();
        // Keeps room for every read: a read of size 0 would return 0 and be taken for the end of
        // the file.
        if (out.capacity() - used < 512)
            out.reserve(out.capacity() * 2);
        // The string is stretched over its whole capacity for the read to write into, then cut
        // back to the bytes received. With 1024 bytes of capacity all filled, the next round
        // doubles it and reads on at offset 1024.
        out.resize(out.capacity());
        const std::size_t wanted = out.size() - used;
        ssize_t n = read_at(out.data() + used, wanted, used);
        if (n < 0) {
            // The stretched part holds no data, so it goes before a retry, which then starts from
            // the same `used`.
            out.resize(used);
            if (errno == EINTR)
                continue;
            return false;
        }
        out.resize(used + static_cast<std::size_t>(n));
        // A read that exactly fills the buffer does not show the end even with `short_read_ends`,
        // so another one follows.
        if (n == 0 || (short_read_ends && static_cast<std::size_t>(n) < wanted))
            return true;
    }
}

bool read_into(int dir, const char* name, std::string& out, bool short_read_ends) {
    UniqueFd file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    return read_to_end(out, short_read_ends, [&](char* buffer, std::size_t size, std::size_t) {
        return ::read(file.get(), buffer, size);
    });
}

}  // namespace

bool read_file_at(int dir, const char* name, std::string& out) {
    // Here a short read proves nothing, so reading goes on until one returns 0 bytes.
    return read_into(dir, name, out, false);
}

bool read_proc_file_at(int dir, const char* name, std::string& out) {
    return read_into(dir, name, out, true);
}

bool reread_proc_file(int file, std::string& out) {
    // The offset counts the bytes gathered in this call, so every call starts at 0, and pread
    // leaves the descriptor's own position alone.
    return read_to_end(out, true, [&](char* buffer, std::size_t size, std::size_t offset) {
        return ::pread(file, buffer, size, static_cast<off_t>(offset));
    });
}

std::optional<std::string> read_file_at(int dir, const char* name) {
    std::string out;
    if (!read_file_at(dir, name, out))
        return std::nullopt;
    return out;
}

std::optional<std::string> read_link_at(int dir, const char* name) {
    std::string target(4096, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        // readlinkat cuts a long target without an error and adds no terminator. A result that
        // fills the buffer may therefore be incomplete: 4096 bytes are read again with room for
        // 8192.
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
        // The size test comes first, as it makes line[key.size()] valid; the colon test keeps
        // "Swap" from matching "SwapTotal:".
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':')
            return false;
        line.remove_prefix(key.size() + 1);
        if (auto first = line.find_first_not_of(" \t"); first != std::string_view::npos) {
            line.remove_prefix(first);
            // The value ends at the next blank, which drops a unit: "VmRSS:\t 1234 kB" gives 1234.
            found = parse_proc_number<std::uint64_t>(line.substr(0, line.find_first_of(" \t")));
        }
        // Ends the search even when no number was found, so a later line with the same key is not
        // consulted.
        return true;
    });
    return found;
}

std::optional<std::uint64_t> boot_time_from_stat(std::string_view text) {
    std::optional<std::uint64_t> boot;
    find_line(text, [&](std::string_view line) {
        if (line.starts_with("btime "))
            boot = parse_proc_number<std::uint64_t>(line.substr(6));
        // Unlike keyed_number, a "btime" line that does not parse lets the search go on.
        return boot.has_value();
    });
    return boot;
}

bool parse_proc_stat(std::string_view text, ProcStat& out) {
    // The command name may hold spaces and parentheses, so it runs to the last ")".
    auto open = text.find('(');
    // In "7 (a) b) S 1" the name is "a) b", and the fields start at "S".
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    // fields[0] is field 3 (state); nothing after field 24 is used.
    constexpr std::size_t kFieldsUsed = 22;
    std::array<std::string_view, kFieldsUsed> fields;
    std::size_t count = 0;
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty() && count < kFieldsUsed) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields[count++] = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The start time is field 22, so fields[19], and 20 fields are the least that will do. Size
    // and resident pages come after it and may be missing.
    if (count < 20 || fields[0].size() != 1)
        return false;
    // Maps a proc(5) number to its place in the array, which begins at field 3: field(22) is
    // fields[19].
    auto field = [&](std::size_t number) { return fields[number - 3]; };
    auto ppid = parse_proc_number<std::uint32_t>(field(4));
    auto session = parse_proc_number<std::uint32_t>(field(6));
    auto flags = parse_proc_number<unsigned long>(field(9));
    auto minflt = parse_proc_number<std::uint64_t>(field(10));
    auto majflt = parse_proc_number<std::uint64_t>(field(12));
    auto utime = parse_proc_number<std::uint64_t>(field(14));
    auto stime = parse_proc_number<std::uint64_t>(field(15));
    auto start = parse_proc_number<std::uint64_t>(field(22));
    // Checked before `out` is first written, and each dereference below relies on it.
    if (!ppid || !session || !flags || !minflt || !majflt || !utime || !stime || !start)
        return false;

    out.comm.assign(text.substr(open + 1, close - open - 1));
    out.state = fields[0][0];
    out.ppid = *ppid;
    out.session = *session;
    out.flags = *flags;
    out.minflt = *minflt;
    out.majflt = *majflt;
    out.utime = *utime;
    out.stime = *stime;
    out.start_ticks = *start;
    // `out` may still hold another process's figures, which a shorter line would otherwise leave
    // in place.
    out.vsize.reset();
    out.rss_pages.reset();
    if (count > 20)
        out.vsize = parse_proc_number<std::uint64_t>(field(23));
    if (count > 21) {
        // Parsed as signed, because an unsigned parse would refuse the minus sign and give none
        // instead of 0.
        if (auto rss = parse_proc_number<std::int64_t>(field(24)))
            out.rss_pages = *rss < 0 ? 0 : static_cast<std::uint64_t>(*rss);
    }
    return true;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    ProcStat out;
    if (!parse_proc_stat(text, out))
        return std::nullopt;
    return out;
}

}  // namespace veltra::platform
