#include "platform/windows/open_dialog.h"

namespace veltra::platform {

void show_open_dialog(const shell::OpenDialog&, shell::DialogDone done) {
    done(fail(AppError::unsupported("the file picker is not available in this build yet")));
}

}  // namespace veltra::platform
