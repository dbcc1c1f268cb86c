/*
 * Holds at most one power request at a time and swaps, ends or expires it on demand. Starting
 * builds the new request completely before it takes the mutex, and the three ways out (replace,
 * stop, expire) take the old session out under the mutex and release its request afterwards.
 * Whoever takes the session out of `m_session` owns its request and must release it. Nothing here
 * runs a timer: a session with an end time ends only when `expire_if_due` is called.
 */
#include "services/keep_awake.h"

#include <chrono>
#include <utility>

#include "base/record_fields.h"

namespace veltra::services {

using json::Json;

// This table decides what the JSON contains; a new status member is not sent until it has a line
// here.
constexpr auto record_fields(json::Of<KeepAwakeStatus>) {
    using S = KeepAwakeStatus;
    const std::tuple fields{
        json::required("on", &S::on),
        json::optional("since", &S::since),
        json::optional("until", &S::until),
        json::required("display", &S::display),
    };
    return json::record<S>("KeepAwakeStatus", fields);
}

json::Json keep_awake_status_to_json(const KeepAwakeStatus& status) {
    return json::write_record(status);
}

// The close comes last because the handle cannot be used for clearing once it is closed.
void release_power_request(const sys::PowerRequests& power, sys::PowerRequestHandle request) {
    (void)power.clear_power_request(request, sys::PowerRequestType::DisplayRequired);
    (void)power.clear_power_request(request, sys::PowerRequestType::SystemRequired);
    (void)power.close_power_request(request);
}

void emit_keep_awake(shell::EventHub& events, const KeepAwakeStatus& status) {
    events.emit(kKeepAwakeEvent, keep_awake_status_to_json(status));
}

KeepAwake::KeepAwake(std::shared_ptr<const sys::PowerRequests> power, NowFn now)
    : m_power(std::move(power)), m_now(std::move(now)) {}

// `m_power` may be null, but a session exists only after a request was created through it, so the
// dereference holds.
KeepAwake::~KeepAwake() {
    if (m_session)
        release_power_request(*m_power, m_session->request);
}

// An outgoing request is released after the lock is let go: on Linux that ends a child
// process, which no lock of the services object is held across.

Result<KeepAwakeStatus> KeepAwake::start_keep_awake(std::optional<std::uint32_t> minutes, bool display) {
    // No minutes means no end time, so only a given number is checked; 0 and 1441 are refused, 1
    // and 1440 pass.
    if (minutes && (*minutes < 1 || *minutes > kKeepAwakeMaxMinutes))
        return fail(AppError::invalid_input("choose between 1 minute and 24 hours"));

    KeepAwakeStatus status{.on = true, .since = m_now(), .display = display};
    // Started at 10:00 with 90 minutes, this adds 5400 seconds and gives 11:30.
    if (minutes)
        status.until = *status.since + std::chrono::seconds(std::uint64_t{*minutes} * 60);

    if (!m_power)
        return fail(AppError::unsupported("keeping the PC awake is not available on this system"));
    const sys::PowerRequestHandle request = TRY(m_power->create_power_request(kKeepAwakeReason));
    auto set = m_power->set_power_request(request, sys::PowerRequestType::SystemRequired);
    if (set && display)
        set = m_power->set_power_request(request, sys::PowerRequestType::DisplayRequired);
    // No session owns the new request yet, so it has to be released here or it would leak, perhaps
    // with the system requirement still set.
    if (!set) {
        release_power_request(*m_power, request);
        return fail(std::move(set).error());
    }

    std::optional<KeepAwakeSession> old;
    {
        std::lock_guard lock(m_mutex);
        // The new request is already in force, so the PC is never left without one between the two
        // sessions.
        old = std::exchange(m_session, KeepAwakeSession{request, status});
    }
    if (old)
        release_power_request(*m_power, old->request);
    return status;
}

bool KeepAwake::stop_keep_awake() {
    std::optional<KeepAwakeSession> old;
    {
        std::lock_guard lock(m_mutex);
        // Taking the session out in one locked step means that of two simultaneous callers only
        // one gets it and releases the request.
        old = std::exchange(m_session, std::nullopt);
    }
    if (!old)
        return false;
    release_power_request(*m_power, old->request);
    return true;
}

KeepAwakeStatus KeepAwake::keep_awake_state() const {
    std::lock_guard lock(m_mutex);
    return m_session ? m_session->status : KeepAwakeStatus{};
}

bool KeepAwake::expire_if_due(UtcTime now) {
    std::optional<KeepAwakeSession> old;
    {
        std::lock_guard lock(m_mutex);
        // The check and the removal share one lock, so a session started in between cannot be
        // ended by the old one's end time.
        if (!m_session || !m_session->status.until || now < *m_session->status.until)
            return false;
        old = std::exchange(m_session, std::nullopt);
    }
    release_power_request(*m_power, old->request);
    return true;
}

}  // namespace veltra::services
