#pragma once

// Command lines built from argument vectors, so that a path with spaces, quotes or trailing
// backslashes reaches the started program as exactly one argument, split back the way the
// C runtime and CommandLineToArgvW split it.

#include <string>
#include <string_view>
#include <vector>

namespace veltra::platform::windows {

// One argument as it must stand on a command line: unchanged when it needs no quotes,
// otherwise quoted with its backslashes and quotes escaped.
std::wstring quote_argument(std::wstring_view argument);

// The arguments quoted and joined with single spaces; the first is the program's name.
std::wstring build_command_line(const std::vector<std::wstring>& arguments);

}  // namespace veltra::platform::windows
