#pragma once

// The running game session, as the shell, the monitor and the commands read it.

#include <optional>

#include "gaming/session_records.h"

namespace veltra::app {
struct Services;
}

namespace veltra::gaming {

// A copy of the active session, or none; its samples are shared, not copied.
std::optional<ActiveSession> active_session(const app::Services& services);

}  // namespace veltra::gaming
