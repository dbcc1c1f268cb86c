#pragma once

#include "commands/dispatcher.h"
#include "shell/desktop.h"

namespace veltra::commands {

// Keep-awake, the two windows and the display settings page.
Result<> register_device_commands(Dispatcher& dispatcher, shell::DesktopHost& host);

}  // namespace veltra::commands
