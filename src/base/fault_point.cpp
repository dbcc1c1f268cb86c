#include "base/fault_point.h"

#include <cstdlib>
#include <string>

#include "base/abrupt_end.h"

namespace veltra {

void hit_fault_point(std::string_view name) {
    static const std::string armed = [] {
        const char* value = std::getenv("VELTRA_FAULT_POINT");
        return std::string(value ? value : "");
    }();
    if (armed.empty() || armed != name)
        return;
    platform::end_process_abruptly();
}

}  // namespace veltra
