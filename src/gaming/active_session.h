#pragma once

// The running game session, as far as the shell reads it: whether there is one and its
// profile's name.

#include <optional>
#include <string>

namespace veltra::app {
struct Services;
}

namespace veltra::gaming {

struct ActiveSession {
    std::string id;
    std::string profile_name;
    bool operator==(const ActiveSession&) const = default;
};

// A copy of the active session, or none. Game sessions cannot be started yet, so there is
// none.
inline std::optional<ActiveSession> active_session(const app::Services& /*services*/) {
    return std::nullopt;
}

}  // namespace veltra::gaming
