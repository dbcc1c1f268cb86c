#pragma once

// Command lines built from argument vectors, so that a path with spaces, quotes or trailing
// backslashes reaches the started program as exactly one argument, split back the way the
// C runtime and CommandLineToArgvW split it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::platform::windows {

// One argument as it must stand on a command line: unchanged when it needs no quotes,
// otherwise quoted with its backslashes and quotes escaped.
std::wstring quote_argument(std::wstring_view argument);

// The arguments quoted and joined with single spaces; the first is the program's name.
std::wstring build_command_line(const std::vector<std::wstring>& arguments);

// The elevated helper's parameters, its command line after the program's name:
// "--vel-elevated {action} --result {reply}".
std::wstring helper_parameters(std::string_view encoded_action, const std::filesystem::path& reply);

}  // namespace veltra::platform::windows
