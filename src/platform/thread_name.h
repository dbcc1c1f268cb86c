#pragma once

#include <string_view>

namespace veltra::platform {

// Names the calling thread for debuggers and process listings; a failure is ignored.
void set_current_thread_name(std::string_view name);

}  // namespace veltra::platform
