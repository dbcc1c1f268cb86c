#pragma once

// The launcher of the Windows build: Settings pages and folders through the shell
// (ShellExecuteExW), a file shown selected through File Explorer's "/select," argument, and
// programs started with CreateProcessW. Nothing is waited for.

#include <filesystem>
#include <optional>

#include "sys/launcher.h"

namespace veltra::platform::windows {

struct WindowsLauncherOptions {
    // None: explorer.exe in the folder WINDIR names ("C:\Windows" without it). Tests put a
    // recorder of its arguments in its place.
    std::optional<std::filesystem::path> explorer;
};

// The explorer.exe of this system's Windows folder.
std::filesystem::path system_explorer();

class WindowsLauncher final : public sys::Launcher {
  public:
    explicit WindowsLauncher(WindowsLauncherOptions options = {}) : m_options(std::move(options)) {}

    Result<> show_file(const std::filesystem::path& file) const override;
    Result<> open_folder(const std::filesystem::path& folder) const override;
    // Only "ms-settings:" pages: the shell would run anything else it is given.
    Result<> open_settings_page(std::string_view uri) const override;
    Result<> start_program(const std::filesystem::path& program,
                           const std::filesystem::path& working_folder) const override;

  private:
    WindowsLauncherOptions m_options;
};

}  // namespace veltra::platform::windows
