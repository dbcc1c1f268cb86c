/*
 * Undoes journalled changes, creates restore points, keeps the updater's state and opens the data
 * folder, answering each command with JSON or an error. The handlers registered at the end read
 * the arguments and pass them to the functions above. Undo and restore-point work goes through
 * run_blocking, while the updater commands run directly in their handlers. The updater functions
 * share one record: they change it under updater_mutex, let the lock go, and then save it.
 */
#include "commands/recovery.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "gaming/session.h"
#include "services/services.h"
#include "services/shutdown.h"
#include "shell/app_config.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

// These three are compared with std::string::size(), so they count bytes, and a longer value is
// refused: a version of 64 bytes passes, one of 65 does not.
constexpr std::size_t kMaxLatestBytes = 64;
constexpr std::size_t kMaxCheckErrorBytes = 2000;
constexpr std::size_t kMaxVersionBytes = 64;
// Counted in characters, and longer text is cut to this length rather than refused.
constexpr std::size_t kMaxStoredErrorChars = 2000;

Result<Json> journal_revert_blocking(const services::Services& s, const std::string& entry_id) {
    auto outcome = recovery::revert_entry(s.revert_context(), entry_id);
    if (!outcome) {
        // Recorded before the return below, which moves the error out of the outcome. There is no
        // result to take an id from here, so the entry carries the id the caller asked for.
        persistence::record_activity(*s.activity, ActivityCategory::Recovery, ActivityOutcome::Failed,
                                     "Undo failed", app_error_message(outcome.error()), {entry_id});
        return fail(std::move(outcome).error());
    }
    persistence::record_activity(*s.activity, ActivityCategory::Recovery, ActivityOutcome::Success,
                                 fmt::format("Undone: {}", outcome->description), outcome->message,
                                 {outcome->entry_id});
    return json::to_json(*outcome);
}

// Answers plain JSON, not a Result: an entry that could not be restored is reported inside the
// reply and does not fail the command.
Json recovery_restore_all_blocking(services::Services& s) {
    // The session's own entries are undone by ending it, with its summary and activity entry.
    gaming::end_active_session(services::gaming_context(s), gaming::kEndedByRestoreAll);
    auto result = recovery::restore_all(s.revert_context());
    std::vector<std::string> ids;
    ids.reserve(result.reverted.size());
    for (const auto& outcome : result.reverted)
        ids.push_back(outcome.entry_id);
    // One failed entry is enough for Partial: three restored and one failed reads "3 restored, 1
    // failed". With nothing to restore the outcome is Success with "0 restored, 0 failed". The
    // attached ids are those of the restored entries; failures appear here as a count.
    persistence::record_activity(
        *s.activity, ActivityCategory::Recovery,
        result.failed.empty() ? ActivityOutcome::Success : ActivityOutcome::Partial,
        "Restored all Veltra changes",
        fmt::format("{} restored, {} failed", result.reverted.size(), result.failed.size()), std::move(ids));
    return json::to_json(result);
}

Result<Json> restore_point_create_blocking(const services::Services& s, std::string_view description) {
    auto message =
        s.elevated->run_elevated_action(sys::CreateRestorePointAction{trim_unicode_space(description)});
    // Both branches only read the result, so it is still whole when the last line moves it out.
    // That line answers the message, or hands the error to the caller once the failure has been
    // recorded.
    if (message)
        persistence::record_activity(*s.activity, ActivityCategory::Recovery, ActivityOutcome::Success,
                                     "Create restore point", *message);
    else
        persistence::record_activity(*s.activity, ActivityCategory::Recovery, ActivityOutcome::Failed,
                                     "Create restore point", app_error_message(message.error()));
    return Json(TRY(std::move(message)));
}

Json updater_state(const services::Services& s) {
    // Held until the reply has been built, so its fields all come from the same moment.
    std::lock_guard lock(s.updater_mutex);
    return services::updater_state_to_json(s.updater);
}

Result<Json> updater_record_check(services::Services& s, const std::optional<std::string>& latest,
                                  const std::optional<std::string>& error) {
    // Refused before anything changes, so an overlong value leaves the state and the activity
    // history as they were.
    if ((latest && latest->size() > kMaxLatestBytes) || (error && error->size() > kMaxCheckErrorBytes))
        return fail(AppError::invalid_input("value too long"));
    {
        std::lock_guard lock(s.updater_mutex);
        s.updater.last_check = utc_now();
        // Assigned even when absent, so a check without an error clears the previous one. The
        // latest version seen is different: it keeps its old value when the check brings none.
        s.updater.last_error = error;
        if (latest)
            s.updater.latest_seen = latest;
    }
    services::save_updater_state(s);
    if (error)
        persistence::record_activity(*s.activity, ActivityCategory::Update, ActivityOutcome::Failed,
                                     "Update check failed", *error);
    return Json(nullptr);
}

// Order matters: the pending versions are stored and saved, and the activity entry recorded,
// before the services are shut down.
Result<Json> updater_mark_installing(services::Services& s, const std::string& version) {
    if (version.empty() || version.size() > kMaxVersionBytes)
        return fail(AppError::invalid_input("invalid version"));
    {
        std::lock_guard lock(s.updater_mutex);
        // Drops every leading "v": "v1.2.3" becomes "1.2.3", and "1.2.3" stays as it is. For "v"
        // alone the search finds nothing and yields npos; the min turns that into the size, giving
        // an empty string where substr would otherwise throw.
        s.updater.pending_install_version =
            version.substr(std::min(version.find_first_not_of('v'), version.size()));
        s.updater.pending_from_version = std::string(shell::kVersion);
    }
    services::save_updater_state(s);
    persistence::record_activity(*s.activity, ActivityCategory::Update, ActivityOutcome::Info,
                                 fmt::format("Installing update {}", version),
                                 "Veltra will close and restart.");
    // The same clean-up as at exit; its router step runs on a worker with a bounded wait.
    services::shutdown_services(s);
    return Json(nullptr);
}

Json updater_install_failed(services::Services& s, const std::string& error) {
    // The page's text has no bound of its own; the activity history keeps as much as the state.
    std::string stored = first_characters(error, kMaxStoredErrorChars);
    {
        std::lock_guard lock(s.updater_mutex);
        // Takes back both fields that updater_mark_installing set, so no install stays pending.
        // The time of the last check and the latest version seen are left alone.
        s.updater.pending_install_version.reset();
        s.updater.pending_from_version.reset();
        // A copy, because the same text is moved into the activity entry below.
        s.updater.last_error = stored;
    }
    services::save_updater_state(s);
    persistence::record_activity(*s.activity, ActivityCategory::Update, ActivityOutcome::Failed,
                                 "Update failed", std::move(stored));
    return nullptr;
}

Result<Json> open_data_folder(const ServicesSlot& slot) {
    const auto services = slot.get();
    // This command can arrive before the services exist, so the slot is tested here.
    if (!services)
        return fail(AppError::other("the data folder is not known before Veltra has started"));
    // Without a launcher no window is opened, and the command still answers the folder's path.
    if (services->launcher) {
        if (auto opened = services->launcher->open_folder(services->data_folder); !opened)
            return fail(
                AppError::os(fmt::format("could not open File Explorer: {}", opened.error().detail())));
    }
    return Json(services->data_folder.string());
}

}  // namespace

// TRY stops at the first registration that fails and returns its error; the commands after it are
// then not registered.
Result<> register_recovery_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("activity_clear", [](CommandContext& c) -> CommandOutcome {
        TRY(persistence::clear_activity(*c.services()->activity));
        return Json(nullptr);
    }));

    TRY(dispatcher.register_handler("journal_revert", [](CommandContext& c) -> CommandOutcome {
        auto entry_id = TRY(c.arg("entryId", arg::text));
        std::shared_ptr<services::Services> services = c.services();
        // The closure owns the id and a share of the services, so both last as long as the work
        // does.
        return c.run_blocking([services, entry_id = std::move(entry_id)] {
            return journal_revert_blocking(*services, entry_id);
        });
    }));

    TRY(dispatcher.register_handler("recovery_restore_all", [](CommandContext& c) -> CommandOutcome {
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking(
            [services]() -> Result<Json> { return recovery_restore_all_blocking(*services); });
    }));

    TRY(dispatcher.register_handler("recovery_report", [](CommandContext& c) -> CommandOutcome {
        const services::Services& s = *c.services();
        // A shared lock lets several readers in at once and keeps a writer out until the report
        // has been turned into JSON.
        std::shared_lock lock(s.recovery_report_mutex);
        return json::to_json(s.recovery_report);
    }));

    TRY(dispatcher.register_handler("restore_point_create", [](CommandContext& c) -> CommandOutcome {
        auto description = TRY(c.arg("description", arg::text));
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([services, description = std::move(description)] {
            return restore_point_create_blocking(*services, description);
        });
    }));

    TRY(dispatcher.register_handler(
        "updater_state", [](CommandContext& c) -> CommandOutcome { return updater_state(*c.services()); }));

    TRY(dispatcher.register_handler("updater_record_check", [](CommandContext& c) -> CommandOutcome {
        auto latest = TRY(c.optional_arg("latest", arg::text));
        auto error = TRY(c.optional_arg("error", arg::text));
        return updater_record_check(*c.services(), latest, error);
    }));

    TRY(dispatcher.register_handler("updater_mark_installing", [](CommandContext& c) -> CommandOutcome {
        auto version = TRY(c.arg("version", arg::text));
        return updater_mark_installing(*c.services(), version);
    }));

    TRY(dispatcher.register_handler("updater_install_failed", [](CommandContext& c) -> CommandOutcome {
        auto error = TRY(c.arg("error", arg::text));
        return updater_install_failed(*c.services(), error);
    }));

    // Captures the slot itself instead of asking the context for the services, so that the handler
    // can answer with an error while the slot is still empty.
    TRY(dispatcher.register_handler("open_data_folder",
                                    [&slot = dispatcher.services()](CommandContext&) -> CommandOutcome {
                                        return open_data_folder(slot);
                                    }));
    return {};
}

}  // namespace veltra::commands
