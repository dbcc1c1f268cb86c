/*
 * Registers the eight command groups on one dispatcher, one after another. The first group that
 * fails ends the sequence with its error, leaving the later groups unregistered; the groups that
 * need the desktop are also handed the host.
 */
#include "commands/all_commands.h"

#include "commands/device.h"
#include "commands/gaming.h"
#include "commands/network.h"
#include "commands/optimizer.h"
#include "commands/processes.h"
#include "commands/recovery.h"
#include "commands/system.h"
#include "commands/tweaks.h"

namespace veltra::commands {

Result<> register_all_commands(Dispatcher& dispatcher, shell::DesktopHost& host) {
    TRY(register_system_commands(dispatcher, host));
    TRY(register_optimizer_commands(dispatcher));
    TRY(register_process_commands(dispatcher));
    TRY(register_tweak_commands(dispatcher, host));
    TRY(register_recovery_commands(dispatcher));
    TRY(register_device_commands(dispatcher, host));
    TRY(register_network_commands(dispatcher));
    return register_gaming_commands(dispatcher);
}

}  // namespace veltra::commands
