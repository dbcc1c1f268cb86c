#pragma once

// Ending this process the way a crash would, for the fault points of the recovery tests. Declared
// here so the fault point needs nothing above base/; each platform defines it.

namespace veltra::platform {

// Ends the process at once, without any clean-up: SIGKILL (linux), exit code 137 (windows).
void end_process_abruptly();

}  // namespace veltra::platform
