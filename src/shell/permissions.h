#pragma once

// Which window may call which of the shell's own operations ("plugin:{group}|{operation}").
// Fixed at build time. The program's own commands are not in the table: every window may
// invoke them.

#include <span>
#include <string>
#include <string_view>

namespace veltra::shell {

inline constexpr std::string_view kShellOperationPrefix = "plugin:";

struct Permission {
    std::string_view operation;  // "plugin:window|minimize"
    bool main = false;
    bool mini = false;
};

// Every entry, grouped as the shell's operations are.
std::span<const Permission> permission_table();

// Whether a name is a shell operation rather than one of the program's commands.
bool is_shell_operation(std::string_view name);

// Whether the window labelled `window` may call `operation`. Only "main" and "mini" hold any
// allowance.
bool operation_allowed(std::string_view window, std::string_view operation);

// "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view operation);

}  // namespace veltra::shell
