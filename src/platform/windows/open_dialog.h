#pragma once

// The page's file-open dialog in the Windows build.

#include "shell/desktop.h"

namespace veltra::platform {

// Shows the dialog and answers `done` once, on any thread; it may return before the answer.
// Not there yet: it answers the unsupported kind.
void show_open_dialog(const shell::OpenDialog& dialog, shell::DialogDone done);

}  // namespace veltra::platform
