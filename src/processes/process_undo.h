#pragma once

// The undo of the process-bound journal kinds: priority changes, working-set limits and
// commit limits. Each acts only on the run of the process that the entry names.

#include "recovery/revert.h"
#include "sys/process_access.h"

namespace veltra::processes {

// Registers the three kinds into `handlers`; `access` must outlive them. A restore of a
// priority that does not hold is an error, so the entry stays active and can be tried again.
void register_process_undo(recovery::UndoHandlers& handlers, const sys::ProcessAccess& access);

}  // namespace veltra::processes
