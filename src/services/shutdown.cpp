/*
 * Runs a fixed clean-up sequence over whichever parts are present. The Services overload only
 * gathers the parts and hands them to the ShutdownParts one, which does the work. Results that
 * report a failure are logged or discarded, so control still reaches the later steps. Only the
 * port step moves to another thread.
 */
#include "services/shutdown.h"

#include <exception>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "gaming/session.h"
#include "services/services.h"

namespace veltra::services {

namespace {

auto logger() {
    return log::get("veltra_lib::services");
}

// The router calls run on their own thread, so an unreachable router cannot hold the exit
// (or the main thread) for longer than the wait. A worker still running when the wait ends
// keeps the port service alive through its shared pointer.
void close_open_ports(const std::shared_ptr<network::PortLeases>& ports, std::chrono::milliseconds wait) {
    std::vector<std::string> ids = ports->open_port_ids();
    if (ids.empty())
        return;
    // Shared with the worker because this function may return first; a late set_value then still
    // has a live promise. Unlike a future from std::async, this one does not block when destroyed,
    // so the wait below stays the upper limit.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Starting a thread throws when the system has none to give; caught here, that costs only the
    // port step.
    try {
        std::thread([ports, ids = std::move(ids), done] {
            for (const auto& id : ids)
                (void)ports->close_port_forward(id);
            done->set_value();
        }).detach();
    } catch (const std::exception& error) {
        logger()->warn("could not start closing the open ports: {}", error.what());
        return;
    }
    if (finished.wait_for(wait) != std::future_status::ready) {
        logger()->warn("closing the open ports did not finish within {} ms; the next start closes the rest",
                       wait.count());
    }
}

void mark_commit_limits_removed(recovery::RecoveryJournal& journal) {
    for (const auto& entry : journal.list_entries_with_status(recovery::JournalStatus::Applied)) {
        if (recovery::change_kind(entry.change) != recovery::ChangeKind::CommitLimit)
            continue;
        (void)journal.set_entry_status(entry.id, recovery::JournalStatus::Reverted,
                                       std::string(kCommitLimitRemovedMessage));
    }
}

}  // namespace

void shutdown_services(const ShutdownParts& parts) {
    if (parts.monitor)
        parts.monitor->stop.store(true);
    if (parts.ports)
        close_open_ports(parts.ports, parts.port_close_wait);
    if (parts.keep_awake)
        (void)parts.keep_awake->stop_keep_awake();
    if (parts.end_game_session)
        parts.end_game_session(kClosedSessionReason);
    if (parts.processes) {
        // The count only decides whether the journal is touched: with 2 released, every applied
        // commit-limit entry is marked, not just two; with 0 they all stay applied.
        const std::size_t released = parts.processes->remove_all_commit_limits();
        if (released > 0 && parts.journal)
            mark_commit_limits_removed(*parts.journal);
    }
    if (parts.activity) {
        if (auto flushed = parts.activity->flush(); !flushed)
            logger()->error("Failed to save activity log: {}", app_error_message(flushed.error()));
    }
}

void shutdown_services(Services& services) {
    shutdown_services(ShutdownParts{
        .monitor = services.monitor,
        .ports = services.ports,
        .keep_awake = services.keep_awake,
        .end_game_session =
            [&services](std::string_view reason) {
                // Capturing by reference is enough, since the callback runs before this call
                // returns.
                gaming::end_active_session(gaming_context(services), reason);
            },
        .processes = services.processes,
        .journal = services.journal,
        .activity = services.activity,
    });
}

}  // namespace veltra::services
