#include "platform/linux/linux_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/emulated/emulated_launches.h"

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

// Starts `program` with `arguments` after its name, without a shell, and does not wait for
// it. The child gets its own session (a Ctrl+C meant for us does not reach it), default
// signal handling and an empty signal mask (whatever the calling thread blocks or catches),
// /dev/null as input and none of our other descriptors. `search` looks the program up on PATH;
// otherwise it is a path, started in `working_folder` when one is given.
Result<> start_detached(const std::string& program, std::vector<std::string> arguments, bool search,
                        const std::filesystem::path& working_folder = {}) {
    SpawnSetup setup;
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder.c_str());
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                           argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                          argv.data(), environ);
    if (rc != 0)
        return fail(AppError::os(fmt::format("{}: {}", program, std::strerror(rc))));
    // Reaped in the background, so no zombie is left behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace

Result<> LinuxLauncher::show_file(const std::filesystem::path& file) const {
    return open_folder(file.parent_path());
}

Result<> LinuxLauncher::open_folder(const std::filesystem::path& folder) const {
    // A relative text could read as an option of the opener.
    if (!folder.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", folder.string())));
    return start_detached(m_options.opener, {folder.string()}, true);
}

Result<> LinuxLauncher::start_program(const std::filesystem::path& program,
                                      const std::filesystem::path& working_folder) const {
    if (!program.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", program.string())));
    return start_detached(program.string(), {}, false, working_folder);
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
