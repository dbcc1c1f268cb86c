#pragma once

// The page's file-open dialog in the Windows build.

#include "shell/desktop.h"

namespace veltra::platform {

// Shows the system's open dialog on a thread of its own, owned by the window handle `owner`
// (none when null), and answers `done` once from there; returns at once.
void show_open_dialog(const shell::OpenDialog& dialog, shell::DialogDone done, void* owner = nullptr);

}  // namespace veltra::platform
