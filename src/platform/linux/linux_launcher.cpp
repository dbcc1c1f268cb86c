#include "platform/linux/linux_launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/linux/spawn.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace {

auto logger() {
    return log::get("veltra_lib::platform::launcher");
}

// How long an opener may take to say that it failed; one still running then has handed over
// to what it opens.
constexpr auto kOpenerVerdictTime = std::chrono::seconds(2);

// An opener's exit status tells whether it opened anything; a program started for itself
// (a game) is watched by whoever started it, so only its start is checked.
enum class Verdict : std::uint8_t { ExitStatus, Started };

// Its output goes to the log line by line, for as long as anything it started holds the pipe.
void log_output(UniqueFd output, std::string name) {
    std::thread([fd = std::make_shared<UniqueFd>(std::move(output)), name = std::move(name)] {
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
}

// Starts `program` with `arguments` after its name, in a session of its own (a Ctrl+C meant
// for us does not reach it), in `working_folder` when one is given, with its output to our
// log. With Verdict::ExitStatus, answers its failure when it ends with a non-zero status
// within the verdict time.
Result<> start_detached(const std::string& program, std::vector<std::string> arguments, Verdict verdict,
                        const std::filesystem::path& working_folder = {}) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(AppError::os(fmt::format("{}: {}", program, std::strerror(errno))));
    UniqueFd output_read(pipe_fds[0]);
    UniqueFd output_write(pipe_fds[1]);
    auto spawned = spawn_program({.program = program,
                                  .arguments = std::move(arguments),
                                  .new_session = true,
                                  .output_fd = output_write.get(),
                                  .working_folder = working_folder});
    output_write.reset();
    const pid_t pid = TRY(std::move(spawned));
    log_output(std::move(output_read), program);

    // Reaped in the background, so no zombie is left behind.
    auto status = std::make_shared<std::promise<int>>();
    auto ended = status->get_future();
    std::thread([pid, status] {
        int code = 0;
        while (::waitpid(pid, &code, 0) < 0 && errno == EINTR) {
        }
        status->set_value(code);
    }).detach();
    if (verdict == Verdict::Started || ended.wait_for(kOpenerVerdictTime) != std::future_status::ready)
        return {};
    const int code = ended.get();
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
    return start_detached(m_options.opener, {folder.string()}, Verdict::ExitStatus);
}

Result<> LinuxLauncher::start_program(const std::filesystem::path& program,
                                      const std::filesystem::path& working_folder) const {
    if (!program.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", program.string())));
    return start_detached(program.string(), {}, Verdict::Started, working_folder);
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
