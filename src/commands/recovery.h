#pragma once

// The system group's undo, restore-point, recovery-report, activity-clearing, updater-state
// and data-folder commands.

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace veltra::commands {

Result<> register_recovery_commands(Dispatcher& dispatcher);

// The first `count` characters (UTF-8 code points) of `text`.
std::string first_characters(std::string_view text, std::size_t count);
// `text` without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace veltra::commands
