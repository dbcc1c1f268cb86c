#include <string>
#include <vector>

#include "app/elevated_helper.h"
#include "app/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The helper switch counts only as the very first argument.
    if (!args.empty() && args.front() == "--vel-elevated")
        return veltra::app::run_elevated_helper({args.begin() + 1, args.end()});
    return veltra::app::run(args);
}
