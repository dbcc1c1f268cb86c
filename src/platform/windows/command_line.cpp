#include "platform/windows/command_line.h"

#include "platform/windows/win_util.h"
#include "sys/elevated_runner.h"

namespace veltra::platform::windows {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: there each one must be doubled, and the
        // quote escaped.
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: trailing backslashes are doubled so it is not escaped.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring build_command_line(const std::vector<std::wstring>& arguments) {
    std::wstring out;
    for (const auto& argument : arguments) {
        if (!out.empty())
            out += L' ';
        out += quote_argument(argument);
    }
    return out;
}

std::wstring helper_parameters(std::string_view encoded_action, const std::filesystem::path& reply) {
    return build_command_line({to_wide(sys::kElevatedSwitch), to_wide(encoded_action),
                               to_wide(sys::kResultSwitch), reply.wstring()});
}

}  // namespace veltra::platform::windows
