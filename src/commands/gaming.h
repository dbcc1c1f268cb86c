#pragma once

// The gaming group: game profiles, game sessions and the session history.

#include "commands/dispatcher.h"
#include "gaming/profiles.h"

namespace veltra::commands {

Result<> register_gaming_commands(Dispatcher& dispatcher);

// The checks of a profile before it is saved: the profile as it is stored (trimmed name,
// recomputed executable names), or why it cannot be. `power_plans` are the listed GUIDs.
Result<gaming::GamingProfile> check_profile_for_save(gaming::GamingProfile profile,
                                                     const std::vector<std::string>& power_plans);

}  // namespace veltra::commands
