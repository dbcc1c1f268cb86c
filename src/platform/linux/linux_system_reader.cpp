/*
 * Turns the text files of procfs and sysfs into readings of processors, memory, processes,
 * volumes, interfaces, sensors and graphics adapters. Many kernel figures are running totals, so
 * the reader keeps the last ones and reports the growth; a first call has nothing to compare with.
 * Remembered processes, volumes and interfaces carry the number of the pass that last saw them and
 * are dropped when a pass misses them. Reads share member buffers, so a text must be parsed before
 * the next file is read. `collect_counters` relies on clocks loaded by `read_cpu` and on adapters
 * found by `list_gpu_adapters`.
 */
#include "platform/linux/linux_system_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using namespace monitoring;

namespace {

// A believable run time is at most this much longer than the uptime.
constexpr std::uint64_t kRunTimeSlackSecs = 60;
// diskstats counts in units of 512 bytes whatever the sector size of the device.
constexpr std::uint64_t kSectorBytes = 512;
// ARPHRD_LOOPBACK in {sys}/class/net/{name}/type.
constexpr std::string_view kLoopbackType = "772";

// "Run", "Sleep", ...; empty for a state without a name.
std::string_view state_name(char state) {
    switch (state) {
        case 'R':
            return "Run";
        case 'S':
            return "Sleep";
        case 'D':
            return "UninterruptibleDiskSleep";
        case 'Z':
            return "Zombie";
        case 'T':
            return "Stop";
        // Case matters: 'T' is stopped by a signal, 't' is stopped by a tracer.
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
            return {};
    }
}

// The state's name, or "Unknown(n)", written into `out` so that its storage is kept.
void write_state_name(char state, std::string& out) {
    if (const std::string_view name = state_name(state); !name.empty()) {
        out.assign(name);
        return;
    }
    // Going through unsigned char keeps a byte above 127 from being printed as a negative number.
    out.clear();
    fmt::format_to(std::back_inserter(out), "Unknown({})",
                   static_cast<int>(static_cast<unsigned char>(state)));
}

std::optional<std::string> read_whole(const fs::path& path) {
    return read_file_at(AT_FDCWD, path.c_str());
}

std::optional<std::string> read_trimmed(const fs::path& path) {
    auto text = read_whole(path);
    if (!text)
        return std::nullopt;
    return std::string(trim_ascii_space(*text));
}

// A missing file and a text that is not a number look the same to the caller: no value.
template <class T>
std::optional<T> read_number(const fs::path& path) {
    auto text = read_trimmed(path);
    return text ? parse_proc_number<T>(*text) : std::nullopt;
}

// Entries of a folder whose names are `prefix` and a number, sorted by that number, so
// that card10 comes after card9.
std::vector<std::pair<unsigned, fs::path>> numbered_entries(const fs::path& folder, std::string_view prefix) {
    // A folder that is missing or fails midway ends the loop through `ec` without an exception,
    // and the caller gets the entries found so far.
    std::vector<std::pair<unsigned, fs::path>> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        if (auto n = parse_proc_number<unsigned>(std::string_view(name).substr(prefix.size())))
            out.emplace_back(*n, it->path());
    }
    std::ranges::sort(out);
    return out;
}

std::string vendor_name(std::string_view pci_vendor) {
    if (pci_vendor == "0x10de")
        return "NVIDIA";
    if (pci_vendor == "0x1002")
        return "AMD";
    if (pci_vendor == "0x8086")
        return "Intel";
    // An id without a name here is passed on as it is, so the adapter can still be told apart.
    return std::string(pci_vendor);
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
    // The kernel's name is a prefix of the file name when it was cut: "gnome-terminal-" still
    // matches "gnome-terminal-server", and the full name is returned.
    if (comm.empty() || exe.starts_with(comm))
        return std::string(exe);
    if (auto cmdline = read_file_at(dir, "cmdline")) {
        std::string_view rest = *cmdline;
        // Without a NUL, `find` gives npos; the minimum turns that into the whole length, which
        // `remove_prefix` needs to stay within the text.
        rest.remove_prefix(std::min(rest.find('\0'), rest.size()));  // the interpreter
        while (!rest.empty()) {
            // At the top of each turn `rest` begins with the NUL that ended the previous argument.
            // Dropping it guarantees progress even for empty arguments. With the name "backup.py"
            // and the command line "python3", "/opt/backup.py", the first turn returns
            // "backup.py".
            rest.remove_prefix(1);
            const std::string_view argument = rest.substr(0, rest.find('\0'));
            rest.remove_prefix(argument.size());
            if (file_name(argument).starts_with(comm))
                return std::string(file_name(argument));
        }
    }
    // No argument matched, as when a process has renamed itself, so the image's own file name is
    // used.
    return std::string(exe);
}

}  // namespace

std::vector<GpuAdapter> list_drm_adapters(const fs::path& sys_root) {
    std::vector<GpuAdapter> out;
    for (const auto& [number, card] : numbered_entries(sys_root / "class" / "drm", "card")) {
        const fs::path device = card / "device";
        auto vendor = read_trimmed(device / "vendor");
        if (!vendor)
            continue;
        std::error_code ec;
        // `driver` is a link and its last component names the driver. If the link cannot be read
        // the path is empty, and the adapter's name is built without the part in brackets.
        const auto driver = fs::read_symlink(device / "driver", ec).filename().string();
        const auto product = read_trimmed(device / "device").value_or("?");
        GpuAdapter adapter;
        adapter.name = driver.empty()
                           ? fmt::format("{} graphics {}", vendor_name(*vendor), product)
                           : fmt::format("{} graphics {} ({})", vendor_name(*vendor), product, driver);
        // The card number is the adapter's identity: `collect_counters` and `gpu_temperature`
        // rebuild the "cardN" folder from it.
        adapter.luid_low = number;
        // Zero stands for a driver that does not publish this file.
        adapter.dedicated_video_memory =
            read_number<std::uint64_t>(device / "mem_info_vram_total").value_or(0);
        out.push_back(std::move(adapter));
    }
    return out;
}

std::vector<SensorReading> read_temperature_sensors(const fs::path& sys_root) {
    std::vector<SensorReading> out;
    // Both sources give thousandths of a degree Celsius, so 45500 becomes 45.5. Nothing is matched
    // between them: a sensor exposed as a thermal zone and under hwmon is listed twice.
    for (const auto& [n, zone] : numbered_entries(sys_root / "class" / "thermal", "thermal_zone")) {
        auto value = read_number<std::int64_t>(zone / "temp");
        if (!value)
            continue;
        out.push_back({read_trimmed(zone / "type").value_or(zone.filename().string()),
                       static_cast<float>(static_cast<double>(*value) / 1000.0)});
    }
    for (const auto& [n, hwmon] : numbered_entries(sys_root / "class" / "hwmon", "hwmon")) {
        const std::string chip = read_trimmed(hwmon / "name").value_or(hwmon.filename().string());
        std::vector<std::pair<unsigned, std::string>> inputs;
        std::error_code ec;
        for (fs::directory_iterator it(hwmon, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // "temp" and "_input" take 10 characters, so a longer name has something between them:
            // "temp12_input" has 12, which leaves the 2 characters "12" from position 4.
            if (!name.starts_with("temp") || !name.ends_with("_input") || name.size() <= 10)
                continue;
            if (auto i = parse_proc_number<unsigned>(std::string_view(name).substr(4, name.size() - 10)))
                inputs.emplace_back(*i, name);
        }
        // Folder order is arbitrary; sorting by number keeps the list in the same order from call
        // to call and puts temp10 after temp9.
        std::ranges::sort(inputs);
        for (const auto& [i, name] : inputs) {
            auto value = read_number<std::int64_t>(hwmon / name);
            if (!value)
                continue;
            // With a label the sensor reads like "coretemp Core 0", without one like "coretemp
            // temp2".
            auto label = read_trimmed(hwmon / fmt::format("temp{}_label", i));
            out.push_back({label ? fmt::format("{} {}", chip, *label) : fmt::format("{} temp{}", chip, i),
                           static_cast<float>(static_cast<double>(*value) / 1000.0)});
        }
    }
    return out;
}

LinuxSystemReader::LinuxSystemReader(LinuxSystemReaderOptions options)
    : m_options(std::move(options)),
      m_own_pid(m_options.own_pid.value_or(static_cast<std::uint32_t>(::getpid()))),
      m_volumes(m_options.disks) {
    // Kept process files may use half of the soft descriptor limit, so 1024 allows 512 and the
    // rest stays free for other uses. An unlimited or unreadable limit leaves the member at its
    // initial value.
    rlimit files{};
    if (m_options.kept_file_limit)
        m_kept_file_limit = *m_options.kept_file_limit;
    else if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_kept_file_limit = static_cast<std::size_t>(files.rlim_cur / 2);
}

std::optional<std::string> LinuxSystemReader::read_proc(const char* relative) const {
    return read_whole(m_options.proc_root / relative);
}

// Reads relative to one descriptor of the procfs root, opened on first use and kept; if opening
// fails, the next call tries again. A failure empties `out`, because most callers ignore the
// result and would otherwise parse the text of the file read before.
bool LinuxSystemReader::read_proc(const char* relative, std::string& out) {
    if (m_proc_dir.get() < 0)
        m_proc_dir = UniqueFd(::open(m_options.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (m_proc_dir.get() >= 0 && read_file_at(m_proc_dir.get(), relative, out))
        return true;
    out.clear();
    return false;
}

// Rebuilds both per-processor lists to exactly `count` entries, since `read_cpu` compares that
// size to decide whether to load again. Entries of cpuinfo are matched by position.
void LinuxSystemReader::load_processor_identity(std::size_t count) {
    const auto entries = parse_cpuinfo(read_proc("cpuinfo").value_or(""));
    m_processor_identity.assign(count, {});
    m_base_khz.assign(count, 0);
    const fs::path cpus = m_options.sys_root / "devices" / "system" / "cpu";
    for (std::size_t i = 0; i < count; ++i) {
        auto& p = m_processor_identity[i];
        const fs::path freq = cpus / fmt::format("cpu{}", i) / "cpufreq";
        // cpufreq gives kHz. The base frequency is preferred and the maximum is the fallback; 0
        // means that neither is known.
        m_base_khz[i] = read_number<std::uint64_t>(freq / "base_frequency")
                            .value_or(read_number<std::uint64_t>(freq / "cpuinfo_max_freq").value_or(0));
        if (i < entries.size()) {
            p.brand = entries[i].brand;
            p.vendor = entries[i].vendor;
            p.frequency_mhz = entries[i].mhz.value_or(0);
        }
        // A clock from cpufreq replaces the momentary one of cpuinfo: 3600000 kHz becomes 3600
        // MHz.
        if (m_base_khz[i] != 0)
            p.frequency_mhz = m_base_khz[i] / 1000;
    }
}

void LinuxSystemReader::read_cpu(CpuReading& out) {
    read_proc("stat", m_system_text);
    parse_stat_cpu_lines(m_system_text, m_cpu_lines);
    const StatCpuLines& lines = m_cpu_lines;
    // The identity is loaded on the first call and again only when the number of processors
    // changes, since it costs several file reads for each of them.
    if (lines.cores.size() != m_processor_identity.size())
        load_processor_identity(lines.cores.size());
    out.total_load_percent = lines.all && m_cpu_all ? cpu_load_between(*m_cpu_all, *lines.all) : 0;
    // Assigned over the previous list, so that the processors' texts keep their storage.
    out.processors = m_processor_identity;
    // The earlier list is empty on the first call and may be shorter after processors were added,
    // so both lengths bound the loop.
    for (std::size_t i = 0; i < lines.cores.size() && i < m_cpu_cores.size(); ++i)
        out.processors[i].load_percent = cpu_load_between(m_cpu_cores[i], lines.cores[i]);
    // These become the next call's starting point and so must be stored after the loads are worked
    // out.
    m_cpu_all = lines.all;
    m_cpu_cores = lines.cores;
}

MemoryReading LinuxSystemReader::read_memory() {
    read_proc("meminfo", m_system_text);
    const MemInfo info = parse_meminfo(m_system_text);
    MemoryReading out;
    out.total = info.total.value_or(0);
    out.available = info.available.value_or(0);
    out.swap_total = info.swap_total.value_or(0);
    // Used swap is the distance from free to total: 8 GiB in total with 6 GiB free gives 2 GiB.
    out.swap_used = counter_delta(info.swap_free.value_or(0), out.swap_total);
    // Mode 2 is the kernel's strict overcommit accounting. This read overwrites the meminfo text,
    // so it has to come after the parse.
    const bool strict =
        read_proc("sys/vm/overcommit_memory", m_system_text) && trim_ascii_space(m_system_text) == "2";
    const auto limit = commit_limit_of(info, strict);
    // The two commit figures are set together or not at all, so a reader never meets a use without
    // its limit.
    if (info.committed && limit) {
        out.commit_used = info.committed;
        out.commit_limit = limit;
    }
    return out;
}

// The stream stays open between passes and is rewound to list the folder afresh. It belongs to the
// member, so callers must not close it; `read_processes` also opens the process folders relative
// to its descriptor.
DIR* LinuxSystemReader::process_listing() {
    if (m_proc_listing) {
        ::rewinddir(m_proc_listing.get());
        return m_proc_listing.get();
    }
    m_proc_listing.reset(::opendir(m_options.proc_root.c_str()));
    return m_proc_listing.get();
}

// Walks the numeric folders once. For each process it reads `stat`, from a kept file if there is
// one, fills an entry of `out` in place, and compares the counters with those of the previous
// pass. `out` is cut to the number of entries filled at the end, so its strings can reuse their
// storage.
void LinuxSystemReader::read_processes(std::vector<ProcessReading>& out) {
    // `sysconf` answers -1 on failure; the floor of 1 keeps the divisions below defined.
    static const auto hz = static_cast<std::uint64_t>(std::max(::sysconf(_SC_CLK_TCK), 1L));
    static const auto page_size = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));

    const auto now = Clock::now();
    // Zero on the first call, which switches off every comparison below.
    const double elapsed =
        m_processes_at ? std::chrono::duration<double>(now - *m_processes_at).count() : 0.0;
    // Read until it succeeds once and then kept: the kernel's boot time can move when the clock is
    // set, and start times must not shift between passes.
    if (!m_process_boot_time)
        m_process_boot_time = boot_time();
    const auto boot = m_process_boot_time;
    const auto uptime = uptime_secs();
    const auto now_unix = static_cast<std::uint64_t>(std::time(nullptr));

    std::size_t count = 0;
    DIR* listing = process_listing();
    if (!listing) {
        // Returning before the pass number and the time advance leaves the stored counters valid,
        // so the next successful pass compares with the last complete one.
        out.clear();
        return;
    }
    const std::uint64_t pass = ++m_process_pass;
    // A kept file goes on reading its own process until that one ends, so it needs no folder;
    // the folder is opened only for a run first seen, an exec, or a file that could not be kept.
    auto keep = [this](UniqueFd& slot, UniqueFd& file) {
        // At the limit the file stays with the caller and closes at the end of its turn; that
        // process is then opened again on each pass.
        if (m_kept_files >= m_kept_file_limit)
            return;
        slot = std::move(file);
        ++m_kept_files;
    };
    auto drop = [this](UniqueFd& slot) {
        // Only a descriptor that is really open is counted down, so `m_kept_files` stays equal to
        // the number held.
        if (slot.get() < 0)
            return;
        slot.reset();
        --m_kept_files;
    };
    while (const dirent* item = ::readdir(listing)) {
        auto pid = parse_proc_number<std::uint32_t>(item->d_name);
        if (!pid)
            continue;
        auto [entry, first_seen] = m_processes.try_emplace(*pid);
        ProcessCounters& counters = entry->second;
        if (!first_seen && counters.pass == pass)
            continue;  // listed twice in one pass

        bool have_stat = counters.stat_file.get() >= 0 &&
                         reread_proc_file(counters.stat_file.get(), m_file_text) &&
                         parse_proc_stat(m_file_text, m_stat);
        UniqueFd dir;
        UniqueFd stat_file;
        if (!have_stat) {
            // The run the kept files belonged to has ended; the pid may be another's now.
            drop(counters.stat_file);
            drop(counters.io_file);
            // Every file is read through the folder's descriptor, so all of them describe the
            // process the folder was opened for, even when its pid is reused meanwhile.
            dir = UniqueFd(::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() >= 0)
                stat_file = UniqueFd(::openat(dir.get(), "stat", O_RDONLY | O_CLOEXEC));
            have_stat = stat_file.get() >= 0 && reread_proc_file(stat_file.get(), m_file_text) &&
                        parse_proc_stat(m_file_text, m_stat);
            if (!have_stat) {
                // An entry just created holds nothing and goes at once. An older one keeps its old
                // pass number and is removed after the loop.
                if (first_seen)
                    m_processes.erase(entry);
                continue;  // gone since the listing
            }
        }
        const ProcStat& stat = m_stat;
        auto open_dir = [&] {
            if (dir.get() < 0)
                dir = UniqueFd(::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return dir.get();
        };

        // A pid alone can be reused; together with the start ticks it names one run.
        const bool same_process = !first_seen && counters.start_ticks == stat.start_ticks;
        // An exec renames the process; otherwise its image stays what it was.
        const bool new_image = !same_process || counters.comm != stat.comm;
        if (new_image) {
            counters.comm = stat.comm;
            counters.exe_path = read_link_at(open_dir(), "exe");
            // The link cannot be read for kernel threads or, without the rights, for processes of
            // other users; the kernel's short name then has to do.
            counters.name =
                counters.exe_path ? executable_name(dir.get(), *counters.exe_path, stat.comm) : stat.comm;
            // A new image can have other access rights, so an earlier refusal no longer counts.
            counters.io_refused_owner.reset();
        }

        // Every field is written: the entry may hold another process from the previous call.
        ProcessReading& p = refill_entry(out, count++);
        p.pid = *pid;
        p.parent_pid = stat.ppid != 0 ? std::optional(stat.ppid) : std::nullopt;
        p.exe_path = counters.exe_path;
        p.name = counters.name;
        p.cpu_load_percent = 0;
        // The resident size is in pages: 2500 pages of 4096 bytes are 10240000 bytes.
        p.memory_bytes = stat.rss_pages.value_or(0) * page_size;
        p.virtual_bytes = stat.vsize.value_or(0);
        p.read_bytes = 0;
        p.written_bytes = 0;
        p.start_time = 0;
        p.run_time_secs.reset();
        write_state_name(stat.state, p.status);
        if (boot) {
            // Start ticks count from boot. With boot at 1700000000, 12345 ticks and 100 ticks a
            // second, the start is 1700000123; the fraction is dropped.
            p.start_time = *boot + stat.start_ticks / hz;
            const std::uint64_t run = counter_delta(p.start_time, now_unix);
            // If the wall clock jumped after boot, the difference can exceed the time the system
            // has been up. Such a run time is left out instead of shown.
            if (uptime && run <= *uptime + kRunTimeSlackSecs)
                p.run_time_secs = run;
        }
        // The files belong to the process's effective user: one fstat instead of reading the
        // status file.
        struct stat st {};
        std::optional<uid_t> owner;
        // Asks the file read in this turn: the newly opened one if there is one, otherwise the
        // kept one. This must precede `keep`, which may move the new descriptor away.
        if (::fstat(stat_file.get() >= 0 ? stat_file.get() : counters.stat_file.get(), &st) == 0) {
            owner = st.st_uid;
            // `digits10` is one less than the longest decimal form, so 2 more always leaves room
            // and `to_chars` cannot run out of space.
            char digits[std::numeric_limits<uid_t>::digits10 + 2];
            const auto written = std::to_chars(std::begin(digits), std::end(digits), st.st_uid);
            p.user = std::string_view(digits, written.ptr);
        } else {
            p.user.reset();
        }
        if (stat_file.get() >= 0)
            keep(counters.stat_file, stat_file);

        const std::uint64_t cpu_ticks = stat.utime + stat.stime;
        std::optional<std::uint64_t> read_bytes;
        std::optional<std::uint64_t> write_bytes;
        bool have_io = false;
        if (counters.io_file.get() >= 0) {
            have_io = reread_proc_file(counters.io_file.get(), m_file_text);
            // The slot is emptied, so the next pass takes the other branch and opens the file
            // anew.
            if (!have_io)
                drop(counters.io_file);
        } else if ((!counters.io_refused_owner || counters.io_refused_owner != owner) && open_dir() >= 0) {
            UniqueFd io_file(::openat(dir.get(), "io", O_RDONLY | O_CLOEXEC));
            // `errno` must still be that of the `openat` above. A refusal for lack of rights is
            // remembered with the owner and not tried again until the owner or the image changes;
            // any other error clears the memory, so the next pass tries again.
            if (io_file.get() < 0)
                counters.io_refused_owner =
                    errno == EACCES || errno == EPERM ? owner : std::optional<uid_t>();
            have_io = io_file.get() >= 0 && reread_proc_file(io_file.get(), m_file_text);
            if (have_io)
                keep(counters.io_file, io_file);
        }
        if (have_io) {
            // A figure that is missing stays empty instead of 0, so the next pass does not take a
            // whole lifetime total for recent traffic.
            read_bytes = keyed_number(m_file_text, "read_bytes");
            write_bytes = keyed_number(m_file_text, "write_bytes");
        }
        // A pid reused since the previous call is another process: nothing to compare with.
        if (same_process && elapsed > 0) {
            // Ticks become busy seconds: 150 ticks at 100 a second over 1 second of elapsed time
            // give 150 percent. The load is relative to one processor, so several busy threads can
            // exceed 100.
            const double busy =
                static_cast<double>(counter_delta(counters.cpu_ticks, cpu_ticks)) / static_cast<double>(hz);
            p.cpu_load_percent = busy / elapsed * 100.0;
            if (counters.read_bytes && read_bytes)
                p.read_bytes = counter_delta(*counters.read_bytes, *read_bytes);
            if (counters.write_bytes && write_bytes)
                p.written_bytes = counter_delta(*counters.write_bytes, *write_bytes);
        }
        // Stored for new and known processes alike, and only after the comparison that needed the
        // earlier values.
        counters.start_ticks = stat.start_ticks;
        counters.cpu_ticks = cpu_ticks;
        counters.read_bytes = read_bytes;
        counters.write_bytes = write_bytes;
        counters.pass = pass;
    }
    out.resize(count);
    std::erase_if(m_processes, [&](const auto& entry) {
        if (entry.second.pass == pass)
            return false;
        // Erasing the entry closes its files, so they must leave the count here or the limit would
        // fill up with files no longer open.
        m_kept_files -= entry.second.kept_files();
        return true;
    });
    // The time taken at the start of the call, so the next interval runs from start to start.
    m_processes_at = now;
}

void LinuxSystemReader::read_volumes(std::vector<VolumeReading>& out) {
    read_proc("diskstats", m_system_text);
    parse_diskstats(m_system_text, m_disk_lines);
    const std::uint64_t pass = ++m_volume_pass;
    std::size_t count = 0;
    for (const auto& volume : m_volumes.refresh()) {
        // A volume whose space cannot be measured is left out, and it does not renew its device's
        // counters in this pass.
        const auto space = measure_space(volume.disk.mount.c_str());
        if (!space)
            continue;
        // Every field is written: the entry may hold another volume from the previous call.
        VolumeReading& v = refill_entry(out, count++);
        v.name = volume.disk.name;
        v.mount = volume.disk.mount;
        v.kind = volume_kind_text(volume.disk.kind);
        v.file_system = volume.disk.file_system;
        v.total = space->total;
        v.available = space->available;
        v.read_bytes = 0;
        v.written_bytes = 0;
        // Device numbers tie a volume to its line, since a volume's name need not be the kernel's
        // device name.
        auto line = std::ranges::find_if(m_disk_lines, [&](const DiskStatLine& l) {
            return l.major == volume.major && l.minor == volume.minor;
        });
        // A volume without a block device of its own, such as a network mount, stays in the list
        // with zero traffic.
        if (line == m_disk_lines.end())
            continue;
        const DiskCounters now{line->sectors_read, line->sectors_written, line->io_ticks};
        auto [before, first_seen] = m_volume_devices.try_emplace({volume.major, volume.minor});
        if (!first_seen) {
            // Bytes since the previous call, not per second: 2048 more sectors are 1048576 bytes.
            v.read_bytes =
                counter_delta(before->second.counters.sectors_read, now.sectors_read) * kSectorBytes;
            v.written_bytes =
                counter_delta(before->second.counters.sectors_written, now.sectors_written) * kSectorBytes;
        }
        before->second = {now, pass};
    }
    out.resize(count);
    // A device missing from this pass is forgotten, so on its return it starts from zero instead
    // of reporting all that happened in between.
    std::erase_if(m_volume_devices, [&](const auto& entry) { return entry.second.pass != pass; });
}

void LinuxSystemReader::read_interfaces(std::vector<InterfaceReading>& out) {
    read_proc("net/dev", m_system_text);
    parse_net_dev(m_system_text, m_net_lines);
    const std::uint64_t pass = ++m_interface_pass;
    std::size_t count = 0;
    for (const auto& line : m_net_lines) {
        InterfaceReading& i = refill_entry(out, count++);
        i.name = line.name;
        m_path_text.assign(m_options.sys_root.native())
            .append("/class/net/")
            .append(line.name)
            .append("/type");
        // An interface whose type cannot be read counts as not loopback.
        i.loopback = read_file_at(AT_FDCWD, m_path_text.c_str(), m_system_text) &&
                     trim_ascii_space(m_system_text) == kLoopbackType;
        i.total_received = line.received;
        i.total_sent = line.sent;
        i.received_bytes = 0;
        i.sent_bytes = 0;
        // A new interface reports its totals but no recent traffic, as its totals may go back to
        // boot.
        auto before = m_interfaces.find(line.name);
        if (before == m_interfaces.end())
            before = m_interfaces.emplace(line.name, InterfaceCounters{}).first;
        else {
            i.received_bytes = counter_delta(before->second.received, line.received);
            i.sent_bytes = counter_delta(before->second.sent, line.sent);
        }
        before->second = {line.received, line.sent, pass};
    }
    out.resize(count);
    std::erase_if(m_interfaces, [&](const auto& entry) { return entry.second.pass != pass; });
}

std::vector<SensorReading> LinuxSystemReader::read_sensors() {
    return read_temperature_sensors(m_options.sys_root);
}

// Whole disks that are hardware: listed in {sys}/block with a device link, so loop, ram and
// device-mapper devices (and partitions) are not counted.
bool LinuxSystemReader::is_physical_disk(std::string_view name) {
    m_path_text.assign(m_options.sys_root.native()).append("/block/").append(name).append("/device");
    struct stat st {};
    return ::stat(m_path_text.c_str(), &st) == 0;
}

// Fills only the fields that can be worked out; the others stay as constructed, which covers
// missing files as well as rates on a first call.
CounterReadings LinuxSystemReader::collect_counters() {
    CounterReadings out;
    const auto now = Clock::now();
    const double elapsed = m_counters_at ? std::chrono::duration<double>(now - *m_counters_at).count() : 0.0;

    // The effective clock: the processors' current clocks against their nominal one.
    if (!m_base_khz.empty() && m_base_khz.front() != 0) {
        const fs::path cpus = m_options.sys_root / "devices" / "system" / "cpu";
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < m_base_khz.size(); ++i) {
            const fs::path cur = cpus / fmt::format("cpu{}", i) / "cpufreq" / "scaling_cur_freq";
            if (auto khz = read_number<std::uint64_t>(cur)) {
                sum += static_cast<double>(*khz);
                ++count;
            }
        }
        // The first processor's nominal clock stands for all. With 3000000 kHz nominal and an
        // average of 3600000, the frequency is 3000 MHz and the performance 120 percent. A result
        // above 100 is normal under boost.
        const double base = static_cast<double>(m_base_khz.front());
        out.processor_frequency = base / 1000.0;
        if (count > 0)
            out.processor_performance = sum / static_cast<double>(count) / base * 100.0;
    }

    read_proc("diskstats", m_system_text);
    parse_diskstats(m_system_text, m_disk_lines);
    DiskCounters totals;
    std::size_t disk_count = 0;
    for (const auto& line : m_disk_lines) {
        // A whole disk's figures already include its partitions, so adding those too would count
        // the traffic twice.
        if (!is_physical_disk(line.name))
            continue;
        totals.sectors_read += line.sectors_read;
        totals.sectors_written += line.sectors_written;
        totals.io_ticks += line.io_ticks;
        ++disk_count;
    }
    // The totals can be compared only over the same number of disks: one that was added would
    // bring its whole past traffic into a single interval.
    if (disk_count != 0 && m_counter_disks && m_counter_disk_count == disk_count && elapsed > 0) {
        const auto bytes = [](std::uint64_t a, std::uint64_t b) {
            return static_cast<double>(counter_delta(a, b) * kSectorBytes);
        };
        out.disk_read_bps = bytes(m_counter_disks->sectors_read, totals.sectors_read) / elapsed;
        out.disk_write_bps = bytes(m_counter_disks->sectors_written, totals.sectors_written) / elapsed;
        // io_ticks are milliseconds busy; averaged over the disks, as the whole-system idle
        // time is.
        const double busy = static_cast<double>(counter_delta(m_counter_disks->io_ticks, totals.io_ticks)) /
                            (elapsed * 1000.0) / static_cast<double>(disk_count) * 100.0;
        // Two disks busy for 1500 ms together during 2 seconds give 1500 / 2000 / 2, or 37.5
        // percent busy and 62.5 percent idle.
        out.disk_idle_percent = 100.0 - busy;
    }
    m_counter_disks = totals;
    m_counter_disk_count = disk_count;

    read_proc("vmstat", m_system_text);
    // Major faults are those that needed input from a device, which makes their rate the measure
    // of page reads.
    const auto faults = vmstat_value(m_system_text, "pgmajfault");
    if (faults && m_major_faults && elapsed > 0)
        out.page_reads_per_sec = static_cast<double>(counter_delta(*m_major_faults, *faults)) / elapsed;
    // A missing value is stored too, so a rate needs two successive calls that both found the
    // counter.
    m_major_faults = faults;

    // Graphics load and memory where the driver reports them (amdgpu does).
    std::vector<InstanceValue> engines;
    std::vector<InstanceValue> memory;
    // Uses the list from the last `list_gpu_adapters` call; before the first one there are no
    // graphics figures.
    for (const auto& adapter : m_adapters) {
        const fs::path device =
            m_options.sys_root / "class" / "drm" / fmt::format("card{}", adapter.luid_low) / "device";
        const std::string luid = luid_text(adapter);
        // The driver gives one load for the whole card, so it goes out as a single instance under
        // pid 0.
        if (auto busy = read_number<std::uint64_t>(device / "gpu_busy_percent"))
            engines.emplace_back(fmt::format("pid_0_luid_{}_phys_0_eng_0_engtype_3D", luid),
                                 static_cast<double>(*busy));
        if (auto used = read_number<std::uint64_t>(device / "mem_info_vram_used"))
            memory.emplace_back(fmt::format("luid_{}_phys_0", luid), static_cast<double>(*used));
    }
    // Left unset when no driver reported anything, so that no data differs from a load of zero.
    if (!engines.empty())
        out.gpu_engines = std::move(engines);
    if (!memory.empty())
        out.gpu_adapter_memory = std::move(memory);
    m_counters_at = now;
    return out;
}

std::vector<GpuAdapter> LinuxSystemReader::list_gpu_adapters() {
    // The copy is kept because `collect_counters` reads its graphics files for these adapters.
    m_adapters = list_drm_adapters(m_options.sys_root);
    return m_adapters;
}

std::optional<float> LinuxSystemReader::gpu_temperature(const GpuAdapter& adapter) {
    const fs::path hwmons =
        m_options.sys_root / "class" / "drm" / fmt::format("card{}", adapter.luid_low) / "device" / "hwmon";
    // Takes the first hwmon folder, by number, whose temp1 reading can be parsed; the value is in
    // thousandths of a degree.
    for (const auto& [n, hwmon] : numbered_entries(hwmons, "hwmon"))
        if (auto millis = read_number<std::int64_t>(hwmon / "temp1_input"))
            return static_cast<float>(static_cast<double>(*millis) / 1000.0);
    return std::nullopt;
}

std::optional<std::uint64_t> LinuxSystemReader::uptime_secs() {
    if (!read_proc("uptime", m_system_text))
        return std::nullopt;
    const std::string_view all = m_system_text;
    // The file reads like "12345.67 54321.00"; cutting at the first dot or space gives 12345 whole
    // seconds.
    return parse_proc_number<std::uint64_t>(all.substr(0, all.find_first_of(". ")));
}

std::optional<std::uint64_t> LinuxSystemReader::boot_time() {
    // Reads into a text of its own, so a caller's contents in the shared buffer are left alone.
    auto text = read_proc("stat");
    return text ? boot_time_from_stat(*text) : std::nullopt;
}

}  // namespace veltra::platform
