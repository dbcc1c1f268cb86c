/*
 * Lets a check meet real permission refusals, which root would bypass. The ids are changed in a
 * forked child, so the test process keeps its own, and the answer returns through a pipe.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>

namespace veltra::test {

std::string without_privilege(const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return body();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Groups go before the user id: once that is dropped, the process may no longer change
        // them.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                             ::setresuid(65534, 65534, 65534) == 0;
        const std::string out = dropped ? body() : "could not drop privileges";
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Read to the end before waiting: a child whose answer overfills the pipe blocks until someone
    // reads.
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace veltra::test
