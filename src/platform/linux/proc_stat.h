#pragma once

// Reading /proc for the process list and the process access alike: files read whole through a
// folder's descriptor, "Key: value" lines, the boot time and the line of /proc/{pid}/stat.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::platform {

// A whole text as one decimal number of type T; none for anything else, also for a number
// beyond T.
template <class T>
std::optional<T> parse_proc_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The fields in use, with their numbers in proc(5).
struct ProcStat {
    std::string comm;               // (2), without its parentheses
    char state = '?';               // (3)
    std::uint32_t ppid = 0;         // (4)
    std::uint32_t session = 0;      // (6)
    unsigned long flags = 0;        // (9)
    std::uint64_t minflt = 0;       // (10)
    std::uint64_t majflt = 0;       // (12)
    std::uint64_t utime = 0;        // (14), clock ticks
    std::uint64_t stime = 0;        // (15), clock ticks
    std::uint64_t start_ticks = 0;  // (22), clock ticks after boot
    // (23) in bytes and (24) in pages; none when the line ends before them. A negative resident
    // size reads as 0.
    std::optional<std::uint64_t> vsize;
    std::optional<std::uint64_t> rss_pages;
};

// The whole file `name` of the folder open as `dir`; none when it cannot be opened or read,
// with errno telling why.
std::optional<std::string> read_file_at(int dir, const char* name);
// The same into `out`, whose capacity is kept, so a buffer reused for many files stops
// allocating; false (errno telling why) leaves `out` unspecified.
bool read_file_at(int dir, const char* name, std::string& out);
// For the files procfs writes whole into the first read (a pid's stat and io): a read that
// comes back short of the buffer is the whole text, so the read that would only find the end
// is not made.
bool read_proc_file_at(int dir, const char* name, std::string& out);
// The same from a procfs file kept open: read from its start, it is made afresh. A pid's file
// fails with ESRCH once its process has ended, even when the pid has been reused since.
bool reread_proc_file(int file, std::string& out);

// The target of the link `name` of the folder open as `dir`; none when it cannot be read.
std::optional<std::string> read_link_at(int dir, const char* name);

// The first number after "{key}:" in a "Key:\tvalue" file such as status or io; none when
// the first line of that key holds no number.
std::optional<std::uint64_t> keyed_number(std::string_view text, std::string_view key);

// The boot time, Unix seconds, from the "btime" line of /proc/stat's text.
std::optional<std::uint64_t> boot_time_from_stat(std::string_view text);

// None when the text is not such a line: no command name in parentheses, a state of more than
// one letter, or fields up to the start time missing or not numbers.
std::optional<ProcStat> parse_proc_stat(std::string_view text);
// The same into `out`, reusing its command name's capacity; false leaves `out` unspecified.
bool parse_proc_stat(std::string_view text, ProcStat& out);

}  // namespace veltra::platform
