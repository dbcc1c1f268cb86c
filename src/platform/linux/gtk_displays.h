#pragma once

// The monitors of the GTK host's display: GDK's current modes and, on an X display, the
// highest refresh rate XRandR offers at each monitor's current size.

#include <vector>

#include "sys/devices.h"

namespace veltra::platform {

// Only on the thread of the GTK main loop; none without a display.
std::vector<sys::DisplayFacts> gdk_displays();

}  // namespace veltra::platform
