#include "base/fault_point.h"

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace veltra {

void hit_fault_point(std::string_view name) {
    static const std::string armed = [] {
        const char* value = std::getenv("VELTRA_FAULT_POINT");
        return std::string(value ? value : "");
    }();
    if (armed.empty() || armed != name)
        return;
#ifdef _WIN32
    std::_Exit(137);
#else
    ::kill(::getpid(), SIGKILL);
#endif
}

}  // namespace veltra
