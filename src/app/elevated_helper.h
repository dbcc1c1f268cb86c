#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/elevated_runner.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::app {

// The helper mode: one administrator action, its reply written to the reply file.
// Exit code 0 on success, 1 for a failed action, 2 for bad arguments.
int run_elevated_helper(const std::vector<std::string>& args);

// Where the helper keeps the machine Run values it disabled, by view (HKLM).
std::string_view disabled_startup_backup_key(sys::RegView view);

// The machine-wide startup actions, on any system access with write rights to HKLM. Every write
// is read back; the first error stops the action, so the Run value is never deleted without a
// verified backup and a backup never without a verified Run value.
Result<std::string> disable_machine_run(const sys::SystemAccess& system, sys::RegView view,
                                        std::string_view name);
Result<std::string> restore_machine_run(const sys::SystemAccess& system, sys::RegView view,
                                        std::string_view name);

// Decodes, checks and performs one encoded action on the machine in $VELTRA_MACHINE.
Result<std::string> perform_encoded_action(std::string_view encoded);

}  // namespace veltra::app
