#pragma once

#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "shell/desktop.h"

namespace veltra::commands {

// The tweak group's commands, with the tweak backup, whose dialogs `host` shows; `host`
// must outlive the dispatcher.
Result<> register_tweak_commands(Dispatcher& dispatcher, shell::DesktopHost& host);

// The backup bodies, dialog included; each answers null when the dialog was cancelled.
// `test_path` is what the page sent for a host in test mode to answer with.
Result<json::Json> tweaks_backup_save_blocking(shell::DesktopHost& host, const services::Services& services,
                                               const std::string& version,
                                               std::optional<std::string> test_path);
Result<json::Json> tweaks_backup_load_blocking(shell::DesktopHost& host, const services::Services& services,
                                               std::optional<std::string> test_path);

}  // namespace veltra::commands
