/*
 * Holds silent connections open on a Unix socket and tells whether a peer has hung up. The sockets
 * are non-blocking, so a full listen queue comes back as EAGAIN and the caller's patience, not the
 * kernel, limits the wait.
 */
#include "support/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace veltra::test {

using namespace std::chrono_literals;

std::vector<platform::UniqueFd> open_idle_connections(const std::filesystem::path& socket_file, int count,
                                                      std::chrono::milliseconds patience) {
    // Through the open folder, so that a folder of any length fits the address.
    platform::UniqueFd folder(::open(socket_file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Resolved through this process's own descriptor table, so `folder` has to stay open until the
    // last connect. The file name itself still has to fit in the small fixed `sun_path`.
    const std::string path =
        "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket_file.filename().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::vector<platform::UniqueFd> open;
    while (static_cast<int>(open.size()) < count && std::chrono::steady_clock::now() < deadline) {
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            open.push_back(std::move(fd));
        else if (errno == EAGAIN)
            std::this_thread::sleep_for(5ms);  // the queue is full until the listener takes one
        else
            break;
    }
    return open;
}

bool closed_by_peer(int fd, std::chrono::milliseconds patience) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
        return false;
    char byte = 0;
    // Poll also wakes for data and errors. Only a read of 0 bytes is an orderly close: waiting
    // data gives 1 and a reset gives -1, and both answer false.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace veltra::test
