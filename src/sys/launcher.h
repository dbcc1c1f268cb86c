#pragma once

// The one way the program opens things for the user: a file's folder, a folder, a Windows
// Settings page. Each call starts the desktop's own program and does not wait for it.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace veltra::sys {

// Every implementation may be called from several threads at once. A failure to start the
// program is the Windows-error kind whose detail is the platform's own text; callers put it
// into their sentence ("could not open File Explorer: {}").
class Launcher {
  public:
    virtual ~Launcher() = default;

    // The file manager on the folder that holds `file`, with the file selected where the file
    // manager can do that.
    virtual Result<> show_file(const std::filesystem::path& file) const = 0;
    // The file manager on `folder`.
    virtual Result<> open_folder(const std::filesystem::path& folder) const = 0;
    // A Windows Settings page, "ms-settings:{page}".
    virtual Result<> open_settings_page(std::string_view uri) const = 0;
    // Starts `program` without arguments in `working_folder`, never through a shell, and lets
    // it run.
    virtual Result<> start_program(const std::filesystem::path& /*program*/,
                                   const std::filesystem::path& /*working_folder*/) const {
        return fail(AppError::unsupported("starting programs is not available on this system"));
    }
};

}  // namespace veltra::sys
