#include "sys/listen_options.h"

namespace veltra::sys {

bool listener_reuses_address() {
    return false;
}

}  // namespace veltra::sys
