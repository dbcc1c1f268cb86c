#include "app/elevated_helper.h"

namespace veltra::app {

int run_elevated_helper(const std::vector<std::string>&) { return 2; }

}  // namespace veltra::app
