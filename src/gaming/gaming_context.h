#pragma once

// What game sessions reach of the rest of the program; the caller keeps every part alive.

#include "gaming/gaming_state.h"
#include "optimizer/tweak_engine.h"
#include "persistence/activity.h"
#include "processes/priority_rules.h"
#include "recovery/revert.h"
#include "startup/startup.h"
#include "sys/launcher.h"
#include "sys/process_access.h"
#include "sys/system_access.h"

namespace veltra::monitoring {
class MonitorState;
}

namespace veltra::gaming {

struct GamingContext {
    GamingState& state;
    recovery::RevertContext revert;
    processes::ProcessManager& process_manager;
    const sys::ProcessAccess& processes;
    optimizer::TweakEngine& tweaks;
    persistence::ActivityLog& activity;
    const sys::PathResolver& resolve_path;
    // Null: no process list to watch.
    monitoring::MonitorState* monitor = nullptr;
    // Null: games cannot be launched.
    const sys::Launcher* launcher = nullptr;
};

}  // namespace veltra::gaming
