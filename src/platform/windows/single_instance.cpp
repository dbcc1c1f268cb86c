#include "platform/single_instance.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/log.h"
#include "platform/thread_name.h"
#include "platform/windows/single_instance_channel.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_processes.h"
#include "platform/windows/windows_system_reader.h"
#include "sys/instance_channel.h"

namespace veltra::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using windows::Handle;
using Clock = std::chrono::steady_clock;
using namespace sys::instance_channel;

namespace {

constexpr std::wstring_view kLockName = L"single-instance.lock";

AppError last_io_error(std::string_view context) {
    return AppError::io(windows::file_error(::GetLastError()), context);
}

using OwnSid = std::vector<std::uint8_t>;

struct LocalFreeing {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeing>;

// Access for this user alone, for the lock file and every instance of the pipe.
Result<SecurityDescriptor> owner_only(const std::string& sid) {
    const std::wstring user = windows::to_wide(sid);
    const std::wstring sddl = L"O:" + user + L"D:P(A;;GA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return fail(windows::last_error_hresult());
    return SecurityDescriptor(descriptor);
}

bool same_sid(PSID sid, const OwnSid& own) {
    return sid && ::IsValidSid(sid) && ::GetLengthSid(sid) == own.size() &&
           std::memcmp(sid, own.data(), own.size()) == 0;
}

// The pipe's owner: only a process of this user (or one with the restore privilege) can have
// made this user its owner.
bool pipe_owned_by(HANDLE pipe, const OwnSid& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool same = same_sid(owner, sid);
    ::LocalFree(descriptor);
    return same;
}

// The client's user, from its token at identification level: this needs no access to its
// process, which an elevated client does not grant.
bool client_runs_as(HANDLE pipe, const OwnSid& sid) {
    if (!::ImpersonateNamedPipeClient(pipe))
        return false;
    HANDLE raw_token = nullptr;
    const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw_token);
    ::RevertToSelf();
    if (!opened)
        return false;
    const Handle token(raw_token);
    return windows::token_user_sid(token.get()) == sid;
}

// The pipe's name follows the folder's identity on its volume, not its spelling, so that any
// path to the same folder meets the same guard; this user's SID keeps other users' apart.
Result<std::wstring> pipe_name(const fs::path& data_folder, const std::string& sid) {
    const Handle folder(::CreateFileW(data_folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder)
        return fail(last_io_error(data_folder.string()));
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(folder.get(), &about))
        return fail(last_io_error(data_folder.string()));
    const std::uint64_t index = (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    return fmt::format(L"\\\\.\\pipe\\veltra-instance-{}-{:08x}-{:016x}", windows::to_wide(sid),
                       about.dwVolumeSerialNumber, index);
}

// --- overlapped pipe calls ----------------------------------------------------------------

struct Overlapped {
    Overlapped() { io.hEvent = event.get(); }
    Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED io{};
};

constexpr Clock::time_point kForever = Clock::time_point::max();

DWORD wait_ms(Clock::time_point deadline) {
    if (deadline == kForever)
        return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Ends a call on `pipe` that `begun` (its return value) started: 0 or its error code;
// ERROR_TIMEOUT past `deadline`, ERROR_OPERATION_ABORTED once `stop` is set. A call given up
// is cancelled and waited for, so that its buffer is free again.
DWORD finish(HANDLE pipe, Overlapped& call, BOOL begun, DWORD& bytes, Clock::time_point deadline,
             HANDLE stop) {
    bytes = 0;
    if (!call.event)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!begun) {
        const DWORD code = ::GetLastError();
        // A client that came before ConnectNamedPipe: connected, and the event stays unset.
        if (code == ERROR_PIPE_CONNECTED)
            return 0;
        if (code != ERROR_IO_PENDING && code != ERROR_MORE_DATA)
            return code;
    }
    const HANDLE events[2] = {call.event.get(), stop};
    const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, wait_ms(deadline));
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &call.io);
        ::GetOverlappedResult(pipe, &call.io, &bytes, TRUE);
        return woke == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT;
    }
    return ::GetOverlappedResult(pipe, &call.io, &bytes, FALSE) ? 0 : ::GetLastError();
}

// One whole message of at most kMaxAnswer bytes; none when it failed, was longer or did not
// come in time.
std::optional<std::string> read_message(HANDLE pipe, Clock::time_point deadline, HANDLE stop = nullptr) {
    std::string text;
    for (;;) {
        char buffer[512];
        Overlapped call;
        DWORD got = 0;
        const BOOL begun = ::ReadFile(pipe, buffer, sizeof buffer, nullptr, &call.io);
        const DWORD code = finish(pipe, call, begun, got, deadline, stop);
        text.append(buffer, got);
        if (text.size() > kMaxAnswer)
            return std::nullopt;
        if (code == 0)
            return text;
        if (code != ERROR_MORE_DATA)
            return std::nullopt;
    }
}

bool write_message(HANDLE pipe, std::string_view text, Clock::time_point deadline, HANDLE stop = nullptr) {
    Overlapped call;
    DWORD put = 0;
    const BOOL begun = ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &call.io);
    return finish(pipe, call, begun, put, deadline, stop) == 0 && put == text.size();
}

// --- the first start ----------------------------------------------------------------------

Result<Handle> create_instance(const std::wstring& name, const SecurityDescriptor& security, bool first) {
    SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                   .lpSecurityDescriptor = security.get(),
                                   .bInheritHandle = FALSE};
    // The first instance must be a new pipe: a name someone else already took is refused.
    Handle pipe(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kMaxAnswer, kMaxAnswer, 0, &attributes));
    if (!pipe) {
        const DWORD code = ::GetLastError();
        if (first && code == ERROR_ACCESS_DENIED)
            return fail(AppError::forbidden(
                fmt::format("the single-instance channel {} is held by another program; this start ends",
                            windows::from_wide(name))));
        return fail(windows::windows_error(code, "could not create the single-instance channel"));
    }
    return pipe;
}

class WindowsPrimaryInstance final : public PrimaryInstance {
  public:
    WindowsPrimaryInstance(Handle lock, std::wstring name, SecurityDescriptor security, Handle listening,
                           OwnSid sid, Handle stop)
        : m_lock(std::move(lock)),
          m_name(std::move(name)),
          m_security(std::move(security)),
          m_listening(std::move(listening)),
          m_sid(std::move(sid)),
          m_stop(std::move(stop)) {}

    ~WindowsPrimaryInstance() override {
        m_serving.stop([this] { ::SetEvent(m_stop.get()); });
    }

    void serve(Answer answer) override {
        m_serving.start([this, answer = std::move(answer)] { loop(answer); });
    }

  private:
    void loop(const Answer& answer) {
        set_current_thread_name("veltra-instance");
        for (;;) {
            Overlapped call;
            DWORD unused = 0;
            const BOOL begun = ::ConnectNamedPipe(m_listening.get(), &call.io);
            const DWORD code = finish(m_listening.get(), call, begun, unused, kForever, m_stop.get());
            if (code == ERROR_OPERATION_ABORTED)
                return;
            // A client that left before it was seen is ERROR_NO_DATA; anything else is ours.
            if (code != 0 && code != ERROR_NO_DATA) {
                log_stopped(windows::system_message(code));
                return;
            }
            // The next instance listens before this one goes, so the name never comes free.
            auto next = create_instance(m_name, m_security, false);
            if (!next) {
                log_stopped(app_error_message(next.error()));
                return;
            }
            const Handle connected = std::exchange(m_listening, std::move(*next));
            if (code == 0)
                answer_one(connected.get(), answer);
        }
    }

    void answer_one(HANDLE pipe, const Answer& answer) {
        const auto request = read_message(pipe, Clock::now() + kRequestPatience, m_stop.get());
        // One message is the whole request.
        if (!request || request_state(*request) != RequestState::Whole) {
            log_served(Served::UnreadableRequest);
            return;
        }
        // The pipe's access list is the first wall; the peer's user is the second. Its token
        // can be read once it has written.
        if (!client_runs_as(pipe, m_sid)) {
            log_served(Served::OtherUser);
            return;
        }
        // The answer may carry a one-time address: it goes to that start only, never to the log.
        if (!write_message(pipe, answer(), Clock::now() + kRequestPatience, m_stop.get())) {
            log_served(Served::LeftUnanswered);
            return;
        }
        // Closing this end before the answer was read could drop it: wait for the start to go.
        (void)read_message(pipe, Clock::now() + kRequestPatience, m_stop.get());
        log_served(Served::Answered);
    }

    Handle m_lock;
    std::wstring m_name;
    SecurityDescriptor m_security;
    Handle m_listening;
    OwnSid m_sid;
    Handle m_stop;
    ServingThread m_serving;
};

// Held while the handle lives; the system lets go when the process ends in any way.
Result<std::optional<Handle>> take_lock(const fs::path& file, const SecurityDescriptor& security) {
    SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                   .lpSecurityDescriptor = security.get(),
                                   .bInheritHandle = FALSE};
    Handle lock(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock)
        return fail(last_io_error(file.string()));
    OVERLAPPED at{};
    if (!::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION)
            return std::optional<Handle>();
        return fail(last_io_error(file.string()));
    }
    return std::optional<Handle>(std::move(lock));
}

// --- a later start ------------------------------------------------------------------------

// A later start's pipe calls.
class WindowsCaller final : public Caller {
  public:
    WindowsCaller(const std::wstring& name, const OwnSid& sid)
        : m_name(name), m_shown(windows::from_wide(name)), m_sid(sid) {}

    const std::string& shown() const { return m_shown; }

    Result<std::optional<NotReached>> connect() override {
        // Identification only: the first instance may learn who asks, never act as this user.
        m_pipe = Handle(::CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                      nullptr));
        if (!m_pipe) {
            const DWORD code = ::GetLastError();
            return NotReached{.error = windows::file_error(code),
                              .may_come_up = code == ERROR_FILE_NOT_FOUND || code == ERROR_PIPE_BUSY};
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!::SetNamedPipeHandleState(m_pipe.get(), &mode, nullptr, nullptr))
            return fail(last_io_error(m_shown));
        return std::optional<NotReached>();
    }

    void pause(const NotReached& why, Clock::time_point deadline) override {
        if (why.error == windows::file_error(ERROR_PIPE_BUSY))
            ::WaitNamedPipeW(m_name.c_str(), std::min<DWORD>(wait_ms(deadline), 500));
        else
            std::this_thread::sleep_for(50ms);
    }

    bool made_by_this_user() override { return pipe_owned_by(m_pipe.get(), m_sid); }

    Result<void> send(std::string_view request, Clock::time_point deadline) override {
        if (!write_message(m_pipe.get(), request, deadline))
            return fail(last_io_error(m_shown));
        return {};
    }

    std::optional<std::string> receive(Clock::time_point deadline) override {
        return read_message(m_pipe.get(), deadline);
    }

  private:
    const std::wstring& m_name;
    std::string m_shown;
    const OwnSid& m_sid;
    Handle m_pipe;
};

}  // namespace

namespace {

struct OwnUser {
    OwnSid sid;
    std::string text;
};

Result<OwnUser> own_user() {
    auto sid = windows::process_owner_sid(::GetCurrentProcess());
    auto text = sid ? windows::sid_text(*sid) : std::nullopt;
    if (!text)
        return fail(AppError::os("could not read this process's user"));
    return OwnUser{.sid = std::move(*sid), .text = std::move(*text)};
}

}  // namespace

Result<std::wstring> windows::instance_channel_name(const fs::path& data_folder) {
    return pipe_name(data_folder, TRY(own_user()).text);
}

Result<InstanceClaim> claim_instance(const fs::path& data_folder, std::chrono::milliseconds answer_patience) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec)
        return fail(AppError::io(ec, data_folder.string()));
    auto user = TRY(own_user());
    OwnSid& sid = user.sid;
    auto security = TRY(owner_only(user.text));
    auto name = TRY(pipe_name(data_folder, user.text));
    auto lock = TRY(take_lock(data_folder / kLockName, security));
    if (!lock) {
        WindowsCaller caller(name, sid);
        auto answer = TRY(ask_running_instance(caller, caller.shown(), answer_patience));
        return InstanceClaim{.primary = nullptr, .running_answer = std::move(answer)};
    }
    auto listening = TRY(create_instance(name, security, true));
    Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop)
        return fail(windows::last_error_hresult());
    return InstanceClaim{.primary = std::make_unique<WindowsPrimaryInstance>(
                             std::move(*lock), std::move(name), std::move(security), std::move(listening),
                             std::move(sid), std::move(stop)),
                         .running_answer = {}};
}

}  // namespace veltra::platform
