#pragma once

// The system's file dialogs (IFileSaveDialog, IFileOpenDialog). They wait for the user, so
// they run on the calling thread, a blocking-pool thread, with COM set up there.

#include "shell/desktop.h"

namespace veltra::platform::windows {

enum class FileDialogKind { Save, Open };

// A cancel is none; a choice outside the file system is "unusable file: {}".
shell::DialogAnswer run_file_dialog(FileDialogKind kind, const shell::FileDialog& dialog);

// The dialog's one filter pattern: "*.{extension}", or "*.*" without one.
std::wstring filter_pattern(std::string_view extension);

}  // namespace veltra::platform::windows
