#pragma once

// The maintenance commands of the optimizer group: the temporary-file clean-up, the Recycle
// Bin and the storage analysis. Registered by register_optimizer_commands.

#include "commands/dispatcher.h"

namespace veltra::commands {

Result<> register_maintenance_commands(Dispatcher& dispatcher);

}  // namespace veltra::commands
