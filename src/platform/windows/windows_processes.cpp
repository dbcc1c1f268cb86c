#include "platform/windows/windows_processes.h"

#include <psapi.h>

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "sys/system_access.h"

namespace veltra::platform::windows {

using sys::PriorityClass;

namespace {

constexpr std::uint32_t kEInvalidArg = 0x80070057;

std::uint64_t filetime_value(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

Result<Handle> open_process(std::uint32_t pid, DWORD rights) {
    // The idle and system processes are never touched, whatever the caller has.
    if (pid == 0 || pid == 4)
        return fail(sys::system_process());
    HANDLE process = ::OpenProcess(rights, FALSE, pid);
    if (process)
        return Handle(process);
    const std::uint32_t hresult = sys::hresult_from_win32(::GetLastError());
    if (hresult == kEInvalidArg)
        return fail(sys::process_gone(pid));
    if (hresult == sys::kEAccessDenied)
        return fail(sys::process_access_denied());
    return fail(sys::windows_hresult_error(hresult, hresult_message(hresult)));
}

Result<std::uint64_t> creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return fail(last_error_hresult());
    return filetime_value(created);
}

// A process object outlives its process while anybody holds a handle to it.
bool has_ended(HANDLE process) {
    DWORD exit_code = 0;
    return ::GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE;
}

// Opens the run of `pid` that started at `start_time`: a process that has ended, or a pid
// that names another run by now, is gone.
Result<Handle> open_run(std::uint32_t pid, std::uint64_t start_time, DWORD rights) {
    Handle process = TRY(open_process(pid, rights | PROCESS_QUERY_LIMITED_INFORMATION));
    const auto created = creation_time(process.get());
    if (!created || *created != start_time || has_ended(process.get()))
        return fail(sys::process_gone(pid));
    return process;
}

// IsProcessCritical came with Windows 8.1; looked up so that its absence costs only the answer.
bool is_critical(HANDLE process) {
    using Function = BOOL(WINAPI*)(HANDLE, PBOOL);
    static const Function function = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<Function>(
                            reinterpret_cast<void*>(::GetProcAddress(kernel, "IsProcessCritical")))
                      : nullptr;
    }();
    BOOL critical = FALSE;
    return function && function(process, &critical) && critical;
}

constexpr std::array<std::pair<DWORD, PriorityClass>, 6> kClasses{{
    {IDLE_PRIORITY_CLASS, PriorityClass::Idle},
    {BELOW_NORMAL_PRIORITY_CLASS, PriorityClass::BelowNormal},
    {NORMAL_PRIORITY_CLASS, PriorityClass::Normal},
    {ABOVE_NORMAL_PRIORITY_CLASS, PriorityClass::AboveNormal},
    {HIGH_PRIORITY_CLASS, PriorityClass::High},
    {REALTIME_PRIORITY_CLASS, PriorityClass::Realtime},
}};

// The job's limit: the per-process memory limit, or nothing at all.
Result<> set_job_memory_limit(HANDLE job, std::optional<std::uint64_t> max_bytes) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    if (max_bytes) {
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        info.ProcessMemoryLimit = static_cast<SIZE_T>(*max_bytes);
    }
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
        return fail(last_error_hresult());
    return {};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> process_owner_sid(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token))
        return std::nullopt;
    const Handle token(raw_token);
    return token_user_sid(token.get());
}

std::optional<std::vector<std::uint8_t>> token_user_sid(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER))
        return std::nullopt;
    // TOKEN_USER holds pointers: the buffer must be aligned for them.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!user->User.Sid || !::IsValidSid(user->User.Sid))
        return std::nullopt;
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* bytes = static_cast<const std::uint8_t*>(user->User.Sid);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

PriorityClass priority_class_from_windows(DWORD value) {
    if (std::popcount(value) != 1)
        return PriorityClass::Normal;
    for (const auto& [bits, cls] : kClasses) {
        if (bits == value)
            return cls;
    }
    return PriorityClass::Normal;
}

DWORD windows_priority_class(PriorityClass value) {
    return kClasses[static_cast<std::size_t>(value)].first;
}

WindowsProcesses::WindowsProcesses(WindowsProcessesOptions options)
    : m_current_sid(options.current_user_sid ? std::move(options.current_user_sid)
                                             : process_owner_sid(::GetCurrentProcess())) {}

Result<sys::ProcessIdentity> WindowsProcesses::process_identity(std::uint32_t pid) const {
    const Handle process = TRY(open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION));
    if (has_ended(process.get()))
        return fail(sys::process_gone(pid));
    sys::ProcessIdentity identity;
    identity.pid = pid;
    identity.start_time = TRY(creation_time(process.get()));

    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        path.resize(std::min<std::size_t>(length, path.size()));
        if (auto nul = path.find(L'\0'); nul != std::wstring::npos)
            path.resize(nul);
        std::string text = from_wide(path);
        const auto slash = text.rfind('\\');
        identity.exe_name = slash == std::string::npos ? text : text.substr(slash + 1);
        identity.exe_path = std::move(text);
    }
    identity.is_critical = is_critical(process.get());
    const auto owner = process_owner_sid(process.get());
    identity.owned_by_current_user = owner && m_current_sid && *owner == *m_current_sid;
    DWORD session = 0;
    if (::ProcessIdToSessionId(pid, &session))
        identity.session_id = session;
    return identity;
}

Result<PriorityClass> WindowsProcesses::priority_class(std::uint32_t pid) const {
    const Handle process = TRY(open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION));
    const DWORD value = ::GetPriorityClass(process.get());
    if (value == 0)
        return fail(AppError::os("GetPriorityClass failed"));
    return priority_class_from_windows(value);
}

Result<> WindowsProcesses::set_priority_class(std::uint32_t pid, std::uint64_t start_time,
                                              PriorityClass value) const {
    if (value == PriorityClass::Realtime)
        return fail(sys::realtime_refused());
    const Handle process = TRY(open_run(pid, start_time, PROCESS_SET_INFORMATION));
    if (!::SetPriorityClass(process.get(), windows_priority_class(value)))
        return fail(last_error_hresult());
    return {};
}

Result<> WindowsProcesses::terminate_process(std::uint32_t pid, std::uint64_t start_time) const {
    const Handle process = TRY(open_run(pid, start_time, PROCESS_TERMINATE));
    if (!::TerminateProcess(process.get(), 1))
        return fail(last_error_hresult());
    return {};
}

Result<sys::ProcessMemory> WindowsProcesses::process_memory(std::uint32_t pid) const {
    auto opened = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ);
    if (!opened)
        opened = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    const Handle process = TRY(std::move(opened));

    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters))
        return fail(last_error_hresult());
    sys::ProcessMemory memory;
    memory.working_set = counters.WorkingSetSize;
    memory.peak_working_set = counters.PeakWorkingSetSize;
    memory.private_bytes = counters.PrivateUsage;
    memory.page_fault_count = counters.PageFaultCount;
    SIZE_T min = 0, max = 0;
    DWORD flags = 0;
    if (::GetProcessWorkingSetSizeEx(process.get(), &min, &max, &flags)) {
        memory.ws_min = min;
        memory.ws_max = max;
        memory.ws_hard_max_enabled = (flags & sys::kWorkingSetHardMaxEnable) != 0;
    }
    return memory;
}

Result<sys::WorkingSetState> WindowsProcesses::limit_working_set(std::uint32_t pid, std::uint64_t start_time,
                                                                 std::uint64_t max_bytes) const {
    const Handle process = TRY(open_run(pid, start_time, PROCESS_SET_QUOTA));
    SIZE_T min = 0, max = 0;
    DWORD flags = 0;
    if (!::GetProcessWorkingSetSizeEx(process.get(), &min, &max, &flags))
        return fail(AppError::os("GetProcessWorkingSetSizeEx failed"));
    const SIZE_T new_min = std::min<SIZE_T>(min, static_cast<SIZE_T>(max_bytes / 2));
    if (!::SetProcessWorkingSetSizeEx(process.get(), new_min, static_cast<SIZE_T>(max_bytes),
                                      QUOTA_LIMITS_HARDWS_MAX_ENABLE | QUOTA_LIMITS_HARDWS_MIN_DISABLE))
        return fail(last_error_hresult());
    return sys::WorkingSetState{min, max, flags};
}

Result<> WindowsProcesses::restore_working_set(std::uint32_t pid, std::uint64_t start_time,
                                               const sys::WorkingSetState& state) const {
    const Handle process = TRY(open_run(pid, start_time, PROCESS_SET_QUOTA));
    const DWORD flags = ((state.flags & sys::kWorkingSetHardMinEnable) ? QUOTA_LIMITS_HARDWS_MIN_ENABLE
                                                                       : QUOTA_LIMITS_HARDWS_MIN_DISABLE) |
                        ((state.flags & sys::kWorkingSetHardMaxEnable) ? QUOTA_LIMITS_HARDWS_MAX_ENABLE
                                                                       : QUOTA_LIMITS_HARDWS_MAX_DISABLE);
    if (!::SetProcessWorkingSetSizeEx(process.get(), static_cast<SIZE_T>(state.min),
                                      static_cast<SIZE_T>(state.max), flags))
        return fail(last_error_hresult());
    return {};
}

Result<> WindowsProcesses::set_commit_limit(std::uint32_t pid, std::uint64_t start_time,
                                            std::uint64_t max_bytes) const {
    const std::lock_guard lock(m_jobs_mutex);
    const Key key{pid, start_time};
    if (auto held = m_jobs.find(key); held != m_jobs.end())
        return set_job_memory_limit(held->second.get(), max_bytes);

    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return fail(last_error_hresult());
    TRY(set_job_memory_limit(job.get(), max_bytes));
    const Handle process = TRY(open_run(pid, start_time, PROCESS_SET_QUOTA | PROCESS_TERMINATE));
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const std::uint32_t hresult = sys::hresult_from_win32(::GetLastError());
        return fail(AppError::unsupported(fmt::format(
            "Windows refused to place this process in a job object ({}). Some applications (for example "
            "sandboxed browsers) already manage their own job objects.",
            hresult_message(hresult))));
    }
    m_jobs.insert_or_assign(key, std::move(job));
    return {};
}

Result<bool> WindowsProcesses::remove_commit_limit(std::uint32_t pid, std::uint64_t start_time) const {
    const std::lock_guard lock(m_jobs_mutex);
    auto held = m_jobs.find(Key{pid, start_time});
    if (held == m_jobs.end())
        return false;
    // The handle is closed and forgotten whatever the clearing answers; the process stays in
    // the job, without a limit, until it ends.
    const Handle job = std::move(held->second);
    m_jobs.erase(held);
    TRY(set_job_memory_limit(job.get(), std::nullopt));
    return true;
}

std::size_t WindowsProcesses::remove_all_commit_limits() const {
    const std::lock_guard lock(m_jobs_mutex);
    const std::size_t count = m_jobs.size();
    for (auto& [key, job] : m_jobs)
        (void)set_job_memory_limit(job.get(), std::nullopt);
    m_jobs.clear();
    return count;
}

std::uint32_t WindowsProcesses::current_process_id() const {
    return ::GetCurrentProcessId();
}

std::size_t WindowsProcesses::held_job_count() const {
    const std::lock_guard lock(m_jobs_mutex);
    return m_jobs.size();
}

}  // namespace veltra::platform::windows
