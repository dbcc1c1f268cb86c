/*
 * Starts a program as the elevated helper and, inside that helper, checks who started it and
 * delivers its answer. run_helper_elevated passes the action and the reply path as arguments, puts
 * one end of a socket pair on kElevationFd and waits for the exit; take_reply_file then reads and
 * removes the reply. On the helper's side, started_by_elevation_launcher compares that socket's
 * maker with the parent process, ReplyFolder creates and writes the reply, and
 * open_elevated_machine supplies the operations on the emulated machine.
 */
#include "platform/elevation.h"
#include "sys/helper_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_network.h"
#include "platform/emulated/emulated_restore_points.h"
#include "platform/emulated/emulated_system.h"
#include "platform/linux/unique_fd.h"
#include "sys/elevated_runner.h"

extern char** environ;

namespace veltra::platform {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::app::elevated");
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// The helper's environment: ours with the overrides set.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    // Overridden names are left out of the copy and appended afterwards, so that each appears
    // once: with HOME set to /x, an inherited HOME=/root is dropped and HOME=/x is added.
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && overrides.contains(std::string(entry.substr(0, eq))))
            continue;
        out.emplace_back(entry);
    }
    for (const auto& [key, value] : overrides)
        out.push_back(key + "=" + value);
    return out;
}

// The pointers borrow the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The closing null is the end mark that posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A started helper and this process's end of the socket pair. Whoever holds it must also reap
// `pid`, or the ended helper stays a zombie.
struct Spawned {
    pid_t pid;
    UniqueFd launcher_end;
};

// Starts the helper with its argument vector (no shell) and the launcher's mark on kElevationFd.
Result<Spawned> spawn_helper(const fs::path& exe, std::vector<std::string> args,
                             const std::map<std::string, std::string>& overrides) {
    int pair[2];
    // Both ends are close-on-exec, so the helper inherits only the copy that dup2 makes. The
    // kernel notes this process as the pair's maker, which is what started_by_elevation_launcher
    // reads.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(AppError::os(fmt::format("{}: {}", sys::kNotStartedText, errno_text(errno))));
    UniqueFd launcher_end(pair[0]);
    UniqueFd child_end(pair[1]);
    // dup2 onto the same number would keep close-on-exec set, so keep the source clear of it.
    if (child_end.get() == sys::kElevationFd) {
        // F_DUPFD_CLOEXEC picks the lowest free number from kElevationFd + 1 up, so source and
        // target now differ. launcher_end needs no such step: if it has that number, dup2 replaces
        // it in the child alone.
        child_end = UniqueFd(::fcntl(sys::kElevationFd, F_DUPFD_CLOEXEC, sys::kElevationFd + 1));
        if (child_end.get() < 0)
            return fail(AppError::os(fmt::format("{}: {}", sys::kNotStartedText, errno_text(errno))));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The actions run in the child, before the program is loaded. The copy that dup2 makes has
    // close-on-exec cleared, so it survives into the helper.
    posix_spawn_file_actions_adddup2(&actions, child_end.get(), sys::kElevationFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Whatever this process blocks or ignores is not the helper's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags posix_spawn ignores the mask and the default set given above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto env = child_environment(overrides);
    // `argv` and `envp` point into `args` and `env`, which must not be touched until posix_spawn
    // returns.
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0)
        return fail(AppError::os(fmt::format("{}: {}", sys::kNotStartedText, errno_text(rc))));
    return Spawned{pid, std::move(launcher_end)};
}

// Waits up to `timeout` for the helper to end and reaps it: its exit status (-1 when it cannot
// be told), or none while it is still running.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable when the process ends, so poll can wait for that with a time limit,
    // which waitpid lacks. If it cannot be opened, the loop falls back to short sleeps.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        int status = 0;
        // Looked at before the deadline, so a helper that has already ended is reaped even with a
        // timeout of zero.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A death by signal is reported as shells do: SIGKILL, number 9, gives 137.
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        // Any other failure, such as ECHILD when there is no such child to wait for, will not pass
        // by waiting. EINTR goes on to the deadline check.
        if (done < 0 && errno != EINTR)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // Whatever ends the wait, the loop returns to waitpid, which alone decides whether the
        // helper has ended. One poll lasts at most 60 s, so a long timeout is waited out in
        // several rounds and the count fits an int.
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// A helper left running after a time-out is still reaped when it ends.
void reap_later(pid_t pid) {
    // The thread takes `pid` by value because it outlives this call. It blocks until the helper
    // ends, however long that takes.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

}  // namespace veltra::platform

namespace veltra::sys {

using namespace platform;

Result<fs::path> own_executable() {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return fail(AppError::io(ec, "/proc/self/exe"));
    // Once an update was installed over the running file, the link names the old one as
    // deleted; the program's path is the new file's.
    constexpr std::string_view kDeleted = " (deleted)";
    // For example, "/opt/app (deleted)" becomes "/opt/app"; a path without the ending is kept as
    // it is.
    if (exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
    return fs::path(exe);
}

// Neither end tells whether the action succeeded: Exited says only that the helper is gone,
// whatever its code, and the caller has to read the reply.
Result<HelperEnd> run_helper_elevated(const HelperLaunch& launch) {
    const std::string exe = launch.executable.string();
    auto spawned = TRY(spawn_helper(launch.executable,
                                    {exe, std::string(sys::kElevatedSwitch), launch.encoded_action,
                                     std::string(sys::kResultSwitch), launch.reply.string()},
                                    launch.environment));
    const auto exit_code = wait_for_exit(spawned.pid, launch.timeout);
    // The helper is not killed on a time-out, so it may still be acting, and may still write its
    // reply, after TimedOut was returned.
    if (!exit_code) {
        reap_later(spawned.pid);
        logger()->warn("elevated helper {} timed out", spawned.pid);
        return HelperEnd::TimedOut;
    }
    spawned.launcher_end.reset();
    // The answer is the reply alone; the code only helps whoever reads the log.
    logger()->info("elevated helper ended with exit code {}", *exit_code);
    return HelperEnd::Exited;
}

// Consumes the reply: once the folder is open, the name is removed whether or not its content was
// accepted. A missing, oversized or non-regular file gives none.
std::optional<std::string> take_reply_file(const fs::path& folder, const std::string& name,
                                           std::size_t max_bytes) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return std::nullopt;
    std::optional<std::string> text;
    {
        // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps a FIFO there from holding up
        // the open. Both are looked up in the folder already opened, even if its path is renamed
        // meanwhile.
        UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= max_bytes) {
            // One byte more than allowed, so that a file that grew after fstat shows: with a limit
            // of 100, reading 101 bytes means too long, and the text is refused.
            std::string bytes(max_bytes + 1, '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            if (got <= max_bytes) {
                bytes.resize(got);
                text = std::move(bytes);
            }
        }
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
    return text;
}

// --- helper side --------------------------------------------------------------------------

}  // namespace veltra::sys

namespace veltra::platform {

// Accepts only a real folder, not a link at the last part of the path, that belongs to this
// process's effective user. The checks are made on the open descriptor, which create_reply then
// uses, so they hold for the very folder the reply goes into.
std::optional<ReplyFolder> ReplyFolder::open(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    return ReplyFolder(folder, fd);
}

// The source is left with -1 in both descriptors, so its destructor closes nothing that now
// belongs to the new object.
ReplyFolder::ReplyFolder(ReplyFolder&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_native(std::exchange(other.m_native, -1)),
      m_reply(std::exchange(other.m_reply, -1)) {}

ReplyFolder::~ReplyFolder() {
    if (m_reply >= 0)
        ::close(static_cast<int>(m_reply));
    if (m_native >= 0)
        ::close(static_cast<int>(m_native));
}

// False while a reply is already open. O_EXCL demands a name not yet in use, so an existing file
// or link is neither opened nor cut short.
bool ReplyFolder::create_reply(const std::string& name) {
    if (m_reply >= 0)
        return false;
    const int fd = ::openat(static_cast<int>(m_native), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    m_reply = fd;
    return true;
}

void ReplyFolder::write_reply(std::string_view text) {
    if (m_reply < 0)
        return;
    // Taking the descriptor out of m_reply lets it be closed here once: the destructor then skips
    // it, and a second write_reply does nothing.
    UniqueFd file(static_cast<int>(std::exchange(m_reply, -1)));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Here the answer rests on the launcher's mark on kElevationFd, not on a user id of root.
bool helper_has_admin_rights() {
    return sys::started_by_elevation_launcher();
}

Result<ElevatedMachine> open_elevated_machine() {
    using emulated::Elevation;
    std::shared_ptr<const emulated::EmulatedMachine> machine =
        TRY(emulated::EmulatedMachine::open(emulated::default_machine_folder()));
    ElevatedMachine out;
    out.system = std::make_shared<emulated::EmulatedSystem>(machine, Elevation::Elevated);
    // Each callable holds its own share of `machine`, so the machine lives as long as the last of
    // them, even after `out` itself is gone.
    out.request_restore_point = [machine](std::string_view description) -> Result<std::uint32_t> {
        const auto request = TRY(emulated::request_restore_point(*machine, Elevation::Elevated, description));
        return request.status;
    };
    out.set_dns_servers = [machine](std::string_view adapter, const std::vector<std::string>& ipv4,
                                    const std::vector<std::string>& ipv6) {
        return emulated::set_dns_servers(*machine, Elevation::Elevated, adapter, ipv4, ipv6);
    };
    return out;
}

}  // namespace veltra::platform

namespace veltra::sys {

bool started_by_elevation_launcher() {
    struct stat st {};
    // In a process started without the mark, the number is usually closed or something other than
    // a socket, and the answer is false.
    if (::fstat(kElevationFd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(kElevationFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    // The pair was made by the process that started us, not handed over from elsewhere.
    const pid_t parent = ::getppid();
    // The launcher must still be running: once it ends, the helper gets another parent and the
    // pids no longer match. A pid of 0 stands for a peer that this pid namespace cannot see.
    return peer.pid > 0 && peer.pid == parent && peer.uid == ::geteuid();
}

}  // namespace veltra::sys
