/*
 * Lets one process at a time own a data folder, and has later starts ask it for an answer over a
 * Unix socket in that folder. claim_instance decides by the lock: its holder replaces any leftover
 * socket and gets a LinuxPrimaryInstance, while another start goes through a LinuxCaller and gets
 * the answer's text. After serve(), a single loop polls the listener, a stop pipe and the callers;
 * the list of callers is local to that loop and needs no mutex. Removing the socket file is right
 * only with the lock held, so the primary keeps the lock as long as it exists.
 */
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
#include "sys/instance_channel.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sys::instance_channel;

namespace {

constexpr std::string_view kLockName = "single-instance.lock";
constexpr std::string_view kSocketName = "single-instance.sock";
// Connections beyond this many close the oldest, so idle ones cannot use up the descriptors.
constexpr std::size_t kMaxCallers = 64;

// Takes the cause from errno, which a later system call may overwrite, so it belongs directly on
// the failing branch.
AppError errno_error(std::string_view context) {
    return AppError::io(std::error_code(errno, std::generic_category()), context);
}

// The socket's address through the open folder, so that a data folder of any length fits.
sockaddr_un socket_address(int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux. Even a ten-digit descriptor makes a path of 45
    // characters, so the copy with its terminator fits. The address works only in this process and
    // only while `folder_fd` stays open.
    const std::string path = fmt::format("/proc/self/fd/{}/{}", folder_fd, kSocketName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool same_user(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's identity, so the peer cannot choose it. A failed query counts
    // as another user.
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// False when `deadline` passed first or the socket failed.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so an interrupted poll does not start the patience over. The
        // cast rounds down, so less than a whole millisecond counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // Also true for a hang-up or an error on the socket; the read that follows then reports
        // it.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Reads until the peer closes, at most kMaxAnswer bytes.
std::optional<std::string> read_text(int fd, std::chrono::steady_clock::time_point deadline) {
    // The text counts only once the peer has closed. A timeout, an error or reaching kMaxAnswer
    // gives none, so a caller does not mistake a part for the whole.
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
        // With MSG_NOSIGNAL a peer that has gone makes send fail with EPIPE; otherwise SIGPIPE
        // would by default end the process. A send may take only part of the text, and the rest
        // goes in the next round.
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
struct Connection {
    UniqueFd fd;
    // Set once on accepting and not extended by progress, so it covers the request and the answer
    // together.
    std::chrono::steady_clock::time_point deadline;
    std::string request;  // read so far
    std::string answer;   // left to send once the request is in
    // Turns true once, when the request is complete; from then on the loop waits for room to write
    // instead of for input.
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
        // The byte makes the stop pipe readable, which wakes the loop even from a poll without a
        // timeout.
        m_serving.stop([this] { [[maybe_unused]] auto woken = ::write(m_stop_write.get(), "x", 1); });
        // Still ours: the lock is held until this object goes.
        ::unlinkat(m_folder.get(), std::string(kSocketName).c_str(), 0);
    }

    void serve(Answer answer) override {
        // The answer function moves into the closure, so the reference loop() holds stays valid
        // while it runs.
        m_serving.start([this, answer = std::move(answer)] { loop(answer); });
    }

  private:
    void loop(const Answer& answer) {
        set_current_thread_name("veltra-instance");
        std::deque<Connection> callers;
        std::vector<pollfd> fds;
        for (;;) {
            // Slot 0 is the listener, slot 1 the stop pipe, and callers[i] has slot i + 2. The
            // list is built anew each round because callers come and go and change from reading to
            // writing.
            fds.assign({{.fd = m_listener.get(), .events = POLLIN, .revents = 0},
                        {.fd = m_stop_read.get(), .events = POLLIN, .revents = 0}});
            for (const auto& caller : callers)
                fds.push_back({.fd = caller.fd.get(),
                               .events = static_cast<short>(caller.answered ? POLLOUT : POLLIN),
                               .revents = 0});
            if (::poll(fds.data(), fds.size(), poll_timeout(callers)) < 0) {
                if (errno == EINTR)
                    continue;
                log_stopped(std::strerror(errno));
                return;
            }
            // Looked at before any caller, so a stop does not wait for open connections to finish.
            if (fds[1].revents != 0)
                return;
            const auto now = std::chrono::steady_clock::now();
            // Survivors are gathered apart: erasing from `callers` during the pass would shift the
            // indexes that tie it to `fds`.
            std::deque<Connection> still;
            for (std::size_t i = 0; i < callers.size(); ++i) {
                Connection& caller = callers[i];
                // A ready caller takes its step before its deadline is checked, so an exchange
                // that finishes in this round counts even if time has just run out.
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
            // New callers come last, since they have no slot in this round's `fds`; the next round
            // polls them.
            if (fds[0].revents != 0)
                accept_callers(callers);
        }
    }

    static int poll_timeout(const std::deque<Connection>& callers) {
        // No caller means no deadline, and -1 lets poll wait until the listener or the stop pipe
        // wakes it.
        if (callers.empty())
            return -1;
        auto first = callers.front().deadline;
        for (const auto& caller : callers)
            first = std::min(first, caller.deadline);
        // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until
        // the deadline, whereas 1 ms sleeps past it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()).count();
        // A deadline already passed gives a negative count, which poll would take as no timeout at
        // all; 0 makes it return at once.
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
    }

    void accept_callers(std::deque<Connection>& callers) {
        for (;;) {
            // The listener does not block, so an empty queue ends this loop with EAGAIN. The
            // accepted socket does not block either, or one slow caller would hold up the rest.
            UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() < 0) {
                // ECONNABORTED concerns one peer that left before it was accepted; others may be
                // queued behind it.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // The folder's permissions are the first wall; the peer's user is the second.
            if (!same_user(peer.get())) {
                log_served(Served::OtherUser);
                continue;
            }
            // Callers are appended at the back and keep their order in the loop, so the front is
            // the oldest. With 64 held, the next one pushes that out.
            if (callers.size() == kMaxCallers) {
                logger()->warn("closed the oldest of {} waiting connections on the single-instance channel",
                               kMaxCallers);
                callers.pop_front();
            }
            callers.push_back(Connection{.fd = std::move(peer),
                                         .deadline = std::chrono::steady_clock::now() + kRequestPatience,
                                         .request = {},
                                         .answer = {},
                                         .answered = false});
        }
    }

    // One step of a caller whose socket is ready. False: it is done with, either way.
    static bool advance(Connection& caller, const Answer& answer) {
        // A request may arrive in pieces over several steps; each is appended and the whole judged
        // again.
        if (!caller.answered) {
            char buffer[64];
            const ssize_t got = ::read(caller.fd.get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return true;
            if (got > 0)
                caller.request.append(buffer, static_cast<std::size_t>(got));
            // A peer that closes before its request is complete, or whose read fails, is treated
            // like one that sent a bad request.
            const RequestState state = got > 0 ? request_state(caller.request) : RequestState::Refused;
            if (state == RequestState::Refused) {
                log_served(Served::UnreadableRequest);
                return false;
            }
            if (state == RequestState::Partial)
                return true;
            // The answer may carry a one-time address: it goes to that start only, never to the log.
            caller.answer = answer();
            // Goes straight on to the send without another poll. If the socket has no room, EAGAIN
            // keeps the caller and the loop waits for POLLOUT.
            caller.answered = true;
        }
        const ssize_t put = ::send(caller.fd.get(), caller.answer.data(), caller.answer.size(), MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (put <= 0) {
            log_served(Served::LeftUnanswered);
            return false;
        }
        // What was sent is removed: if 600 of 1000 bytes went out, the next step starts with the
        // remaining 400.
        caller.answer.erase(0, static_cast<std::size_t>(put));
        if (!caller.answer.empty())
            return true;
        log_served(Served::Answered);
        // Dropping the connection is part of the protocol: read_text on the other side takes the
        // close as the end of the answer.
        return false;
    }

    // Members are destroyed in reverse order, so the lock, declared first, goes last, after the
    // sockets and the folder.
    InstanceLock m_lock;
    UniqueFd m_folder;
    UniqueFd m_listener;
    UniqueFd m_stop_read;
    UniqueFd m_stop_write;
    // Declared last and so destroyed first, while the descriptors its loop uses still exist.
    ServingThread m_serving;
};

Result<UniqueFd> open_folder(const fs::path& data_folder) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec)
        return fail(AppError::io(ec, data_folder.string()));
    // O_PATH is enough because the descriptor only anchors paths and the calls that take a folder;
    // nothing is read through it. O_DIRECTORY refuses a path that names anything else.
    UniqueFd folder(::open(data_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return fail(errno_error(data_folder.string()));
    return folder;
}

Result<std::unique_ptr<PrimaryInstance>> become_primary(InstanceLock lock, UniqueFd folder,
                                                        const fs::path& data_folder) {
    // A string, because unlinkat and fchmodat need a terminated name, which a string_view does not
    // promise.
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
    // Connects are accepted into the queue only from here on; an earlier one gets ECONNREFUSED,
    // which LinuxCaller reports as a channel that may come up. Starts that arrive before serve()
    // wait in this queue.
    if (::listen(listener.get(), 8) != 0)
        return fail(errno_error(socket_path.string()));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        return fail(errno_error("the single-instance channel"));
    return std::unique_ptr<PrimaryInstance>(std::make_unique<LinuxPrimaryInstance>(
        std::move(lock), std::move(folder), std::move(listener), UniqueFd(stop[0]), UniqueFd(stop[1])));
}

// A later start's socket calls.
class LinuxCaller final : public Caller {
  public:
    // The address goes through `folder_fd`, so the folder has to stay open as long as this object
    // is used to connect.
    explicit LinuxCaller(int folder_fd, fs::path socket_path)
        : m_address(socket_address(folder_fd)), m_socket_path(std::move(socket_path)) {}

    Result<std::optional<NotReached>> connect() override {
        // Without blocking: a first start that hangs leaves its queue full, and a blocking
        // connect would wait as long as it hangs. A full queue is tried again like a channel
        // not up yet, until the connect patience runs out.
        m_channel = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (m_channel.get() < 0)
            return fail(errno_error("the single-instance socket"));
        const auto* address = reinterpret_cast<const sockaddr*>(&m_address);
        if (::connect(m_channel.get(), address, sizeof m_address) == 0) {
            // Blocking again once connected, because write_all takes EAGAIN for a failure. Reading
            // stays bounded, as read_text polls against its deadline before each read.
            const int flags = ::fcntl(m_channel.get(), F_GETFL);
            if (flags < 0 || ::fcntl(m_channel.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return fail(errno_error("the single-instance socket"));
            // An empty optional means connected; a filled one says why not.
            return std::optional<NotReached>();
        }
        const std::error_code error(errno, std::generic_category());
        // ENOENT means no socket file yet, ECONNREFUSED a file no one listens on, and EAGAIN a
        // full queue. Each may pass while a first start is still setting up; other errors are
        // reported as final.
        return NotReached{.error = error,
                          .may_come_up = error.value() == ENOENT || error.value() == ECONNREFUSED ||
                                         error.value() == EAGAIN};
    }

    // A connect that does not block fails at once, so this pause sets the pace, at most about 20
    // tries a second.
    void pause(const NotReached&, Clock::time_point) override { std::this_thread::sleep_for(50ms); }

    // Asks about the peer of m_channel, so it has meaning only after connect() has succeeded.
    bool made_by_this_user() override { return same_user(m_channel.get()); }

    Result<void> send(std::string_view request, Clock::time_point) override {
        if (!write_all(m_channel.get(), request))
            return fail(errno_error(m_socket_path.string()));
        return {};
    }

    std::optional<std::string> receive(Clock::time_point deadline) override {
        return read_text(m_channel.get(), deadline);
    }

  private:
    sockaddr_un m_address;
    fs::path m_socket_path;
    UniqueFd m_channel;
};

}  // namespace

Result<InstanceClaim> claim_instance(const fs::path& data_folder, std::chrono::milliseconds answer_patience) {
    // Comes before the lock, since it creates the folder in which the lock file is placed.
    auto folder = TRY(open_folder(data_folder));
    auto lock = TRY(InstanceLock::acquire(data_folder / kLockName));
    // An empty result means another process holds the lock; a failure to try for it has already
    // been returned by TRY.
    if (!lock) {
        const fs::path socket_path = data_folder / kSocketName;
        // `folder` stays open in this scope until the exchange is over, as the caller's address
        // depends on it.
        LinuxCaller caller(folder.get(), socket_path);
        auto answer = TRY(ask_running_instance(caller, socket_path.string(), answer_patience));
        return InstanceClaim{.primary = nullptr, .running_answer = std::move(answer)};
    }
    // The lock is moved on, not taken again, so no other start can claim the folder between this
    // check and the socket's creation.
    auto primary = TRY(become_primary(std::move(*lock), std::move(folder), data_folder));
    return InstanceClaim{.primary = std::move(primary), .running_answer = {}};
}

}  // namespace veltra::platform
