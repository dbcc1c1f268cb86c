#include "platform/linux/linux_process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using monitoring::ProcessInfo;

namespace {

// A believable run time is at most this much longer than the uptime.
constexpr std::uint64_t kRunTimeSlackSecs = 60;

std::string_view state_name(char state) {
    switch (state) {
        case 'R':
            return "Run";
        case 'S':
            return "Sleeping";
        case 'D':
            return "UninterruptibleDiskSleep";
        case 'Z':
            return "Zombie";
        case 'T':
            return "Stopped";
        case 't':
            return "Tracing";
        case 'X':
        case 'x':
            return "Dead";
        case 'I':
            return "Idle";
        case 'K':
            return "Wakekill";
        case 'W':
            return "Waking";
        case 'P':
            return "Parked";
        default:
            return "Unknown";
    }
}

std::optional<std::uint64_t> read_boot_time(const fs::path& root) {
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto text = dir.get() < 0 ? std::nullopt : read_file_at(dir.get(), "stat");
    return text ? boot_time_from_stat(*text) : std::nullopt;
}

// Whole seconds since boot.
std::optional<std::uint64_t> read_uptime(const fs::path& root) {
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto text = dir.get() < 0 ? std::nullopt : read_file_at(dir.get(), "uptime");
    if (!text)
        return std::nullopt;
    std::string_view all = *text;
    return parse_proc_number<std::uint64_t>(all.substr(0, all.find_first_of(". ")));
}

// Bytes per second from two readings of a counter; a counter that went down grew by 0.
double rate(std::optional<std::uint64_t> before, std::optional<std::uint64_t> now, double seconds) {
    if (!before || !now || !(seconds > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return *now >= *before ? static_cast<double>(*now - *before) / seconds : 0.0;
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name of what was started, never the kernel's 15-byte cut of it. For a script the
// kernel names the process after the script while `exe` is its interpreter; the script's
// full name is then the command-line argument whose file name the kernel's name begins.
std::string executable_name(int dir, std::string_view exe_path, std::string_view comm) {
    const std::string_view exe = file_name(exe_path);
    if (comm.empty() || exe.starts_with(comm))
        return std::string(exe);
    if (auto cmdline = read_file_at(dir, "cmdline")) {
        std::string_view rest = *cmdline;
        rest.remove_prefix(std::min(rest.find('\0'), rest.size()));  // the interpreter
        while (!rest.empty()) {
            rest.remove_prefix(1);
            const std::string_view argument = rest.substr(0, rest.find('\0'));
            rest.remove_prefix(argument.size());
            if (file_name(argument).starts_with(comm))
                return std::string(file_name(argument));
        }
    }
    return std::string(exe);
}

}  // namespace

LinuxProcessList::LinuxProcessList(LinuxProcessListOptions options)
    : m_proc_root(std::move(options.proc_root)),
      m_current_uid(options.current_uid.value_or(::getuid())),
      m_logical_processors(options.logical_processors.value_or(0)) {
    if (m_logical_processors == 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        m_logical_processors = online > 0 ? static_cast<unsigned>(online) : 1;
    }
}

std::vector<ProcessInfo> LinuxProcessList::read_processes() {
    static const auto hz = static_cast<std::uint64_t>(std::max(::sysconf(_SC_CLK_TCK), 1L));
    static const auto page_size = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));

    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = m_previous_at ? std::chrono::duration<double>(now - *m_previous_at).count() : 0.0;
    const auto boot = read_boot_time(m_proc_root);
    const auto uptime = read_uptime(m_proc_root);
    const auto now_unix = static_cast<std::uint64_t>(std::time(nullptr));

    std::vector<ProcessInfo> out;
    std::unordered_map<std::uint32_t, Counters> seen;
    DIR* listing = ::opendir(m_proc_root.c_str());
    if (!listing)
        return out;
    while (const dirent* item = ::readdir(listing)) {
        auto pid = parse_proc_number<std::uint32_t>(item->d_name);
        if (!pid)
            continue;
        // Every file is read through the folder's descriptor, so all of them describe the
        // process the folder was opened for, even when its pid is reused meanwhile.
        UniqueFd dir(::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0)
            continue;
        auto stat_text = read_file_at(dir.get(), "stat");
        auto stat = stat_text ? parse_proc_stat(*stat_text) : std::nullopt;
        if (!stat || !stat->vsize || !stat->rss_pages)
            continue;  // gone since the listing, or a line without the sizes

        ProcessInfo info;
        info.pid = *pid;
        if (stat->ppid != 0)
            info.parent_pid = stat->ppid;
        info.exe_path = read_link_at(dir.get(), "exe");
        info.name = info.exe_path ? executable_name(dir.get(), *info.exe_path, stat->comm) : stat->comm;
        info.memory_bytes = *stat->rss_pages * page_size;
        info.virtual_bytes = *stat->vsize;
        info.status = std::string(state_name(stat->state));
        if (boot) {
            info.start_time = *boot + stat->start_ticks / hz;
            const std::uint64_t run = now_unix > info.start_time ? now_unix - info.start_time : 0;
            if (uptime && run <= *uptime + kRunTimeSlackSecs)
                info.run_time_secs = run;
        }
        if (auto status = read_file_at(dir.get(), "status")) {
            auto uid = keyed_number(*status, "Uid");
            info.owned_by_current_user = uid && *uid == m_current_uid;
        }

        Counters counters{.start_ticks = stat->start_ticks, .cpu_ticks = stat->utime + stat->stime};
        if (auto io = read_file_at(dir.get(), "io")) {
            counters.read_bytes = keyed_number(*io, "read_bytes");
            counters.write_bytes = keyed_number(*io, "write_bytes");
        }
        // A pid reused since the previous call is another process: nothing to compare with.
        auto before = m_previous.find(*pid);
        if (before != m_previous.end() && before->second.start_ticks == counters.start_ticks && elapsed > 0) {
            const Counters& b = before->second;
            const std::uint64_t ticks =
                counters.cpu_ticks >= b.cpu_ticks ? counters.cpu_ticks - b.cpu_ticks : 0;
            const double busy = static_cast<double>(ticks) / static_cast<double>(hz);
            const double share = busy / elapsed * 100.0 / m_logical_processors;
            info.cpu_percent = static_cast<float>(std::clamp(share, 0.0, 100.0));
            info.disk_read_bps = rate(b.read_bytes, counters.read_bytes, elapsed);
            info.disk_write_bps = rate(b.write_bytes, counters.write_bytes, elapsed);
        }
        seen.emplace(*pid, counters);
        out.push_back(std::move(info));
    }
    ::closedir(listing);
    m_previous = std::move(seen);
    m_previous_at = now;
    return out;
}

}  // namespace veltra::platform
