#pragma once

#include "commands/dispatcher.h"
#include "shell/desktop.h"

namespace veltra::commands {

// Every command group, as the application serves them.
Result<> register_all_commands(Dispatcher& dispatcher, shell::DesktopHost& host);

}  // namespace veltra::commands
