#pragma once

#include "commands/dispatcher.h"

namespace veltra::commands {

// The timed analysis run and the list, comparison, baseline and deletion of stored runs.
Result<> register_analysis_commands(Dispatcher& dispatcher);

}  // namespace veltra::commands
