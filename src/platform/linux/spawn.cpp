/*
 * Starts programs through posix_spawnp and, when asked, waits for them under a time limit.
 * spawn_program turns a request into file actions and signal attributes and hands back the process
 * id. run_program polls that id until the program ends or the limit passes, then turns the wait
 * status into an exit code or an error.
 */
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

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

}  // namespace

// The caller must wait on the returned id, as run_program does, or the ended child stays a zombie.
Result<pid_t> spawn_program(const SpawnRequest& request) {
    SpawnSetup setup;
    if (!request.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder.c_str());
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (request.discard_output) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (request.output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, request.output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, request.output_fd, STDERR_FILENO);
    }
    // Actions run in the order added: closing from descriptor 3 upwards any earlier would take
    // output_fd away before it is duplicated.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked or ignored signal would otherwise carry over into the program.
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.new_session)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attributes, flags);

    // argv points into these strings, so the list is complete before the first pointer is taken.
    std::vector<std::string> texts{request.program};
    texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, request.program.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not read here.
    if (rc != 0)
        return fail(AppError::os(fmt::format("{}: {}", request.program, std::strerror(rc))));
    return pid;
}

Result<int> run_program(const SpawnRequest& request, std::chrono::milliseconds limit) {
    const pid_t pid = TRY(spawn_program(request));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid gives 0 while the program runs. With a limit of 25 ms the checks fall at about 0,
    // 10, 20 and 30 ms, and the last one kills it.
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return fail(AppError::os(fmt::format("{}: {}", request.program, std::strerror(errno))));
        // The kill is followed by a blocking wait, which reaps the child.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return fail(AppError::os(fmt::format("{} did not finish", request.program)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A non-zero exit code is a result, not an error.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return fail(AppError::os(fmt::format("{} ended by signal {}", request.program, WTERMSIG(status))));
}

}  // namespace veltra::platform
