#pragma once

// Windows paths of the emulated machine and the Linux paths behind them: `C:\` is the
// machine's drive folder and `Z:\` the Linux root (as Wine has it), so every Linux file has
// a Windows form. Also the Windows environment that the machine's programs see.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::platform::emulated {

class EmulatedMachine;

class PathMap {
  public:
    // `drive` is the Linux folder that holds the `C:` drive.
    explicit PathMap(std::filesystem::path drive);
    explicit PathMap(const EmulatedMachine& machine);

    // The Linux path of an absolute Windows path on C: or Z: (drive letter in either case,
    // "\" or "/" between parts). "." and ".." are resolved and never climb above the drive's
    // root, as on Windows; on C: a part that exists only in another ASCII case takes that
    // spelling. Anything else (relative, another drive, UNC) has none.
    std::optional<std::filesystem::path> to_linux(std::string_view windows_path) const;
    // The Windows form of an absolute Linux path: C:\... inside the drive folder, else Z:\....
    // A relative path has none.
    std::optional<std::string> to_windows(const std::filesystem::path& linux_path) const;

  private:
    std::filesystem::path m_drive;
};

// The Windows form of an absolute Linux path on the machine of `default_machine_folder()`.
std::optional<std::string> windows_form_on_default_machine(const std::filesystem::path& linux_path);

// The variables that the machine's Windows environment defines (APPDATA, LOCALAPPDATA, TEMP,
// ProgramData, WINDIR, SystemRoot, SystemDrive, USERPROFILE), for the profile of `login`.
std::vector<std::pair<std::string, std::string>> windows_environment(std::string_view login);
std::vector<std::pair<std::string, std::string>> windows_environment(const EmulatedMachine& machine);

// One variable of that environment; names are compared ignoring ASCII case, as on Windows.
std::optional<std::string> windows_environment_variable(
    const std::vector<std::pair<std::string, std::string>>& environment, std::string_view name);

}  // namespace veltra::platform::emulated
