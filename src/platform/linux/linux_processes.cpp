#include "platform/linux/linux_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "base/record_fields.h"
#include "persistence/store.h"
#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"
#include "sys/file_io.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using sys::PriorityClass;
using sys::WorkingSetState;

namespace {

constexpr unsigned long kPfKthread = 0x00200000;  // PF_KTHREAD in the stat flags
constexpr std::uint64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("veltra_lib::platform::linux::processes");
    return l;
}

AppError errno_error(int err, std::uint32_t pid, std::string_view what) {
    switch (err) {
        case ENOENT:
        case ESRCH:
            return sys::process_gone(pid);
        case EPERM:
        case EACCES:
            return sys::process_access_denied();
        default:
            return AppError::os(fmt::format("{}: {}", what, std::generic_category().message(err)));
    }
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage.
int open_pidfd(std::uint32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}
int send_pidfd_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

}  // namespace

// A /proc/{pid} folder held open: every file read through it belongs to the process it was
// opened for and fails with ESRCH once that process is gone, even when its pid was reused.
class ProcDir {
  public:
    static Result<ProcDir> open(const fs::path& root, std::uint32_t pid) {
        UniqueFd fd(::open((root / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            return fail(errno_error(errno, pid, fmt::format("opening {}/{}", root.string(), pid)));
        return ProcDir(pid, std::move(fd));
    }

    std::uint32_t pid() const { return m_pid; }
    int fd() const { return m_fd.get(); }

    Result<std::string> read(const char* name) const {
        auto text = read_file_at(m_fd.get(), name);
        if (!text)
            return fail(errno_error(errno, m_pid, fmt::format("reading /proc/{}/{}", m_pid, name)));
        return std::move(*text);
    }

    // None when the link cannot be read (kernel threads, other users' processes).
    std::optional<std::string> read_link(const char* name) const { return read_link_at(m_fd.get(), name); }

  private:
    ProcDir(std::uint32_t pid, UniqueFd fd) : m_pid(pid), m_fd(std::move(fd)) {}
    std::uint32_t m_pid;
    UniqueFd m_fd;
};

namespace {

Result<ProcStat> read_stat(const ProcDir& dir) {
    auto text = TRY(dir.read("stat"));
    auto line = parse_proc_stat(text);
    if (!line)
        return fail(AppError::os(fmt::format("cannot parse /proc/{}/stat", dir.pid())));
    return std::move(*line);
}

// Kernel threads are the system's own, as the kernel processes are on Windows: nothing of them
// is read for the user or changed.
Result<ProcStat> read_user_stat(const ProcDir& dir) {
    auto stat = TRY(read_stat(dir));
    if ((stat.flags & kPfKthread) != 0)
        return fail(sys::system_process());
    return stat;
}

Result<std::uint64_t> read_boot_time(const fs::path& root) {
    const fs::path path = root / "stat";
    if (auto text = sys::read_whole_file(path))
        if (auto boot = boot_time_from_stat(*text))
            return *boot;
    return fail(AppError::os(fmt::format("cannot read the boot time from {}", path.string())));
}

// Clock ticks since boot as 100 ns units since 1601-01-01 UTC.
std::uint64_t filetime_from_ticks(std::uint64_t boot_seconds, std::uint64_t ticks) {
    static const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return (boot_seconds + kUnixEpochInFiletimeSeconds) * kFiletimeUnitsPerSecond +
           ticks / hz * kFiletimeUnitsPerSecond + ticks % hz * kFiletimeUnitsPerSecond / hz;
}

Result<> set_thread_nice(std::uint32_t pid, pid_t tid, int nice) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
        return {};
    // EACCES: a lower nice needs CAP_SYS_NICE even on our own processes.
    if (errno == EACCES)
        return fail(AppError::requires_admin("raising the priority of a process needs administrator rights"));
    return fail(errno_error(errno, pid, "setpriority"));
}

Result<> get_address_limit(std::uint32_t pid, rlimit& out) {
    if (::prlimit(static_cast<pid_t>(pid), RLIMIT_AS, nullptr, &out) != 0)
        return fail(errno_error(errno, pid, "prlimit"));
    return {};
}

Result<> set_address_limit(std::uint32_t pid, const rlimit& limit) {
    if (::prlimit(static_cast<pid_t>(pid), RLIMIT_AS, &limit, nullptr) != 0)
        return fail(errno_error(errno, pid, "prlimit"));
    return {};
}

}  // namespace

// --- priority mapping ---------------------------------------------------------------------

std::optional<int> priority_class_nice(PriorityClass value) {
    switch (value) {
        case PriorityClass::Idle:
            return 19;
        case PriorityClass::BelowNormal:
            return 10;
        case PriorityClass::Normal:
            return 0;
        case PriorityClass::AboveNormal:
            return -5;
        case PriorityClass::High:
            return -10;
        case PriorityClass::Realtime:
            break;
    }
    return std::nullopt;
}

PriorityClass priority_class_for_nice(int nice) {
    if (nice >= 15)
        return PriorityClass::Idle;
    if (nice >= 5)
        return PriorityClass::BelowNormal;
    if (nice >= -2)
        return PriorityClass::Normal;
    if (nice >= -7)
        return PriorityClass::AboveNormal;
    return PriorityClass::High;
}

// --- working-set records ------------------------------------------------------------------

Result<> WorkingSetRecords::store(const ProcessKey& key, const WorkingSetState& state) {
    TRY(update(key, [&state](const std::optional<WorkingSetState>&) { return std::optional(state); }));
    return {};
}

Result<> WorkingSetRecords::erase(const ProcessKey& key) {
    TRY(update(key, [](const std::optional<WorkingSetState>&) { return std::optional<WorkingSetState>(); }));
    return {};
}

namespace {

// Applies `change` to the record of `key` in `records`; answers the record before.
std::optional<WorkingSetState> change_record(std::map<ProcessKey, WorkingSetState>& records,
                                             const ProcessKey& key, const WorkingSetRecords::Change& change) {
    auto it = records.find(key);
    std::optional<WorkingSetState> before;
    if (it != records.end())
        before = it->second;
    auto after = change(before);
    if (after)
        records[key] = *after;
    else if (it != records.end())
        records.erase(it);
    return before;
}

}  // namespace

Result<std::optional<WorkingSetState>> MemoryWorkingSetRecords::find(const ProcessKey& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end())
        return std::optional<WorkingSetState>{};
    return std::optional<WorkingSetState>(it->second);
}

Result<std::optional<WorkingSetState>> MemoryWorkingSetRecords::update(const ProcessKey& key,
                                                                       const Change& change) {
    std::lock_guard lock(m_mutex);
    return change_record(m_records, key, change);
}

constexpr auto record_fields(json::Of<ProcessKey>) {
    const std::tuple fields{
        json::required("pid", &ProcessKey::pid),
        json::required("startTime", &ProcessKey::start_time),
    };
    return json::record<ProcessKey>("ProcessKey", fields);
}

namespace {

using RecordMap = std::map<ProcessKey, WorkingSetState>;

// One stored record: the process run's keys, then the bounds' keys.
struct StoredWorkingSet {
    ProcessKey key;
    WorkingSetState state;
};

constexpr auto record_fields(json::Of<StoredWorkingSet>) {
    const std::tuple fields{json::inlined(&StoredWorkingSet::key), json::inlined(&StoredWorkingSet::state)};
    return json::record<StoredWorkingSet>("a working-set limit", fields);
}

Result<RecordMap> read_record_map(const json::Json& value) {
    auto entries = TRY(json::read_array(value, json::read_record<StoredWorkingSet>));
    RecordMap map;
    for (auto& entry : entries)
        map.emplace(entry.key, entry.state);
    return map;
}

json::Json record_map_json(const RecordMap& records) {
    json::Json out = json::Json::array();
    for (const auto& [key, state] : records)
        out.push_back(json::write_record(StoredWorkingSet{key, state}));
    return out;
}

}  // namespace

FileWorkingSetRecords::FileWorkingSetRecords(fs::path folder, persistence::StoreSaver::Write write)
    : m_store(
          std::move(folder) / "working-set-limits.json",
          [](const fs::path& file) {
              return persistence::load_json_store(file, read_record_map, RecordMap{});
          },
          record_map_json, std::move(write)) {}

Result<std::optional<WorkingSetState>> FileWorkingSetRecords::find(const ProcessKey& key) const {
    return m_store.read([&](const RecordMap& records) {
        auto it = records.find(key);
        if (it == records.end())
            return std::optional<WorkingSetState>{};
        return std::optional<WorkingSetState>(it->second);
    });
}

Result<std::optional<WorkingSetState>> FileWorkingSetRecords::update(const ProcessKey& key,
                                                                     const Change& change) {
    std::optional<WorkingSetState> before;
    TRY(m_store.change([&](RecordMap& records) -> Result<bool> {
        const auto unchanged = records;
        before = change_record(records, key, change);
        return records != unchanged;
    }));
    return before;
}

// --- a process held for one act -----------------------------------------------------------

// The process an act is aimed at, checked against the start time its caller knew. Signals go
// through the pidfd and so reach exactly this process. Acts that only take a pid (nice,
// prlimit) are followed by `signal(0)`: while the process is still there its pid cannot
// have been handed to another one.
class LinuxProcesses::Pinned {
  public:
    Pinned(UniqueFd pidfd, ProcDir dir) : m_pidfd(std::move(pidfd)), m_dir(std::move(dir)) {}

    std::uint32_t pid() const { return m_dir.pid(); }
    const ProcDir& dir() const { return m_dir; }

    // 0 only checks that the process is alive and that we may act on it.
    Result<> signal(int sig) const {
        int rc = m_pidfd.get() >= 0 ? send_pidfd_signal(m_pidfd.get(), sig)
                                    : ::kill(static_cast<pid_t>(pid()), sig);
        if (rc != 0)
            return fail(errno_error(errno, pid(), "sending a signal"));
        return {};
    }

  private:
    UniqueFd m_pidfd;
    ProcDir m_dir;
};

// --- LinuxProcesses -----------------------------------------------------------------------

LinuxProcesses::LinuxProcesses(LinuxProcessesOptions options)
    : m_proc_root(std::move(options.proc_root)),
      m_working_sets(options.working_sets ? std::move(options.working_sets)
                                          : std::make_shared<MemoryWorkingSetRecords>()),
      m_current_uid(options.current_uid.value_or(::getuid())),
      m_boot_time(read_boot_time(m_proc_root)) {}

Result<std::uint64_t> LinuxProcesses::boot_time() const {
    return m_boot_time;
}

Result<LinuxProcesses::Pinned> LinuxProcesses::pin(std::uint32_t pid, std::uint64_t start_time) const {
    if (pid == 0)
        return fail(sys::system_process());
    // The pidfd is opened before the start time is read, so a matching start time means the
    // pidfd holds that very process: any other holder of the pid would have ended first.
    UniqueFd pidfd(open_pidfd(pid));
    if (pidfd.get() < 0) {
        int err = errno;
        if (err == ESRCH || err == EINVAL)
            return fail(sys::process_gone(pid));
        // Kernels before 5.3 have no pidfd: signals then go by pid right after the check.
        if (err != ENOSYS)
            return fail(errno_error(err, pid, "pidfd_open"));
    }
    auto dir = TRY(ProcDir::open(m_proc_root, pid));
    auto stat = TRY(read_user_stat(dir));
    auto boot = TRY(boot_time());
    if (filetime_from_ticks(boot, stat.start_ticks) != start_time)
        return fail(sys::process_gone(pid));
    Pinned process(std::move(pidfd), std::move(dir));
    TRY(process.signal(0));
    return process;
}

Result<sys::ProcessIdentity> LinuxProcesses::process_identity(std::uint32_t pid) const {
    if (pid == 0)
        return fail(sys::system_process());
    auto dir = TRY(ProcDir::open(m_proc_root, pid));
    auto stat = TRY(read_user_stat(dir));
    auto status = TRY(dir.read("status"));
    auto boot = TRY(boot_time());

    sys::ProcessIdentity identity;
    identity.pid = pid;
    identity.start_time = filetime_from_ticks(boot, stat.start_ticks);
    identity.exe_path = dir.read_link("exe");
    if (identity.exe_path) {
        auto slash = identity.exe_path->rfind('/');
        identity.exe_name =
            slash == std::string::npos ? *identity.exe_path : identity.exe_path->substr(slash + 1);
    } else {
        identity.exe_name = stat.comm;
    }
    // Session 0 here means the session leader lives outside our pid namespace (a container),
    // not a services session, so it says nothing about the process.
    if (stat.session != 0)
        identity.session_id = stat.session;
    auto uid = keyed_number(status, "Uid");
    identity.owned_by_current_user = uid && *uid == m_current_uid;
    identity.is_critical = pid == 1;
    return identity;
}

Result<PriorityClass> LinuxProcesses::priority_class(std::uint32_t pid) const {
    if (pid == 0)
        return fail(sys::system_process());
    const auto dir = TRY(ProcDir::open(m_proc_root, pid));
    TRY(read_user_stat(dir));
    int policy = ::sched_getscheduler(static_cast<pid_t>(pid));
    if (policy < 0)
        return fail(errno_error(errno, pid, "sched_getscheduler"));
    switch (policy & ~SCHED_RESET_ON_FORK) {
        case SCHED_FIFO:
        case SCHED_RR:
        case SCHED_DEADLINE:
            return PriorityClass::Realtime;
        case SCHED_IDLE:
            return PriorityClass::Idle;
        default:
            break;
    }
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    if (nice == -1 && errno != 0)
        return fail(errno_error(errno, pid, "getpriority"));
    return priority_class_for_nice(nice);
}

Result<> LinuxProcesses::set_priority_class(std::uint32_t pid, std::uint64_t start_time,
                                            PriorityClass value) const {
    auto nice = priority_class_nice(value);
    if (!nice)
        return fail(sys::realtime_refused());
    auto process = TRY(pin(pid, start_time));
    TRY(set_thread_nice(pid, static_cast<pid_t>(pid), *nice));

    // A class covers the whole process, nice only one thread: the other threads follow.
    int task_fd = ::openat(process.dir().fd(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task_fd < 0)
        return fail(errno_error(errno, pid, "listing the threads"));
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::fdopendir(task_fd), ::closedir);
    if (!tasks) {
        int err = errno;
        ::close(task_fd);
        return fail(errno_error(err, pid, "listing the threads"));
    }
    while (const dirent* entry = ::readdir(tasks.get())) {
        auto tid = parse_proc_number<pid_t>(entry->d_name);
        if (!tid || *tid == static_cast<pid_t>(pid))
            continue;
        auto done = set_thread_nice(pid, *tid, *nice);
        // A thread that ended meanwhile needs nothing.
        if (!done && !(done.error().kind() == ErrorKind::NotFound))
            return done;
    }
    return process.signal(0);
}

Result<> LinuxProcesses::terminate_process(std::uint32_t pid, std::uint64_t start_time) const {
    auto process = TRY(pin(pid, start_time));
    return process.signal(SIGKILL);
}

Result<sys::ProcessMemory> LinuxProcesses::process_memory(std::uint32_t pid) const {
    if (pid == 0)
        return fail(sys::system_process());
    auto dir = TRY(ProcDir::open(m_proc_root, pid));
    auto stat = TRY(read_user_stat(dir));
    auto status = TRY(dir.read("status"));
    auto statm = TRY(dir.read("statm"));
    auto boot = TRY(boot_time());

    // statm: size resident shared ... in pages.
    std::string_view fields = statm;
    auto first_space = fields.find(' ');
    std::optional<std::uint64_t> resident;
    if (first_space != std::string_view::npos) {
        auto rest = fields.substr(first_space + 1);
        resident = parse_proc_number<std::uint64_t>(rest.substr(0, rest.find(' ')));
    }
    if (!resident)
        return fail(AppError::os(fmt::format("cannot parse /proc/{}/statm", pid)));
    static const auto page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    auto kib = [&](std::string_view key) { return keyed_number(status, key).value_or(0) * 1024; };

    sys::ProcessMemory memory;
    memory.working_set = *resident * page_size;
    // Read a moment apart from statm, so the peak may trail the current size.
    memory.peak_working_set = std::max(kib("VmHWM"), memory.working_set);
    // Private memory in use: anonymous pages, resident or swapped out.
    memory.private_bytes = kib("RssAnon") + kib("VmSwap");
    memory.page_fault_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(stat.minflt + stat.majflt, std::numeric_limits<std::uint32_t>::max()));

    auto record = m_working_sets->find({pid, filetime_from_ticks(boot, stat.start_ticks)});
    if (record && *record) {
        memory.ws_min = (*record)->min;
        memory.ws_max = (*record)->max;
        memory.ws_hard_max_enabled = ((*record)->flags & sys::kWorkingSetHardMaxEnable) != 0;
    }
    return memory;
}

Result<WorkingSetState> LinuxProcesses::limit_working_set(std::uint32_t pid, std::uint64_t start_time,
                                                          std::uint64_t max_bytes) const {
    TRY(pin(pid, start_time));
    auto previous = TRY(
        m_working_sets->update({pid, start_time}, [max_bytes](const std::optional<WorkingSetState>& current) {
            const auto before = current.value_or(WorkingSetState{});
            return std::optional(
                WorkingSetState{std::min(before.min, max_bytes / 2), max_bytes,
                                sys::kWorkingSetHardMaxEnable | sys::kWorkingSetHardMinDisable});
        }));
    return previous.value_or(WorkingSetState{});
}

Result<> LinuxProcesses::restore_working_set(std::uint32_t pid, std::uint64_t start_time,
                                             const WorkingSetState& state) const {
    const ProcessKey key{pid, start_time};
    auto process = pin(pid, start_time);
    if (!process) {
        // The record of a run that has ended can never be matched again.
        if (process.error().kind() == ErrorKind::NotFound)
            (void)m_working_sets->erase(key);
        return fail(process.error());
    }
    const bool hard_min = (state.flags & sys::kWorkingSetHardMinEnable) != 0;
    const bool hard_max = (state.flags & sys::kWorkingSetHardMaxEnable) != 0;
    // No bounds and no hard limit is the state of a process that was never limited.
    if (state.min == 0 && state.max == 0 && !hard_min && !hard_max)
        return m_working_sets->erase(key);
    std::uint32_t flags = (hard_min ? sys::kWorkingSetHardMinEnable : sys::kWorkingSetHardMinDisable) |
                          (hard_max ? sys::kWorkingSetHardMaxEnable : sys::kWorkingSetHardMaxDisable);
    return m_working_sets->store(key, {state.min, state.max, flags});
}

Result<> LinuxProcesses::set_commit_limit(std::uint32_t pid, std::uint64_t start_time,
                                          std::uint64_t max_bytes) const {
    auto process = TRY(pin(pid, start_time));
    rlimit current{};
    TRY(get_address_limit(pid, current));
    // Only the soft limit: a lowered hard limit could not be raised again without privilege.
    rlimit limited{std::min<rlim_t>(max_bytes, current.rlim_max), current.rlim_max};
    TRY(set_address_limit(pid, limited));
    TRY(process.signal(0));
    // A second limit keeps the limit from before the first.
    std::lock_guard lock(m_commit_mutex);
    m_commit_limits.try_emplace(ProcessKey{pid, start_time}, current.rlim_cur);
    return {};
}

Result<> LinuxProcesses::restore_address_limit(const Pinned& process, std::uint64_t previous_soft) const {
    rlimit current{};
    TRY(get_address_limit(process.pid(), current));
    rlimit restored{std::min<rlim_t>(previous_soft, current.rlim_max), current.rlim_max};
    return set_address_limit(process.pid(), restored);
}

Result<bool> LinuxProcesses::remove_commit_limit(std::uint32_t pid, std::uint64_t start_time) const {
    std::uint64_t previous = 0;
    {
        std::lock_guard lock(m_commit_mutex);
        auto it = m_commit_limits.find(ProcessKey{pid, start_time});
        if (it == m_commit_limits.end())
            return false;
        previous = it->second;
        m_commit_limits.erase(it);
    }
    auto process = pin(pid, start_time);
    if (!process) {
        // The limit ended with its process.
        if (process.error().kind() == ErrorKind::NotFound)
            return true;
        return fail(process.error());
    }
    TRY(restore_address_limit(*process, previous));
    return true;
}

std::size_t LinuxProcesses::remove_all_commit_limits() const {
    decltype(m_commit_limits) held;
    {
        std::lock_guard lock(m_commit_mutex);
        held = std::exchange(m_commit_limits, {});
    }
    for (const auto& [key, previous] : held) {
        auto process = pin(key.pid, key.start_time);
        if (!process)
            continue;
        if (auto done = restore_address_limit(*process, previous); !done)
            logger()->warn("Could not remove the memory limit of process {}: {}", key.pid,
                           app_error_message(done.error()));
    }
    return held.size();
}

std::uint32_t LinuxProcesses::current_process_id() const {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace veltra::platform
