/*
 * Holds power requests either through an inhibitor child process, whose lock lasts as long as it
 * runs, or as records in the emulated machine. The way is chosen when a request is created and
 * stays the same until it is closed. Setting or clearing a requirement works out which lock the
 * request now needs, starts a child for it and then stops the previous one. Closing takes the
 * request out of the shared map before ending its child. A request's change mutex is taken before
 * its data mutex, and the map's mutex is released before either.
 */
#include "platform/linux/linux_power_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/emulated/emulated_power_requests.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/unique_fd.h"

// Handed to posix_spawn, so the inhibitor sees the same environment as this process, including a
// bus address set there.
extern char** environ;

namespace veltra::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sys::PowerRequestHandle;
using sys::PowerRequestType;

namespace {

auto logger() {
    return log::get("veltra_lib::platform::power");
}

constexpr std::string_view kInhibitProgram = "systemd-inhibit";
// Tried when DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr std::string_view kStandardSystemBus = "/run/dbus/system_bus_socket";
// The pause between two looks at a child, both while it starts and while it stops.
constexpr auto kPollInterval = 5ms;
// How long an ended inhibitor may take to go after SIGTERM before it is killed outright.
constexpr auto kStopGrace = 1000ms;

std::string errno_text(int code) {
    return std::strerror(code);
}

// A completed connect is the whole test; nothing is sent over the socket.
bool connects(const sockaddr_un& address, socklen_t length) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return false;
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// An abstract name begins with a NUL byte and has no terminator, while a file path ends with one.
// The length must be exact, since the kernel takes each byte of an abstract name as part of it.
// Both "/x" as a path and "xy" as an abstract name count three bytes after the family.
bool unix_socket_connects(std::string_view path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // Leaves room for the one NUL byte that either form needs: with a sun_path of 108 bytes, a
    // file path may have 107 characters and an abstract name 106.
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(address, length);
}

// The value of `key=` in one D-Bus address entry ("unix:path=/x,guid=..."), or empty.
std::string address_value(std::string_view entry, std::string_view key) {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view rest = entry.substr(colon + 1);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        // The '=' has to follow the key directly, so looking for "path" does not match a longer
        // key that begins with it. The strict size test keeps the index in range.
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
            return std::string(pair.substr(key.size() + 1));
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return {};
}

// --- the inhibitor child --------------------------------------------------------------------

struct InhibitorChild {
    // Also the id of the child's process group, which is why stop_inhibitor can signal the negated
    // value.
    pid_t pid = -1;
    // The lock types the child was started with. A change compares them with the types now needed
    // to see whether the child must be replaced.
    std::string what;
};

// True once `pid` has ended, reaping it. A child that someone else reaped has ended too.
bool reaped(pid_t pid, int* status) {
    for (;;) {
        const pid_t rc = ::waitpid(pid, status, WNOHANG);
        if (rc == pid)
            return true;
        // With WNOHANG, 0 means that the child is still running.
        if (rc == 0)
            return false;
        // With any other error the exit status cannot be had, and -1 stands for that;
        // exit_description knows the value.
        if (errno == EINTR)
            continue;
        *status = -1;
        return true;
    }
}

// Whether `pid` has started a process of its own: the inhibitor starts its command only once
// it holds the lock.
bool has_child_process(pid_t pid) {
    // The thread id equals the process id, so this is the list of the main thread's children.
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid, pid));
    if (children) {
        std::string first;
        // One readable word is one child's id. An empty list fails the read and gives false.
        return static_cast<bool>(children >> first);
    }
    // Kernels without the children file: look for a process whose parent is `pid`.
    std::error_code ec;
    // Uses the forms that report through `ec`, so trouble while walking the folder ends the search
    // instead of throwing.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        // The process may have ended since the folder was listed, so an unreadable entry is passed
        // over.
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // Parsing starts after the last parenthesis, so a line such as "42 (a) b) S 7" still gives
        // state S and parent 7.
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid)
            return true;
    }
    return false;
}

// Takes what is in the pipe now. `fd` must be non-blocking, because a process that still holds the
// write end would otherwise keep the read waiting. The size is tested before each read, so the
// result may pass 4096, up to 4095 + 512 = 4607 bytes. Trailing line ends and spaces go, as the
// text is put inside a longer message.
std::string read_available(int fd) {
    std::string out;
    char buffer[512];
    while (out.size() < 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

// -1 comes from `reaped` and is no wait status, so it is sorted out before the macros look at the
// bits.
std::string exit_description(int status) {
    if (status == -1)
        return "it ended at once";
    if (WIFEXITED(status))
        return fmt::format("it ended at once with exit status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return fmt::format("it ended at once on signal {}", WTERMSIG(status));
    return "it ended at once";
}

// Ends the child's whole process group (the inhibitor and the command it runs) and reaps it.
void stop_inhibitor(const InhibitorChild& child) {
    ::kill(-child.pid, SIGTERM);
    int status = 0;
    // The group has been sent SIGTERM by now. The caller may block here for about a second before
    // SIGKILL follows.
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!reaped(child.pid, &status)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child.pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so a wait without a limit is acceptable here.
            // It collects the child, which would otherwise stay behind as a zombie.
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Ties the release of both spawn objects to the scope, so that each return of start_inhibitor
// frees them. Copying is off because two copies would destroy the same objects twice.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Runs the program with `sleep infinity` as its command and returns once that command shows up as
// a child process, the sign that the lock is held. Blocks until then or until the timeout. On
// failure no child is left: it has either been reaped or is ended by stop_inhibitor.
Result<InhibitorChild> start_inhibitor(const fs::path& program, const std::string& what, std::string_view why,
                                       std::chrono::milliseconds timeout) {
    const std::string name = program.filename().string();
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started by this process. The copy made
    // on the child's stderr does not carry the flag, so the inhibitor can still write to it.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(AppError::os(fmt::format("{}: {}", name, errno_text(errno))));
    UniqueFd error_read(pipe_fds[0]);
    UniqueFd error_write(pipe_fds[1]);
    ::fcntl(error_read.get(), F_SETFL, O_NONBLOCK);

    std::vector<std::string> args{
        program.string(), "--what=" + what, "--who=Veltra", fmt::format("--why={}", why),
        "--mode=block",   "sleep",          "infinity"};
    // These pointers lead into the strings of `args`, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, error_write.get(), STDERR_FILENO);
    // The child starts with no signal blocked and with default handling, whatever this process has
    // set. An inherited block on SIGTERM would make each stop run into the grace period.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    // Its own process group, so that ending it also ends the command it runs.
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setflags(&setup.attr,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    // This process must give up its write end, or the pipe would never reach its end after the
    // child is gone.
    error_write.reset();
    // posix_spawn returns the error code itself, so errno is not consulted.
    if (rc != 0)
        return fail(AppError::os(fmt::format("could not start {}: {}", name, errno_text(rc))));

    InhibitorChild child{pid, what};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Comes before the look into /proc: until the child is reaped its id cannot go to another
        // process, so has_child_process looks at the right one.
        if (reaped(pid, &status)) {
            // What the program wrote to stderr explains more than its exit status, so it goes
            // first in the message when there is any.
            const std::string said = read_available(error_read.get());
            return fail(AppError::os(
                said.empty() ? fmt::format("{} could not hold the lock: {}", name, exit_description(status))
                             : fmt::format("{} could not hold the lock: {} ({})", name, said,
                                           exit_description(status))));
        }
        if (has_child_process(pid))
            return child;
        // Tested after both looks at the child, so even a timeout of zero gets one full round.
        if (std::chrono::steady_clock::now() >= deadline) {
            stop_inhibitor(child);
            return fail(
                AppError::os(fmt::format("{} did not hold the lock within {} ms", name, timeout.count())));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The system requirement maps to "sleep" and the display requirement to "idle". An empty result
// means that no inhibitor is needed.
std::string inhibitor_what(bool system, bool display) {
    if (system && display)
        return "sleep:idle";
    if (system)
        return "sleep";
    if (display)
        return "idle";
    return {};
}

AppError invalid_handle() {
    return sys::power_request_error(sys::kErrorInvalidHandle,
                                    emulated::emulated_error_message(sys::kErrorInvalidHandle));
}

}  // namespace

// The first executable regular file wins. Empty PATH entries, which a shell takes as the current
// folder, are skipped, so "/a::/b" searches /a and then /b.
std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders = folders.substr(colon + 1);
    }
}

// Decides whether Automatic may pick the inhibitor. An address this function cannot test, such as
// one that is not a unix socket, counts as reachable, and a failure then shows when the inhibitor
// starts.
bool system_bus_reachable() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address)
        return unix_socket_connects(kStandardSystemBus, false);
    std::string_view entry(address);
    // The variable may list several addresses separated by ';', of which the first is tested.
    entry = entry.substr(0, entry.find(';'));
    if (!entry.starts_with("unix:"))
        return true;
    if (auto path = address_value(entry, "path"); !path.empty())
        return unix_socket_connects(path, false);
    if (auto name = address_value(entry, "abstract"); !name.empty())
        return unix_socket_connects(name, true);
    return true;
}

// One open request. Its change mutex orders the changes of one request, so two calls on the
// same request never run two inhibitors' hand-over at once; it is held while a child starts or
// stops. The data mutex guards the fields only, so a look at the request never waits for a
// child. Other requests are not held up by either.
struct LinuxPowerRequests::Request {
    std::mutex change_mutex;
    std::mutex mutex;
    // Backend, reason, program and machine id are set before the request enters the map and stay
    // as they are, so `change` may read them without the data mutex.
    PowerRequestBackend backend = PowerRequestBackend::Emulated;
    std::string reason;
    fs::path program;
    std::string machine_id;
    // The requirements that last took effect; a change that fails leaves them as they were.
    bool system = false;
    bool display = false;
    // Set by close: a call that found the request just before it was closed must not start
    // an inhibitor nobody would end.
    bool closed = false;
    // Empty with the emulated backend, and with an inhibitor while neither requirement is set.
    std::optional<InhibitorChild> child;
};

LinuxPowerRequests::LinuxPowerRequests(LinuxPowerRequestOptions options) : m_options(std::move(options)) {}

// The handles are copied first, because closing inside the loop would lock m_mutex a second time
// and erase from the map being walked. Errors are dropped, as a destructor has no way to return
// them.
LinuxPowerRequests::~LinuxPowerRequests() {
    std::vector<PowerRequestHandle> open;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [handle, request] : m_requests)
            open.push_back(handle);
    }
    for (auto handle : open)
        (void)close_power_request(handle);
}

// Only prepares the request: an inhibitor starts with the first requirement that is set. The
// request enters the map last, so a failure on the way leaves no handle behind.
Result<PowerRequestHandle> LinuxPowerRequests::create_power_request(std::string_view reason) const {
    auto request = std::make_shared<Request>();
    request->reason = std::string(reason);

    PowerRequestBackend backend = m_options.backend;
    std::optional<fs::path> program;
    if (backend != PowerRequestBackend::Emulated) {
        // A program given in the options is taken as it is, without a search, so a wrong path
        // shows only when the first child is started.
        program = m_options.inhibit_program.empty() ? find_on_path(kInhibitProgram)
                                                    : std::optional<fs::path>(m_options.inhibit_program);
    }
    // Automatic falls back to the emulated machine when the program or the bus is missing. An
    // Inhibitor asked for by name does not, and fails without the program.
    if (backend == PowerRequestBackend::Automatic)
        backend = program && system_bus_reachable() ? PowerRequestBackend::Inhibitor
                                                    : PowerRequestBackend::Emulated;
    request->backend = backend;

    if (backend == PowerRequestBackend::Inhibitor) {
        if (!program)
            return fail(AppError::unsupported(fmt::format("{} was not found", kInhibitProgram)));
        request->program = std::move(*program);
    } else {
        if (!m_options.machine)
            return fail(AppError::unsupported("there is no emulated machine to record the power request in"));
        request->machine_id = TRY(emulated::add_power_request(*m_options.machine, reason));
    }

    std::lock_guard lock(m_mutex);
    // Counted up under the map's mutex, so two simultaneous calls cannot get the same handle.
    const PowerRequestHandle handle = m_next++;
    m_requests.emplace(handle, std::move(request));
    logger()->debug("power request {} held by {}", handle,
                    backend == PowerRequestBackend::Inhibitor ? "an inhibitor" : "the emulated machine");
    return handle;
}

// The shared pointer keeps the request alive for the caller even if it is closed right after the
// lookup; `closed` then tells the caller so.
std::shared_ptr<LinuxPowerRequests::Request> LinuxPowerRequests::find(PowerRequestHandle request) const {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(request);
    return it == m_requests.end() ? nullptr : it->second;
}

// Works on copies of the requirements and stores them only once the lock or the record is in
// place. If that step fails, the previous child and the previous requirements remain.
Result<> LinuxPowerRequests::change(PowerRequestHandle handle, PowerRequestType type, bool required) const {
    auto request = find(handle);
    if (!request)
        return fail(invalid_handle());
    // Only changes wait here; the fields are read and set under the data mutex alone.
    std::lock_guard changing(request->change_mutex);
    bool system = false;
    bool display = false;
    std::string held;
    {
        std::lock_guard lock(request->mutex);
        // The change mutex stays held from here to the end, and close takes it too, so the request
        // cannot be closed between this test and the hand-over.
        if (request->closed)
            return fail(invalid_handle());
        system = request->system;
        display = request->display;
        held = request->child ? request->child->what : std::string();
    }
    (type == PowerRequestType::SystemRequired ? system : display) = required;

    std::optional<InhibitorChild> old;
    if (request->backend == PowerRequestBackend::Emulated) {
        TRY(emulated::set_power_requirement(*m_options.machine, request->machine_id, type, required));
    } else if (const std::string what = inhibitor_what(system, display); what != held) {
        // With "sleep" held, requiring the display as well needs "sleep:idle" and starts a new
        // child, while requiring the system again changes nothing. When the last requirement is
        // cleared, `next` stays empty and the old child is only stopped.
        std::optional<InhibitorChild> next;
        if (!what.empty())
            next = TRY(start_inhibitor(request->program, what, request->reason, m_options.start_timeout));
        // Locked only for the swap. The slow start above ran without this mutex, so backend_of and
        // inhibitor_pid do not wait for it.
        std::lock_guard lock(request->mutex);
        old = std::exchange(request->child, std::move(next));
    }
    {
        std::lock_guard lock(request->mutex);
        request->system = system;
        request->display = display;
    }
    // The new lock is held before the old one goes.
    if (old)
        stop_inhibitor(*old);
    return {};
}

Result<> LinuxPowerRequests::set_power_request(PowerRequestHandle request, PowerRequestType type) const {
    return change(request, type, true);
}

Result<> LinuxPowerRequests::clear_power_request(PowerRequestHandle request, PowerRequestType type) const {
    return change(request, type, false);
}

// Erasing the entry first makes the handle invalid for new calls, so a second close fails. Then it
// waits for a change still under way, whose child it takes over and ends.
Result<> LinuxPowerRequests::close_power_request(PowerRequestHandle handle) const {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_requests.find(handle);
        if (it == m_requests.end())
            return fail(invalid_handle());
        request = std::move(it->second);
        m_requests.erase(it);
    }
    std::lock_guard changing(request->change_mutex);
    std::optional<InhibitorChild> child;
    {
        std::lock_guard lock(request->mutex);
        // A change that was waiting for the change mutex sees this as soon as it gets its turn and
        // gives up.
        request->closed = true;
        child = std::exchange(request->child, std::nullopt);
    }
    if (child)
        stop_inhibitor(*child);
    // A failure here is returned, but the handle is gone by then and the close cannot be repeated.
    if (request->backend == PowerRequestBackend::Emulated)
        TRY(emulated::remove_power_request(*m_options.machine, request->machine_id));
    return {};
}

std::optional<PowerRequestBackend> LinuxPowerRequests::backend_of(PowerRequestHandle handle) const {
    auto request = find(handle);
    if (!request)
        return std::nullopt;
    std::lock_guard lock(request->mutex);
    return request->backend;
}

// Gives nothing both for an unknown handle and for a request without a child. The id is a
// snapshot: a change or close may end that process as soon as the mutex is released.
std::optional<pid_t> LinuxPowerRequests::inhibitor_pid(PowerRequestHandle handle) const {
    auto request = find(handle);
    if (!request)
        return std::nullopt;
    std::lock_guard lock(request->mutex);
    if (!request->child)
        return std::nullopt;
    return request->child->pid;
}

}  // namespace veltra::platform
