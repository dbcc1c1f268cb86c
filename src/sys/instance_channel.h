#pragma once

// The single-instance guard's channel, the same on every system: a later start sends one
// request and takes one answer from the first start. The platforms bring their own socket or
// pipe calls; the limits, the steps, the log lines and the errors are these.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/error.h"

namespace spdlog {
class logger;
}

namespace veltra::sys::instance_channel {

inline constexpr std::string_view kRequest = "veltra: again\n";
inline constexpr std::size_t kMaxAnswer = 4096;
// A later start that comes while the first one sets its channel up tries again for this long.
inline constexpr std::chrono::seconds kConnectPatience{3};
// Each connection's own time to send its request and take its answer.
inline constexpr std::chrono::seconds kRequestPatience{2};

std::shared_ptr<spdlog::logger> logger();

// --- the first start ----------------------------------------------------------------------

using Answer = std::function<std::string()>;

// The thread that answers later starts: started once, stopped before the channel goes.
class ServingThread {
  public:
    ServingThread() = default;
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;
    ~ServingThread();

    // Runs `loop` on a thread of its own; a second call does nothing.
    void start(std::function<void()> loop);
    // `wake` makes the loop return; this waits until it has. Nothing when it never started.
    void stop(const std::function<void()>& wake);

  private:
    std::thread m_thread;
};

// How far the request that a connection sent so far has come.
enum class RequestState { Partial, Whole, Refused };
RequestState request_state(std::string_view so_far);

// What became of one later start, as the log says it.
enum class Served { Answered, UnreadableRequest, OtherUser, LeftUnanswered };
void log_served(Served outcome);
void log_stopped(std::string_view why);

// --- a later start ------------------------------------------------------------------------

// One system's calls for a later start's question to the running instance.
class Caller {
  public:
    using Clock = std::chrono::steady_clock;
    // A try that did not reach the channel: `error` says why, `may_come_up` whether it is worth
    // trying again (the first start is still setting its channel up).
    struct NotReached {
        std::error_code error;
        bool may_come_up = false;
    };

    virtual ~Caller() = default;
    // Reaches the channel (none) or says why not; an error of its own ends the start.
    virtual Result<std::optional<NotReached>> connect() = 0;
    // Between two tries; at most until `deadline`.
    virtual void pause(const NotReached& why, Clock::time_point deadline) = 0;
    // Whether the channel reached was made by this user.
    virtual bool made_by_this_user() = 0;
    virtual Result<void> send(std::string_view request, Clock::time_point deadline) = 0;
    // The whole answer, at most kMaxAnswer bytes; none when it failed or did not come in time.
    virtual std::optional<std::string> receive(Clock::time_point deadline) = 0;
};

// The running instance's answer to a later start, or why there is none. `shown`: the
// channel's name in errors.
Result<std::string> ask_running_instance(Caller& caller, std::string_view shown,
                                         std::chrono::milliseconds answer_patience);

}  // namespace veltra::sys::instance_channel
