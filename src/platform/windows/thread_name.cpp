#include "platform/thread_name.h"

namespace veltra::platform {

// Thread descriptions need Windows 10 1607; unnamed threads work the same.
void set_current_thread_name(std::string_view /*name*/) {}

}  // namespace veltra::platform
