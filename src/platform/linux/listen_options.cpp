/*
 * Answers yes unconditionally; on Linux, address reuse still refuses a port with a live listener.
 */
#include "sys/listen_options.h"

namespace veltra::sys {

bool listener_reuses_address() {
    return true;
}

}  // namespace veltra::sys
