#include "platform/linux/linux_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace veltra::platform {

namespace {

// Frees the attribute objects however the spawn ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

auto logger() {
    return log::get("veltra_lib::platform::launcher");
}

// How long an opener may take to say that it failed; one still running then has started
// what it opens.
constexpr auto kOpenerVerdictTime = std::chrono::seconds(2);

// Starts `program` with `argument` as its only argument, without a shell. The child gets its
// own session (a Ctrl+C meant for us does not reach it), default signal handling and an empty
// signal mask (whatever the calling thread blocks or catches), /dev/null as input, a pipe to
// our log as output and none of our other descriptors. Answers its failure when it ends with
// a non-zero status within the verdict time.
Result<> start_detached(const std::string& program, const std::string& argument) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(AppError::os(fmt::format("{}: {}", program, std::strerror(errno))));
    UniqueFd output_read(pipe_fds[0]);
    UniqueFd output_write(pipe_fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string arg0 = program;
    std::string arg1 = argument;
    std::vector<char*> argv{arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    output_write.reset();
    if (rc != 0)
        return fail(AppError::os(fmt::format("{}: {}", program, std::strerror(rc))));

    // Its output goes to the log line by line, for as long as anything it started holds the pipe.
    std::thread([fd = std::make_shared<UniqueFd>(std::move(output_read)), name = program] {
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                if (end > 0)
                    logger()->info("{}: {}", name, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty())
            logger()->info("{}: {}", name, pending);
    }).detach();

    // Reaped in the background, so no zombie is left behind.
    auto status = std::make_shared<std::promise<int>>();
    auto verdict = status->get_future();
    std::thread([pid, status] {
        int code = 0;
        while (::waitpid(pid, &code, 0) < 0 && errno == EINTR) {
        }
        status->set_value(code);
    }).detach();
    if (verdict.wait_for(kOpenerVerdictTime) != std::future_status::ready)
        return {};
    const int code = verdict.get();
    if (WIFEXITED(code) && WEXITSTATUS(code) == 0)
        return {};
    const std::string how = WIFEXITED(code) ? fmt::format("exit status {}", WEXITSTATUS(code))
                                            : fmt::format("signal {}", WTERMSIG(code));
    return fail(AppError::os(fmt::format("{} failed ({}); its output is in the log", program, how)));
}

}  // namespace

Result<> LinuxLauncher::show_file(const std::filesystem::path& file) const {
    return open_folder(file.parent_path());
}

Result<> LinuxLauncher::open_folder(const std::filesystem::path& folder) const {
    // A relative text could read as an option of the opener.
    if (!folder.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", folder.string())));
    return start_detached(m_options.opener, folder.string());
}

Result<> LinuxLauncher::open_settings_page(std::string_view uri) const {
    if (!m_options.machine)
        return fail(AppError::os("no emulated machine to open Settings pages on"));
    auto recorded = emulated::record_launch(*m_options.machine, uri);
    if (!recorded)
        return fail(AppError::os(app_error_message(recorded.error())));
    return {};
}

}  // namespace veltra::platform
