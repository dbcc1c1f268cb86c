#pragma once

// The network group's DNS and adapter commands.

#include "commands/dispatcher.h"

namespace veltra::commands {

Result<> register_network_commands(Dispatcher& dispatcher);

}  // namespace veltra::commands
