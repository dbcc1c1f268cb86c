/*
 * Translates paths between the Windows form programs see and the Linux files behind them, and
 * supplies the matching Windows environment variables. The machine's drive folder appears as C:
 * and the whole Linux file system as Z:. Going to Linux may read folders to match the case of
 * names on C:, while going to Windows works on the text of the path alone.
 */
#include "platform/emulated/path_map.h"

#include <fmt/format.h>

#include "platform/emulated/emulated_machine.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

namespace fs = std::filesystem;

namespace {

// The parts after the drive, with "." dropped and ".." taking one part off (never the root).
std::vector<std::string> resolved_parts(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        // `Users\a\..\..\..\Windows` gives just `Windows`: the third `..` finds nothing left to
        // remove.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Whether `prefix` is `path` or one of its parent folders, part by part.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
    // Whole parts are compared, so `/m/drive2` does not count as lying in `/m/drive`, as it would
    // by plain text.
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty())
            continue;
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

}  // namespace

// Normalized because to_windows compares it with normalized paths. It must also be absolute, or no
// path would be recognized as lying on C:.
PathMap::PathMap(fs::path drive) : m_drive(std::move(drive).lexically_normal()) {}

PathMap::PathMap(const EmulatedMachine& machine) : PathMap(machine.drive()) {}

std::optional<fs::path> PathMap::to_linux(std::string_view windows_path) const {
    // Only drive-rooted paths pass: `C:`, `C:file` and `\\server\share` all give none.
    if (windows_path.size() < 3 || windows_path[1] != ':' ||
        (windows_path[2] != '\\' && windows_path[2] != '/'))
        return std::nullopt;
    const char letter = windows_path[0];
    const auto parts = resolved_parts(windows_path.substr(3));
    if (letter == 'Z' || letter == 'z') {
        fs::path root = "/";
        for (const auto& part : parts)
            root /= part;
        return root;
    }
    if (letter != 'C' && letter != 'c')
        return std::nullopt;
    // The C: drive ignores case as Windows does: a part that is not there as spelt takes the
    // spelling of an entry that differs only in ASCII case.
    fs::path path = m_drive;
    for (const auto& part : parts) {
        fs::path exact = path / part;
        std::error_code ec;
        // The link itself is examined, so a dangling link counts as present. When the folder
        // cannot be listed or nothing matches, the part stays as spelt, which lets a path to a
        // file not yet created be translated.
        if (fs::symlink_status(exact, ec).type() == fs::file_type::not_found) {
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                if (sys::equals_ignoring_ascii_case(it->path().filename().string(), part)) {
                    exact = it->path();
                    break;
                }
            }
        }
        path = std::move(exact);
    }
    return path;
}

std::optional<std::string> PathMap::to_windows(const fs::path& linux_path) const {
    if (!linux_path.is_absolute())
        return std::nullopt;
    const fs::path path = linux_path.lexically_normal();
    fs::path rest;
    std::string out;
    // Tested first, because the drive folder also lies under `/` and would otherwise come out as a
    // Z: path.
    if (starts_with_path(path, m_drive)) {
        rest = path.lexically_relative(m_drive);
        out = "C:\\";
    } else {
        rest = path.relative_path();
        out = "Z:\\";
    }
    bool first = true;
    for (const auto& part : rest) {
        // The drive folder relative to itself is `.`, which is skipped to leave `C:\`.
        if (part.empty() || part == ".")
            continue;
        if (!first)
            out += '\\';
        out += part.string();
        first = false;
    }
    return out;
}

std::optional<std::string> windows_form_on_default_machine(const fs::path& linux_path) {
    std::error_code ec;
    // Made absolute as PathMap needs; the folder does not have to exist.
    const fs::path machine = fs::absolute(default_machine_folder(), ec);
    if (ec)
        return std::nullopt;
    return PathMap(machine / kDriveFolder).to_windows(linux_path);
}

std::vector<std::pair<std::string, std::string>> windows_environment(std::string_view login) {
    const std::string profile = fmt::format("C:\\Users\\{}", login);
    return {
        {"APPDATA", profile + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", profile + "\\AppData\\Local"},
        {"TEMP", profile + "\\AppData\\Local\\Temp"},
        {"ProgramData", "C:\\ProgramData"},
        {"WINDIR", "C:\\Windows"},
        {"SystemRoot", "C:\\Windows"},
        {"SystemDrive", "C:"},
        {"USERPROFILE", profile},
    };
}

std::vector<std::pair<std::string, std::string>> windows_environment(const EmulatedMachine& machine) {
    return windows_environment(machine.login());
}

std::optional<std::string> windows_environment_variable(
    const std::vector<std::pair<std::string, std::string>>& environment, std::string_view name) {
    for (const auto& [key, value] : environment) {
        // Names ignore case as on Windows. The value is copied, so it may outlive the list, and
        // none means unset, which differs from empty.
        if (sys::equals_ignoring_ascii_case(key, name))
            return value;
    }
    return std::nullopt;
}

}  // namespace veltra::platform::emulated
