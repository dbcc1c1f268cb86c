#pragma once

// The page's file-open dialog in the window host: a GTK file chooser.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/desktop.h"

namespace veltra::platform {

// Shows the chooser, modal to `parent` (may be null), and returns at once: `done` gets the
// answer on the main loop when the user chose or cancelled, or the chooser was destroyed
// (then a cancel). Main thread only.
void open_file_chooser(GtkWindow* parent, const shell::OpenDialog& dialog, shell::DialogDone done);

// The name pattern of files with this extension in any letter case: "exe" is "*.[eE][xX][eE]".
std::string any_case_pattern(std::string_view extension);

}  // namespace veltra::platform
