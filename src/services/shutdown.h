#pragma once

// The clean-up when the program exits (and before an update is installed): what must not
// outlive the process is undone, each step even when an earlier one failed.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "monitoring/monitor_state.h"
#include "network/port_forwards.h"
#include "persistence/activity.h"
#include "recovery/journal.h"
#include "services/keep_awake.h"
#include "sys/process_access.h"

namespace veltra::services {

inline constexpr std::string_view kClosedSessionReason = "Veltra was closed";
inline constexpr std::string_view kCommitLimitRemovedMessage = "Removed when Veltra was closed.";
// The router may not answer; the exit does not wait for it longer than this. Forwards not
// closed by then stay in open-ports.json for the next start to close.
inline constexpr std::chrono::milliseconds kPortCloseWait{5000};

// A part left empty is skipped.
struct ShutdownParts {
    std::shared_ptr<monitoring::MonitorState> monitor;
    std::shared_ptr<network::PortLeases> ports;
    std::shared_ptr<KeepAwake> keep_awake;
    // Ends the active game session with this end reason when there is one.
    std::function<void(std::string_view end_reason)> end_game_session;
    std::shared_ptr<const sys::ProcessAccess> processes;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::shared_ptr<persistence::ActivityLog> activity;
    std::chrono::milliseconds port_close_wait = kPortCloseWait;
};

// In order: the monitor's stop flag; every open port forward closed, on a worker thread
// that is waited for at most `port_close_wait`; keep-awake ended; the game session ended;
// every commit limit released and, only when one was, the applied commit-limit entries of
// the journal marked reverted; last, the activity history's recordings not yet written are
// written (a failure is logged). Working-set limits and priorities are left to the start-up
// recovery of the next run. Nothing fails to the caller.
void shutdown_services(const ShutdownParts& parts);

struct Services;
// The same clean-up over the parts of the process's services.
void shutdown_services(Services& services);

}  // namespace veltra::services
