#pragma once

// The one shared state object of the process: built by load_services, completed by setup,
// then handed to the commands, the background threads and the window handlers.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "analysis/analysis_store.h"
#include "base/time.h"
#include "gaming/gaming_context.h"
#include "gaming/gaming_state.h"
#include "gaming/session_records.h"
#include "monitoring/disks.h"
#include "monitoring/hardware.h"
#include "monitoring/monitor_state.h"
#include "monitoring/system_reader.h"
#include "network/connection_check.h"
#include "network/dns.h"
#include "network/listeners.h"
#include "network/os.h"
#include "network/port_forwards.h"
#include "network/router_access.h"
#include "network/upnp.h"
#include "optimizer/recycle_bin.h"
#include "optimizer/tweak_engine.h"
#include "persistence/activity.h"
#include "persistence/settings.h"
#include "processes/priority_rules.h"
#include "processes/process_undo.h"
#include "recovery/journal.h"
#include "recovery/revert.h"
#include "recovery/startup_recovery.h"
#include "services/keep_awake.h"
#include "services/updater_state.h"
#include "startup/startup.h"
#include "sys/cancellation.h"
#include "sys/elevated_runner.h"
#include "sys/hardware_source.h"
#include "sys/launcher.h"
#include "sys/os_handles.h"
#include "sys/power_requests.h"
#include "sys/process_access.h"
#include "sys/system_access.h"

namespace veltra::services {

// The OS handles are those the services were given, with the recycle bin, the disk reader,
// the hardware source, the socket table, the pinger, the environment and the path resolver
// never empty once loaded (each answers nothing or unsupported where the build has none).
struct Services : sys::OsHandles {
    std::filesystem::path data_folder;
    std::shared_ptr<const sys::ElevatedRunner> elevated;
    // Empty until the start-up collector or the first get_hardware fills it; never emptied.
    std::shared_ptr<monitoring::HardwareCache> hardware_cache;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::shared_ptr<persistence::ActivityLog> activity;
    std::shared_ptr<persistence::SettingsStore> settings;
    std::shared_ptr<monitoring::MonitorState> monitor;
    std::shared_ptr<optimizer::TweakEngine> tweaks;
    std::shared_ptr<startup::StartupManager> startup;
    std::shared_ptr<processes::ProcessManager> process_manager;
    // The undo of every journal kind but settings, registered by the module that owns it.
    std::shared_ptr<const recovery::UndoHandlers> undo_handlers;

    std::shared_ptr<gaming::GamingState> gaming;
    std::shared_ptr<analysis::AnalysisStore> analysis;
    // The adapter list, the DNS backup store and the DNS change, set, benchmark and flush.
    std::shared_ptr<const network::DnsTools> dns;
    std::shared_ptr<network::PortService> ports;
    network::Ipv4 internet_target;

    mutable std::mutex updater_mutex;
    UpdaterState updater;

    mutable std::shared_mutex recovery_report_mutex;
    recovery::RecoveryReport recovery_report;

    mutable std::mutex memory_alert_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_memory_alert;

    std::shared_ptr<KeepAwake> keep_awake;

    std::atomic<std::uint64_t> tick_counter{0};
    // Set by cancel_operation; the clean-up run and the storage and timed analyses poll it.
    sys::CancelToken cancel_flag;

    persistence::Settings settings_snapshot() const { return settings->settings_snapshot(); }
    recovery::RevertContext revert_context() const { return {*journal, *system, *undo_handlers}; }
};

// What load_services is given; setup makes these first.
struct ServiceInputs {
    std::filesystem::path data_folder;
    // Left null: the recycle bin answers every call with an error, the disk reader lists
    // none, the hardware source tells nothing, adapters and the DNS cache answer unsupported.
    sys::OsHandles os;
    std::shared_ptr<const sys::ElevatedRunner> elevated;
    startup::StartupFolders startup_folders;
    network::DnsBenchmarkOptions dns_benchmark;
    // Left null: a router client over the adapters; tests hand in a fake or aim the client.
    std::shared_ptr<network::RouterAccess> router;
    network::SsdpOptions ssdp;
    // Left empty: the fixed public target.
    std::optional<network::Ipv4> internet_target;
};

// Reads every store into a new services object; never fails (a damaged store gives its
// default, set aside). Writes no store.
std::shared_ptr<Services> load_services(ServiceInputs inputs);

// The parts game sessions use; valid while `services` is.
gaming::GamingContext gaming_context(Services& services);

// A copy of the active game session, or none; its samples are shared, not copied.
std::optional<gaming::ActiveSession> active_game_session(const Services& services);

// Collects the hardware summary afresh and replaces the cached one with it.
monitoring::HardwareSummary get_hardware_blocking(const Services& services);

// Writes the updater state; a failure is only logged.
void save_updater_state(const Services& services);

// Drops activity entries older than the retention setting; a failed save is only logged.
void prune_activity_history(Services& services);

}  // namespace veltra::services
