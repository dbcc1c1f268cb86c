#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/unique_fd.h"
#include "platform/thread_name.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLockName = "single-instance.lock";
constexpr std::string_view kSocketName = "single-instance.sock";
constexpr std::string_view kRequest = "veltra: again\n";
constexpr std::size_t kMaxAnswer = 4096;
// A later start that comes while the first one sets its channel up tries again for this long.
constexpr auto kConnectPatience = 3s;
// Each connection's own time to send its request and take its answer.
constexpr auto kRequestPatience = 2s;
// Connections beyond this many close the oldest, so idle ones cannot use up the descriptors.
constexpr std::size_t kMaxCallers = 64;

auto logger() {
    return log::get("veltra_lib::shell::single_instance");
}

AppError errno_error(std::string_view context) {
    return AppError::io(std::error_code(errno, std::generic_category()), context);
}

// The socket's address through the open folder, so that a data folder of any length fits.
sockaddr_un socket_address(int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = fmt::format("/proc/self/fd/{}/{}", folder_fd, kSocketName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool same_user(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// False when `deadline` passed first or the socket failed.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Reads until the peer closes, at most kMaxAnswer bytes.
std::optional<std::string> read_text(int fd, std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string text;
    char buffer[512];
    while (text.size() < kMaxAnswer) {
        if (!wait_for(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// One later start being served: its request is read and its answer written before its own
// deadline, beside every other caller, so an idle one holds up no one.
struct Caller {
    UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    std::string request;  // read so far
    std::string answer;   // left to send once the request is in
    bool answered = false;
};

class LinuxPrimaryInstance final : public PrimaryInstance {
  public:
    LinuxPrimaryInstance(InstanceLock lock, UniqueFd folder, UniqueFd listener, UniqueFd stop_read,
                         UniqueFd stop_write)
        : m_lock(std::move(lock)),
          m_folder(std::move(folder)),
          m_listener(std::move(listener)),
          m_stop_read(std::move(stop_read)),
          m_stop_write(std::move(stop_write)) {}

    ~LinuxPrimaryInstance() override {
        if (m_thread.joinable()) {
            [[maybe_unused]] auto woken = ::write(m_stop_write.get(), "x", 1);
            m_thread.join();
        }
        // Still ours: the lock is held until this object goes.
        ::unlinkat(m_folder.get(), std::string(kSocketName).c_str(), 0);
    }

    void serve(std::function<std::string()> answer) override {
        if (m_thread.joinable())
            return;
        m_thread = std::thread([this, answer = std::move(answer)] {
            set_current_thread_name("veltra-instance");
            loop(answer);
        });
    }

  private:
    void loop(const std::function<std::string()>& answer) {
        std::deque<Caller> callers;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{.fd = m_listener.get(), .events = POLLIN, .revents = 0},
                        {.fd = m_stop_read.get(), .events = POLLIN, .revents = 0}});
            for (const auto& caller : callers)
                fds.push_back({.fd = caller.fd.get(),
                               .events = static_cast<short>(caller.answered ? POLLOUT : POLLIN),
                               .revents = 0});
            if (::poll(fds.data(), fds.size(), poll_timeout(callers)) < 0) {
                if (errno == EINTR)
                    continue;
                logger()->error("the single-instance channel stopped: {}", std::strerror(errno));
                return;
            }
            if (fds[1].revents != 0)
                return;
            const auto now = std::chrono::steady_clock::now();
            std::deque<Caller> still;
            for (std::size_t i = 0; i < callers.size(); ++i) {
                Caller& caller = callers[i];
                if (fds[i + 2].revents != 0 && !advance(caller, answer))
                    continue;
                if (now >= caller.deadline) {
                    logger()->warn(caller.answered
                                       ? "a later start did not take its answer in time"
                                       : "closed a connection that sent no request in time on the "
                                         "single-instance channel");
                    continue;
                }
                still.push_back(std::move(caller));
            }
            callers = std::move(still);
            if (fds[0].revents != 0)
                accept_callers(callers);
        }
    }

    static int poll_timeout(const std::deque<Caller>& callers) {
        if (callers.empty())
            return -1;
        auto first = callers.front().deadline;
        for (const auto& caller : callers)
            first = std::min(first, caller.deadline);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
    }

    void accept_callers(std::deque<Caller>& callers) {
        for (;;) {
            UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // The folder's permissions are the first wall; the peer's user is the second.
            if (!same_user(peer.get())) {
                logger()->warn("refused a later start of another user on the single-instance channel");
                continue;
            }
            if (callers.size() == kMaxCallers) {
                logger()->warn("closed the oldest of {} waiting connections on the single-instance channel",
                               kMaxCallers);
                callers.pop_front();
            }
            callers.push_back(Caller{.fd = std::move(peer),
                                     .deadline = std::chrono::steady_clock::now() + kRequestPatience,
                                     .request = {},
                                     .answer = {},
                                     .answered = false});
        }
    }

    // One step of a caller whose socket is ready. False: it is done with, either way.
    static bool advance(Caller& caller, const std::function<std::string()>& answer) {
        if (!caller.answered) {
            char buffer[64];
            const ssize_t got = ::read(caller.fd.get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return true;
            if (got > 0)
                caller.request.append(buffer, static_cast<std::size_t>(got));
            if (got <= 0 || !kRequest.starts_with(caller.request)) {
                logger()->warn("refused an unreadable request on the single-instance channel");
                return false;
            }
            if (caller.request != kRequest)
                return true;
            // The answer may carry a one-time address: it goes to that start only, never to the log.
            caller.answer = answer();
            caller.answered = true;
        }
        const ssize_t put = ::send(caller.fd.get(), caller.answer.data(), caller.answer.size(), MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (put <= 0) {
            logger()->warn("a later start left before it was answered");
            return false;
        }
        caller.answer.erase(0, static_cast<std::size_t>(put));
        if (!caller.answer.empty())
            return true;
        logger()->info("answered a later start of Veltra");
        return false;
    }

    InstanceLock m_lock;
    UniqueFd m_folder;
    UniqueFd m_listener;
    UniqueFd m_stop_read;
    UniqueFd m_stop_write;
    std::thread m_thread;
};

Result<UniqueFd> open_folder(const fs::path& data_folder) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec)
        return fail(AppError::io(ec, data_folder.string()));
    UniqueFd folder(::open(data_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return fail(errno_error(data_folder.string()));
    return folder;
}

Result<std::unique_ptr<PrimaryInstance>> become_primary(InstanceLock lock, UniqueFd folder,
                                                        const fs::path& data_folder) {
    const std::string socket_name(kSocketName);
    const fs::path socket_path = data_folder / socket_name;
    // Left by a start that was killed; the lock says no one uses it.
    if (::unlinkat(folder.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(errno_error(socket_path.string()));
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0)
        return fail(errno_error("the single-instance socket"));
    const sockaddr_un address = socket_address(folder.get());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(errno_error(socket_path.string()));
    // Owner-only; one who connects before this is still refused by the peer check.
    if (::fchmodat(folder.get(), socket_name.c_str(), 0600, 0) != 0)
        return fail(errno_error(socket_path.string()));
    if (::listen(listener.get(), 8) != 0)
        return fail(errno_error(socket_path.string()));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        return fail(errno_error("the single-instance channel"));
    return std::unique_ptr<PrimaryInstance>(std::make_unique<LinuxPrimaryInstance>(
        std::move(lock), std::move(folder), std::move(listener), UniqueFd(stop[0]), UniqueFd(stop[1])));
}

Result<std::string> ask_running_instance(int folder_fd, const fs::path& data_folder,
                                         std::chrono::milliseconds answer_patience) {
    const fs::path socket_path = data_folder / kSocketName;
    const sockaddr_un address = socket_address(folder_fd);
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    UniqueFd channel;
    for (;;) {
        channel = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (channel.get() < 0)
            return fail(errno_error("the single-instance socket"));
        if (::connect(channel.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const std::error_code error(errno, std::generic_category());
        if ((error.value() != ENOENT && error.value() != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= deadline)
            return fail(
                AppError::io(error, fmt::format("Veltra is already running on this data folder, but its "
                                                "channel {} did not answer",
                                                socket_path.string())));
        std::this_thread::sleep_for(50ms);
    }
    // The answer must come from this user's own Veltra, not from whoever made the socket.
    if (!same_user(channel.get()))
        return fail(AppError::forbidden(
            fmt::format("{} belongs to another user; this start ends", socket_path.string())));
    if (!write_all(channel.get(), kRequest))
        return fail(errno_error(socket_path.string()));
    auto answer = read_text(channel.get(), answer_patience);
    if (!answer || answer->empty())
        return fail(AppError::other("Veltra is already running on this data folder, but it did not answer"));
    while (answer->ends_with('\n'))
        answer->pop_back();
    return *answer;
}

}  // namespace

Result<InstanceClaim> claim_instance(const fs::path& data_folder, std::chrono::milliseconds answer_patience) {
    auto folder = TRY(open_folder(data_folder));
    auto lock = TRY(InstanceLock::acquire(data_folder / kLockName));
    if (!lock) {
        auto answer = TRY(ask_running_instance(folder.get(), data_folder, answer_patience));
        return InstanceClaim{.primary = nullptr, .running_answer = std::move(answer)};
    }
    auto primary = TRY(become_primary(std::move(*lock), std::move(folder), data_folder));
    return InstanceClaim{.primary = std::move(primary), .running_answer = {}};
}

}  // namespace veltra::platform
