/*
 * Brings the application up in a fixed order: data folder and log, services, recovery of what an
 * earlier run left behind, background threads, and finally the tray and window. Recovery finishes
 * before the threads start, so they don't work on state that is still being reverted. A step that
 * fails ends the set-up with its error, and threads already started are then stopped and joined as
 * the partial result is destroyed. The threads share ownership of the services but reach the
 * desktop host by reference, so the host must outlive them.
 */
#include "app/setup.h"

#include <fmt/format.h>

#include "app/expiry_watcher.h"
#include "app/monitor_loop.h"
#include "base/log.h"
#include "gaming/session.h"
#include "optimizer/retired_tweaks.h"
#include "persistence/store.h"
#include "platform/thread_name.h"
#include "recovery/startup_recovery.h"

namespace veltra::app {

namespace fs = std::filesystem;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

auto logger() {
    return log::get("veltra_lib::services");
}

// A folder that already exists is no error, so this can run on every start; missing parent folders
// are created too.
Result<> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(AppError::io(ec, folder.string()));
    return {};
}

// Keeps a plain reference to the host. The watcher thread calls `show`, so an implementation of
// the host must accept notifications from a thread other than the one that ran the set-up.
class HostNotifier final : public Notifier {
  public:
    explicit HostNotifier(shell::DesktopHost& host) : m_host(host) {}
    void show(std::string_view title, std::string_view body) override {
        m_host.show_notification(title, body);
    }

  private:
    shell::DesktopHost& m_host;
};

// The report is stored even when it yields no activity entry, so readers of `recovery_report` also
// get an uneventful one.
void record_recovery(services::Services& s, const recovery::RecoveryReport& report) {
    if (auto activity = recovery::recovery_activity(report))
        persistence::record_activity(*s.activity, ActivityCategory::Recovery,
                                     activity->partial ? ActivityOutcome::Partial : ActivityOutcome::Success,
                                     activity->title, activity->detail);
    std::unique_lock lock(s.recovery_report_mutex);
    s.recovery_report = report;
}

}  // namespace

// Tells how an update begun by an earlier run turned out, by comparing the version it meant to
// install with the one now running. Returns nothing, and records nothing, when no update was
// pending.
std::optional<std::string> take_update_result(services::Services& s, std::string_view running_version) {
    std::string message;
    {
        std::lock_guard lock(s.updater_mutex);
        // Taking the value out clears it under the lock, so a second call finds nothing pending
        // and the outcome is reported once.
        auto pending = std::exchange(s.updater.pending_install_version, std::nullopt);
        if (!pending)
            return std::nullopt;
        std::string from = std::exchange(s.updater.pending_from_version, std::nullopt).value_or("");
        // The versions must match as exact text: pending 2.1.0 with 2.1.0 running is a success,
        // while pending 2.1.0 with 2.0.0 running means the old version is still in place.
        message = *pending == running_version
                      ? fmt::format("Veltra was updated from {} to {}.", from, *pending)
                      : fmt::format(
                            "The update to {} did not finish installing; Veltra {} is still installed and "
                            "working. You can retry from the Update Center.",
                            *pending, running_version);
        s.updater.last_result = message;
    }
    // Called after the block above has released `updater_mutex`.
    services::save_updater_state(s);
    // The outcome is read back from the wording of the message, so the success text must keep "was
    // updated" and the failure text must not contain it. Changing either sentence can change what
    // is recorded.
    const bool updated = message.find("was updated") != std::string::npos;
    persistence::record_activity(*s.activity, ActivityCategory::Update,
                                 updated ? ActivityOutcome::Success : ActivityOutcome::Failed,
                                 updated ? "Update installed" : "Update did not complete", message);
    return message;
}

Result<SetupResult> setup_app(SetupInputs in) {
    platform::Platform& p = in.platform;

    // 1. The data folder and its two sub-folders.
    const fs::path data = p.local_app_data / in.identifier;
    // The folders come before the log file, the lock file and the stores, which all live beneath
    // them.
    TRY(create_folder(data));
    TRY(create_folder(data / "elevated"));
    TRY(create_folder(data / "disabled-startup"));
    TRY(log::enable_file_log(data / "logs" / "veltra.log"));
    // Temporary files of writes a killed process cut short; another instance's may be in use.
    auto data_folder_use = TRY(sys::SharedUseLock::acquire(
        data / "instance.lock", [&data] { persistence::remove_unfinished_writes(data); }));

    // 2. Startup folders, as the Windows paths the journal keeps.
    const std::string local = p.environment("LOCALAPPDATA").value_or("");
    auto folders = startup::make_startup_folders(
        fmt::format("{}\\{}\\disabled-startup", local, in.identifier), p.environment);

    // 3-4. Access objects, then every store.
    auto elevated = std::make_shared<sys::ElevatedRunner>(data / "elevated");
    auto services = services::load_services(services::ServiceInputs{
        .data_folder = data,
        .os = p,
        .elevated = elevated,
        .startup_folders = std::move(folders),
        .dns_benchmark = std::move(in.dns_benchmark),
        .router = std::move(in.router),
        .ssdp = {.on_local_subnet = p.on_local_subnet},
        .internet_target = in.internet_target,
    });
    services::Services& s = *services;

    // 5. Start-up recovery.
    auto report = recovery::recover_at_startup(recovery::StartupRecoveryContext{
        .revert = s.revert_context(),
        .processes = *s.processes,
        .path_exists =
            [resolve = p.resolve_path](std::string_view path) {
                // A path that cannot be resolved counts as missing, and so does one whose check
                // fails, because the error_code form reports a file system error as false instead
                // of throwing.
                auto native = resolve(path);
                std::error_code ec;
                return native && fs::exists(*native, ec);
            },
        .recover_game_session =
            [&s] { return gaming::recover_left_over_session(services::gaming_context(s)); },
    });
    record_recovery(s, report);

    // 6. Tweaks the catalogue no longer holds.
    optimizer::undo_retired_tweaks(
        s.revert_context(), *s.activity,
        [&](std::string_view title, std::string_view body) { in.host.show_notification(title, body); });

    // 7-8. Update outcome, then the activity retention.
    take_update_result(s, in.running_version);
    // Comes after recovery, the retired tweaks and the update outcome, so the entries those steps
    // add are already in the history when it is pruned.
    services::prune_activity_history(s);

    // 10. Background threads: the hardware collector fills the cache once and ends.
    SetupResult result{.data_folder_use = std::move(data_folder_use), .services = services, .threads = {}};
    // The lambda holds its own shared_ptr, which keeps the services alive for as long as the
    // collector runs. In the result the threads are the last member and thus destroyed first: they
    // are joined before the services and the folder lock are let go.
    result.threads.emplace_back([services] { services::get_hardware_blocking(*services); });
    auto notifier = std::make_shared<HostNotifier>(in.host);
    ExpiryWatcherParts parts{
        .keep_awake = s.keep_awake,
        .ports = s.ports,
        .activity = s.activity,
        .notifier = notifier,
        .events = in.events,
        .clock = std::make_shared<SystemClock>(),
        .refresh_tray = [&host = in.host] { host.refresh_tray(); },
    };
    // Without a reader factory there is no monitor thread, and the rest of the set-up goes on.
    if (s.make_system_reader) {
        MonitorHost monitor_host{
            .emit = [events = in.events](std::string_view event,
                                         const json::Json& payload) { events->emit(event, payload); },
            .set_tray_tooltip = [&host = in.host](std::string_view text) { host.set_tray_tooltip(text); },
            .tray_exists = {},
            .notify = [&host = in.host](std::string_view title,
                                        std::string_view body) { host.show_notification(title, body); },
            .refresh_tray = [&host = in.host] { host.refresh_tray(); },
        };
        try {
            // The reader is created here on the calling thread, as part of the capture, and then
            // moved into the loop; `mutable` is what permits that move. Starting a thread throws
            // system_error when the system refuses one, which becomes an ordinary failed result.
            result.threads.emplace_back([monitor_host, services, reader = s.make_system_reader()](
                                            std::stop_token stop) mutable {
                platform::set_current_thread_name("veltra-monitor");
                // Dropping the threads without the shutdown clean-up still ends the loop.
                std::stop_callback ended(stop, [&] { services->monitor->stop.store(true); });
                static const SteadyMonitorClock clock;
                monitor_loop(monitor_host, services, services->monitor, std::move(reader), clock);
            });
        } catch (const std::system_error&) {
            return fail(AppError::other("failed to start monitor thread"));
        }
    }
    // `parts` is copied into the thread, because `expiry_watcher` takes it by reference and the
    // local one ends with this function.
    result.threads.emplace_back([parts](std::stop_token stop) { expiry_watcher(stop, parts); });

    // 11. Tray icon.
    TRY(in.host.create_tray("veltra-tray", "Veltra"));

    // 12-13. Window look and the main window.
    const auto build = s.system->build_number();
    // Builds below 22000 come before Windows 11: 19045 loses the shadow and 22631 keeps it. A
    // build number of 0 falls outside the range and leaves the shadow alone.
    if (build >= 1 && build <= 21999)
        in.host.disable_main_window_shadow();
    const auto settings = s.settings_snapshot();
    in.host.apply_window_look(settings.theme, settings.backdrop);
    // Starting minimized counts only once the first-run setup is completed; until then the window
    // is shown even with `start_minimized` set, so the user can get through it.
    if (!(settings.start_minimized && settings.setup_completed))
        in.host.show_main_window();
    logger()->info("Veltra {} started; data folder {}", in.running_version, data.string());
    return result;
}

}  // namespace veltra::app
