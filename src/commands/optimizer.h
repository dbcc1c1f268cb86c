#pragma once

// The optimizer group: the one-click optimizer and its records, the shared cancel, the
// maintenance commands (commands/maintenance.h), startup entries and power plans.

#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace veltra::commands {

Result<> register_optimizer_commands(Dispatcher& dispatcher);

// The switch to the power plan `guid` (either letter case) as one journalled change; answers
// the journal entry's id and records "Switched power plan to {}".
Result<std::string> power_plan_set_blocking(const Services& services, std::string_view guid);

}  // namespace veltra::commands
