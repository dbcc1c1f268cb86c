#include "platform/linux/linux_launcher.h"

#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "platform/emulated/emulated_launches.h"
#include "platform/linux/spawn.h"

namespace veltra::platform {

namespace {

// Starts `program` with `arguments` after its name, in a session of its own (a Ctrl+C meant
// for us does not reach it), in `working_folder` when one is given, and does not wait for it.
Result<> start_detached(const std::string& program, std::vector<std::string> arguments,
                        const std::filesystem::path& working_folder = {}) {
    const pid_t pid = TRY(spawn_program(
        {.program = program, .arguments = std::move(arguments), .new_session = true, .working_folder = working_folder}));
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
    return start_detached(m_options.opener, {folder.string()});
}

Result<> LinuxLauncher::start_program(const std::filesystem::path& program,
                                      const std::filesystem::path& working_folder) const {
    if (!program.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", program.string())));
    return start_detached(program.string(), {}, working_folder);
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
