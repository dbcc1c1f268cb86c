#pragma once

// The launcher of the linux build: folders open in the desktop's file manager through
// `xdg-open`; Windows Settings pages, which Linux does not have, are recorded in the emulated
// machine.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/emulated/emulated_machine.h"
#include "sys/launcher.h"

namespace veltra::platform {

struct LinuxLauncherOptions {
    // Looked up on PATH and started with the folder as its one argument; tests put a recorder
    // in its place.
    std::string opener = "xdg-open";
    std::shared_ptr<const emulated::EmulatedMachine> machine;
};

class LinuxLauncher final : public sys::Launcher {
  public:
    explicit LinuxLauncher(LinuxLauncherOptions options) : m_options(std::move(options)) {}

    // xdg-open cannot select a file, so this opens the file's folder.
    Result<> show_file(const std::filesystem::path& file) const override;
    Result<> open_folder(const std::filesystem::path& folder) const override;
    Result<> open_settings_page(std::string_view uri) const override;
    Result<> start_program(const std::filesystem::path& program,
                           const std::filesystem::path& working_folder) const override;

  private:
    LinuxLauncherOptions m_options;
};

}  // namespace veltra::platform
