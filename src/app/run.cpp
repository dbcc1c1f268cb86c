#include "app/run.h"

#include <cstdio>

namespace veltra::app {

int run(const std::vector<std::string>&) {
    std::fputs("Veltra: the desktop application is not there yet.\n", stderr);
    return 1;
}

}  // namespace veltra::app
