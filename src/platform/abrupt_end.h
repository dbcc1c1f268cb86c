#pragma once

// Ending this process the way a crash would, for the fault points of the recovery tests.

namespace veltra::platform {

// Ends the process at once, without any clean-up: SIGKILL (linux), exit code 137 (windows).
void end_process_abruptly();

}  // namespace veltra::platform
