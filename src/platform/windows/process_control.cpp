#include "platform/process_control.h"
#include "base/abrupt_end.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/windows/win_util.h"

namespace veltra::platform {

namespace {

// The console handler is process-wide; it hands the event to the one stop callback.
std::mutex g_mutex;
std::function<void()>* g_on_stop = nullptr;
bool g_stopped = false;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            std::function<void()> call;
            {
                const std::lock_guard lock(g_mutex);
                if (!g_on_stop || g_stopped)
                    return TRUE;
                g_stopped = true;
                call = *g_on_stop;
            }
            // The handler runs on a thread the system made for it; the stop is made on ours.
            std::thread(std::move(call)).detach();
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

// The console handler, set by `start`, is all there is to catch.
void catch_stop_signals() {}

struct StopRequests::State {
    std::function<void()> on_stop;
};

StopRequests::StopRequests() : m_state(std::make_unique<State>()) {}

void StopRequests::start(std::function<void()> on_stop) {
    const std::lock_guard lock(g_mutex);
    m_state->on_stop = std::move(on_stop);
    g_on_stop = &m_state->on_stop;
    g_stopped = false;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard lock(g_mutex);
    if (g_on_stop == &m_state->on_stop)
        g_on_stop = nullptr;
}

namespace {

bool leads_somewhere(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
    const bool output = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool errors = leads_somewhere(STD_ERROR_HANDLE);
    // Attached also when both are redirected: Ctrl+C and closing that console then reach
    // this process as they reach a console program.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C runtime's streams were bound at start-up to what was there then; the log and
    // std::cout write through them.
    const auto reopen = [](FILE* stream, DWORD which) {
        if (std::freopen("CONOUT$", "w", stream))
            ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
    };
    if (!output)
        reopen(stdout, STD_OUTPUT_HANDLE);
    if (!errors)
        reopen(stderr, STD_ERROR_HANDLE);
}

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!words)
        return out;
    for (int i = 1; i < count; ++i)
        out.push_back(windows::from_wide(words[i]));
    ::LocalFree(words);
    return out;
}

void limit_allocator_arenas() {}

void return_freed_memory() {}

std::uint64_t raise_descriptor_limit() {
    return 0;
}

bool run_with_stack(std::size_t bytes, const std::function<void()>& body) {
    auto start = [](void* arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
    };
    HANDLE thread = ::CreateThread(nullptr, bytes, start, const_cast<std::function<void()>*>(&body),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread)
        return false;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

Result<> restart_self(const std::vector<std::string>&) {
    return fail(AppError::unsupported("restarting Veltra is not available in this build yet"));
}

void end_process_abruptly() {
    std::_Exit(137);
}

}  // namespace veltra::platform
