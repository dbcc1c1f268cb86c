#pragma once

// The system group's undo, restore-point, recovery-report, activity-clearing, updater-state
// and data-folder commands.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "commands/dispatcher.h"

namespace veltra::commands {

Result<> register_recovery_commands(Dispatcher& dispatcher);

using veltra::first_characters;
using veltra::trim_unicode_space;

}  // namespace veltra::commands
