#include "platform/windows/open_dialog.h"

#include <thread>

#include "platform/windows/windows_dialogs.h"

namespace veltra::platform {

void show_open_dialog(const shell::OpenDialog& dialog, shell::DialogDone done, void* owner) {
    // Detached: the dialog waits for the user, and the program must not wait for it to end.
    std::thread([dialog, done = std::move(done), owner] {
        done(windows::run_page_open_dialog(dialog, owner));
    }).detach();
}

}  // namespace veltra::platform
