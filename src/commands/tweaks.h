#pragma once

#include "commands/dispatcher.h"

namespace veltra::commands {

// The tweak group's commands that have landed: `tweak_apply`.
Result<> register_tweak_commands(Dispatcher& dispatcher);

}  // namespace veltra::commands
