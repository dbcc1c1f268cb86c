#include <string>
#include <vector>

#include "app/desktop_window.h"
#include "app/elevated_helper.h"
#include "app/run.h"
#include "platform/process_control.h"

int main(int argc, char** argv) {
    veltra::platform::limit_allocator_arenas();
    const std::vector<std::string> args = veltra::platform::command_line_arguments(argc, argv);
    // The helper switch counts only as the very first argument.
    const bool helper = !args.empty() && args.front() == "--vel-elevated";
    // Their output is for the console they were started from; the desktop mode has none.
    if (helper || veltra::app::headless_requested())
        veltra::platform::attach_parent_console();
    if (helper)
        return veltra::app::run_elevated_helper({args.begin() + 1, args.end()});
    // As early as can be: from here on a stop signal, on whichever thread it lands, asks for
    // the orderly stop. The helper mode keeps the default action.
    veltra::platform::catch_stop_signals();
    return veltra::app::run(args);
}
