/*
 * Connects the keep-awake, mini monitor, main window, inventory and display settings commands to
 * the services and the desktop host. Handlers read their arguments first, act, and only then
 * record or announce, so a refused call changes nothing. Slow system work goes through
 * run_blocking, and the handler's thread waits for it.
 */
#include "commands/device.h"

#include <fmt/format.h>

#include "commands/processes.h"
#include "monitoring/inventory.h"
#include "services/keep_awake.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

// After a user's change: the event to every window and the tray's check mark.
Json announce(CommandContext& c, shell::DesktopHost& host, const services::KeepAwakeStatus& status) {
    // Both keep-awake changes end here, so the event, the tray and the reply follow the same
    // change.
    services::emit_keep_awake(c.events(), status);
    host.refresh_tray();
    return services::keep_awake_status_to_json(status);
}

}  // namespace

Result<> register_device_commands(Dispatcher& dispatcher, shell::DesktopHost& host) {
    // The first registration that fails ends the function with its error; handlers registered
    // before it stay in place.
    TRY(dispatcher.register_handler("keep_awake_status", [](CommandContext& c) -> CommandOutcome {
        return services::keep_awake_status_to_json(c.services()->keep_awake->keep_awake_state());
    }));

    TRY(dispatcher.register_handler("keep_awake_start", [&host](CommandContext& c) -> CommandOutcome {
        // Missing or null minutes gives an empty optional, which means no time limit; display has
        // no default and must be given.
        auto minutes = TRY(c.optional_arg("minutes", arg::uint32));
        auto display = TRY(c.arg("display", arg::boolean));
        services::Services& s = *c.services();
        // A failed start returns here, before any activity entry or event.
        auto status = TRY(s.keep_awake->start_keep_awake(minutes, display));
        persistence::record_activity(
            *s.activity, ActivityCategory::System, ActivityOutcome::Success, "Keep awake turned on",
            minutes ? fmt::format("For {} minutes", *minutes) : "Until it is turned off");
        return announce(c, host, status);
    }));

    TRY(dispatcher.register_handler("keep_awake_stop", [&host](CommandContext& c) -> CommandOutcome {
        services::Services& s = *c.services();
        // The entry is written only when the stop reports true, but the status is announced either
        // way, read anew after the stop.
        if (s.keep_awake->stop_keep_awake())
            persistence::record_activity(*s.activity, ActivityCategory::System, ActivityOutcome::Success,
                                         "Keep awake turned off", "");
        return announce(c, host, s.keep_awake->keep_awake_state());
    }));

    TRY(dispatcher.register_handler("mini_monitor_open", [&host](CommandContext&) -> CommandOutcome {
        return Json(host.is_mini_monitor_open());
    }));

    TRY(dispatcher.register_handler("mini_monitor_set", [&host](CommandContext& c) -> CommandOutcome {
        const bool open = TRY(c.arg("open", arg::boolean));
        if (open) {
            // Only opening can fail; the host's message is wrapped in a sentence that names the
            // action.
            if (auto opened = host.open_mini_monitor(); !opened)
                return fail(AppError::other(
                    fmt::format("could not open the mini monitor: {}", app_error_message(opened.error()))));
        } else {
            host.close_mini_monitor();
        }
        // Echoes the requested state, which is reached only when opening succeeded or closing was
        // called.
        return Json(open);
    }));

    TRY(dispatcher.register_handler("show_veltra", [&host](CommandContext&) -> CommandOutcome {
        host.show_main_window();
        return Json(nullptr);
    }));

    TRY(dispatcher.register_handler("pc_inventory", [&host](CommandContext& c) -> CommandOutcome {
        // The job holds its own shared pointer to the services, while the host is held by
        // reference and must outlive the registered handlers.
        auto services = c.services();
        auto inventory = TRY(c.run_blocking([services, &host]() -> Result<monitoring::PcInventory> {
            return monitoring::collect_pc_inventory({
                .displays = [&host] { return host.list_displays(); },
                .hardware = *services->hardware,
            });
        }));
        return monitoring::pc_inventory_to_json(inventory);
    }));

    TRY(dispatcher.register_handler("open_display_settings", [](CommandContext& c) -> CommandOutcome {
        auto services = c.services();
        TRY(c.run_blocking([services] { return open_display_settings_blocking(*services); }));
        return Json(nullptr);
    }));
    return {};
}

}  // namespace veltra::commands
