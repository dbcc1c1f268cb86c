#pragma once

#include "commands/dispatcher.h"
#include "shell/desktop.h"

namespace veltra::commands {

// The system group's application and settings commands.
Result<> register_system_commands(Dispatcher& dispatcher, shell::DesktopHost& host);

}  // namespace veltra::commands
