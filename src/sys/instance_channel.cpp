#include "sys/instance_channel.h"

#include <fmt/format.h>

#include "base/log.h"

namespace veltra::sys::instance_channel {

std::shared_ptr<spdlog::logger> logger() {
    return log::get("veltra_lib::shell::single_instance");
}

ServingThread::~ServingThread() {
    // The platform stops it before its channel goes; this is the last resort.
    if (m_thread.joinable())
        m_thread.join();
}

void ServingThread::start(std::function<void()> loop) {
    if (m_thread.joinable())
        return;
    m_thread = std::thread(std::move(loop));
}

void ServingThread::stop(const std::function<void()>& wake) {
    if (!m_thread.joinable())
        return;
    wake();
    m_thread.join();
}

RequestState request_state(std::string_view so_far) {
    if (so_far == kRequest)
        return RequestState::Whole;
    return kRequest.starts_with(so_far) ? RequestState::Partial : RequestState::Refused;
}

void log_served(Served outcome) {
    switch (outcome) {
        case Served::Answered:
            logger()->info("answered a later start of Veltra");
            return;
        case Served::UnreadableRequest:
            logger()->warn("refused an unreadable request on the single-instance channel");
            return;
        case Served::OtherUser:
            logger()->warn("refused a later start of another user on the single-instance channel");
            return;
        case Served::LeftUnanswered:
            logger()->warn("a later start left before it was answered");
            return;
    }
}

void log_stopped(std::string_view why) {
    logger()->error("the single-instance channel stopped: {}", why);
}

Result<std::string> ask_running_instance(Caller& caller, std::string_view shown,
                                         std::chrono::milliseconds answer_patience) {
    const auto deadline = Caller::Clock::now() + kConnectPatience;
    for (;;) {
        const auto missed = TRY(caller.connect());
        if (!missed)
            break;
        if (!missed->may_come_up || Caller::Clock::now() >= deadline)
            return fail(AppError::io(missed->error, fmt::format("Veltra is already running on this data "
                                                                "folder, but its channel {} did not answer",
                                                                shown)));
        caller.pause(*missed, deadline);
    }
    // The answer must come from this user's own Veltra, not from whoever made the channel.
    if (!caller.made_by_this_user())
        return fail(AppError::forbidden(fmt::format("{} belongs to another user; this start ends", shown)));
    TRY(caller.send(kRequest, Caller::Clock::now() + answer_patience));
    auto answer = caller.receive(Caller::Clock::now() + answer_patience);
    if (!answer || answer->empty())
        return fail(AppError::other("Veltra is already running on this data folder, but it did not answer"));
    while (answer->ends_with('\n'))
        answer->pop_back();
    return *answer;
}

}  // namespace veltra::sys::instance_channel
