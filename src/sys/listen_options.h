#pragma once

// How a listening socket of ours is set up on this system.

namespace veltra::sys {

// Whether it takes the reuse-address option. On linux it lets a restart take its fixed port
// back at once; on windows the same option would let another process share the port.
bool listener_reuses_address();

}  // namespace veltra::sys
