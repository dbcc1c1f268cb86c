#pragma once

// What the application's main function needs of the process itself, per platform: a request
// to stop, and a thread with a stack of a given size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace veltra::platform {

// The program's arguments after its own name, in UTF-8 (on Windows from the UTF-16 command
// line, since `argv` there is in the ANSI code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// From this call on, SIGINT and SIGTERM no longer end the process by themselves, on whatever
// thread they land: they are kept for a `StopRequests` (linux). Call it early in `main`; on
// windows it does nothing, the console handler is set by `StopRequests::start`. Calling it
// again does nothing.
void catch_stop_signals();

// Windows, whose veltra.exe has no console of its own: when this process was started from a
// console, it joins that console (so Ctrl+C reaches it), and its standard output and error,
// where they lead nowhere, are connected to it; a stream the caller redirected keeps its file
// or pipe. Call it before anything is written. Nothing on linux.
void attach_parent_console();

// Calls `on_stop` once when the user or the system asks the process to end: SIGINT or
// SIGTERM (linux); Ctrl+C, Ctrl+Break, closing the console, logoff or shutdown (windows).
// The call is made on a thread of its own, never inside a signal handler. On linux a signal
// caught before `start` is answered as soon as it starts.
class StopRequests {
  public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    void start(std::function<void()> on_stop);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Lifts this process's soft limit of open descriptors to its hard limit (linux), so that many
// connections or files do not run it out; answers the soft limit now in force (0 on windows,
// which has no such limit for handles and sockets).
std::uint64_t raise_descriptor_limit();

// Caps the allocator's arenas (glibc on linux, unless MALLOC_ARENA_MAX says otherwise): by
// default every thread that allocates at once gets an arena of its own, and what a burst of
// commands on many threads freed stays resident in them. Call it first in `main`, before any
// thread starts. Nothing on windows.
void limit_allocator_arenas();

// Hands what the allocator holds freed back to the system (glibc's malloc_trim on linux), so
// that a burst of work leaves no lasting peak. Nothing on windows.
void return_freed_memory();

// Replaces this process with a new run of its own executable (the file now at its path, so an
// update installed over it runs) with `args` after its name and the same environment. Nothing
// the process has open is passed on. Call it last, after the clean-up and with the instance
// guard released; it returns only when that failed (unsupported on windows for now).
Result<> restart_self(const std::vector<std::string>& args);

// Runs `body` on a new thread with a stack of `bytes` and waits for it to end; false when no
// such thread could be made.
bool run_with_stack(std::size_t bytes, const std::function<void()>& body);

}  // namespace veltra::platform
