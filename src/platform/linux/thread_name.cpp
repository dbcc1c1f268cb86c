/*
 * Hands the calling thread's name to pthreads, shortened first because a longer one is refused
 * outright.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace veltra::platform {

void set_current_thread_name(std::string_view name) {
    // The kernel keeps 15 bytes.
    const std::string kept(name.substr(0, 15));
    (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace veltra::platform
