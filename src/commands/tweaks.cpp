/*
 * Carries out the tweak, priority-rule and tweak-backup commands and registers them with the
 * dispatcher. A handler reads its arguments and takes a shared pointer to the services; where the
 * work may block, it hands run_blocking a job that holds both. Applying or reverting a tweak makes
 * the change first and records the activity entry afterwards, so the entry tells how the change
 * ended. The backup jobs first ask the desktop host for a path through a file dialog. Presets, the
 * rule list and the rule save are answered in the handler itself.
 */
#include "commands/tweaks.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "commands/analysis.h"
#include "gaming/exe_name.h"
#include "optimizer/tweak_backup.h"
#include "optimizer/tweak_presets.h"
#include "persistence/store.h"
#include "processes/protection.h"
#include "services/services.h"
#include "shell/app_config.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

// The tweak's settings as one journalled change, one activity entry whatever happens, and the
// tweak as read again afterwards.
Result<Json> tweak_apply_blocking(const services::Services& s, const std::string& id) {
    // The lookup comes first because the title needs the display name; an id it rejects ends the
    // call here, with no change tried and no activity entry.
    const optimizer::TweakDefinition* tweak = TRY(s.tweaks->find_tweak(id));
    const std::string name(tweak->name);

    auto applied = s.tweaks->apply_tweak(id, std::nullopt, false);
    const std::string title = fmt::format("Apply tweak: {}", name);
    if (!applied) {
        persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Failed, title,
                                     app_error_message(applied.error()));
        // The error is moved out only now, since the activity entry above still had to read its
        // message.
        return fail(std::move(applied).error());
    }
    persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Success, title, "",
                                 {*applied});
    // The reply is read back from the engine rather than built from the request. If this read
    // fails the caller gets an error, though the change stands and its success entry is already
    // recorded.
    return json::to_json(TRY(s.tweaks->tweak_info(id)));
}

// The newest applied entry of the tweak undone, and one activity entry either way.
Result<Json> tweak_revert_blocking(const services::Services& s, const std::string& id) {
    const optimizer::TweakDefinition* tweak = TRY(s.tweaks->find_tweak(id));
    // Without an active journal entry there is nothing to undo: the call ends with not_found and
    // leaves no activity entry. From here on both outcomes are recorded with the journal entry's
    // id.
    const auto entry = s.journal->find_active_tweak_entry(tweak->id);
    if (!entry)
        return fail(AppError::not_found(std::string(optimizer::kNotAppliedByUs)));

    auto outcome = recovery::revert_entry(s.revert_context(), entry->id);
    // The title comes from the journal entry, not from the tweak's present name, so it matches
    // what was written when the change was made.
    const std::string title = fmt::format("Revert: {}", entry->description);
    if (!outcome) {
        persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Failed, title,
                                     app_error_message(outcome.error()), {entry->id});
        return fail(std::move(outcome).error());
    }
    persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Success, title,
                                 outcome->message, {entry->id});
    return json::to_json(*outcome);
}

Result<Json> tweak_open_settings_blocking(const services::Services& s, const std::string& id) {
    // The page is resolved before the launcher is checked, so a failed lookup is reported as such
    // even where Settings cannot be opened.
    const std::string page = TRY(s.tweaks->settings_page(id));
    if (!s.launcher)
        return fail(AppError::unsupported("opening Settings is not available"));
    // The launcher's own error is wrapped as an OS error with its detail kept; success has no data
    // to give and answers null.
    auto opened = s.launcher->open_settings_page(page);
    if (!opened)
        return fail(AppError::os(fmt::format("could not open Settings: {}", opened.error().detail())));
    return Json(nullptr);
}

// --- priority rules -----------------------------------------------------------------------

// The rule as an object of its four keys, or as the array of its four values in key order.
Result<processes::PriorityRule> read_rule_argument(const Json& value) {
    // Anything but an array goes to the keyed reader, which also reports values that are neither
    // form.
    if (!value.is_array())
        return json::read_priority_rule(value);
    // The length must match exactly, as values without keys are told apart by position alone.
    // Three values give "invalid length 3, expected struct PriorityRule with 4 elements", and the
    // indexing below stays in range.
    if (value.size() != 4)
        return fail(AppError::data_format(
            fmt::format("invalid length {}, expected struct PriorityRule with 4 elements", value.size())));
    processes::PriorityRule rule;
    // Read in order, so with several bad values the error is about the first one.
    rule.id = TRY(json::read_string(value[0]));
    rule.exe_name = TRY(json::read_string(value[1]));
    rule.priority = TRY(json::read_enum<sys::PriorityClass>(value[2]));
    rule.enabled = TRY(json::read_bool(value[3]));
    return rule;
}

// Checks and stores one rule. Both checks run before put_priority_rule, so a refused rule changes
// nothing, and a failed store returns before the activity entry is written.
Result<Json> priority_rule_save(services::Services& s, processes::PriorityRule rule) {
    // The normalised name replaces the one sent: " Game.EXE " is kept as "game.exe".
    rule.exe_name = TRY(gaming::validate_exe_name(rule.exe_name));
    if (rule.priority == sys::PriorityClass::Realtime)
        return fail(AppError::forbidden("Realtime priority is not allowed"));
    auto saved = TRY(processes::put_priority_rule(*s.process_manager, std::move(rule)));
    // Text and reply use the rule that came back, because the argument has been moved from by now.
    persistence::record_activity(*s.activity, ActivityCategory::Process, ActivityOutcome::Success,
                                 fmt::format("Priority rule saved: {} → {}", saved.exe_name,
                                             sys::priority_class_label(saved.priority)),
                                 "");
    return json::to_json(saved);
}

// --- tweak backup -------------------------------------------------------------------------

shell::FileDialog backup_dialog(std::string_view title, std::string_view default_name,
                                std::optional<std::string> test_path) {
    // Saving and loading share the filter, so the open dialog looks for the extension the save
    // dialog offers.
    return shell::FileDialog{
        .title = std::string(title),
        .default_name = std::string(default_name),
        .filter_name = std::string(optimizer::kBackupFilterName),
        .filter_extension = std::string(optimizer::kBackupExtension),
        .test_path = std::move(test_path),
    };
}

// The path the page sent for the dialog, for a host in test mode; anything else is no path.
std::optional<std::string> dialog_test_path(const CommandContext& c) {
    // A missing key or a value that is not a string, such as 5 or null, counts as no path and does
    // not fail the command.
    const Json& args = c.invocation().args;
    if (!args.is_object())
        return std::nullopt;
    const auto it = args.find("testPath");
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<Json> tweaks_backup_save_blocking(shell::DesktopHost& host, const services::Services& s,
                                         const std::string& version, std::optional<std::string> test_path) {
    // Two different endings: a dialog that fails returns its error through TRY, while a cancelled
    // one yields an empty path and the null reply below.
    const auto path = TRY(host.save_file_dialog(
        backup_dialog(optimizer::kSaveBackupTitle, optimizer::kBackupFileName, std::move(test_path))));
    if (!path)
        return Json(nullptr);
    // The applied tweaks are listed after the dialog has closed, so the backup holds the state at
    // that moment and not the one when the command arrived.
    const optimizer::BackupFile backup{
        .app_version = version,
        .created = utc_now(),
        .tweaks = optimizer::applied_tweak_ids(s.tweaks->list_tweaks()),
    };
    // A failed write returns here, before the success entry can be recorded.
    TRY(persistence::write_atomic(*path, optimizer::write_backup_file(backup)));
    const std::size_t count = backup.tweaks.size();
    persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Success,
                                 "Tweak backup saved", fmt::format("{} tweaks", count));
    // With three applied tweaks the entry says "3 tweaks" and the reply is 3. With none the file
    // is still written and the reply is 0, which a caller must keep apart from the null of a
    // cancelled dialog.
    return Json(count);
}

// Only reads: no tweak is applied and no activity entry is made. The reply is what
// known_backup_tweaks makes of the file's ids and the tweak engine.
Result<Json> tweaks_backup_load_blocking(shell::DesktopHost& host, const services::Services& s,
                                         std::optional<std::string> test_path) {
    const auto path =
        TRY(host.open_file_dialog(backup_dialog(optimizer::kOpenBackupTitle, "", std::move(test_path))));
    if (!path)
        return Json(nullptr);
    auto backup = TRY(optimizer::load_backup_file(*path));
    return json::to_json(optimizer::known_backup_tweaks(*path, std::move(backup.tweaks), *s.tweaks));
}

namespace {

// One tweak-id argument, its body on the blocking pool.
template <class Body>
Handler by_tweak_id(Body body) {
    // The handler may be called many times, so each job gets its own copy of the body. The job
    // also owns the id and a share of the services, and holds no reference to the command context.
    return [body](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([services, id = std::move(id), body] { return body(*services, id); });
    };
}

}  // namespace

// Registration stops at the first failure and returns it; the commands registered before it stay
// registered.
Result<> register_tweak_commands(Dispatcher& dispatcher, shell::DesktopHost& host) {
    TRY(dispatcher.register_handler("tweak_apply", [](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([services, id = std::move(id)] { return tweak_apply_blocking(*services, id); });
    }));

    // Straight onto the blocking pool: the listing is nothing but blocking work, and a long
    // reply's round trip is the sooner for each thread hand-over it skips.
    TRY(dispatcher.register_blocking_handler("tweaks_list", [](CommandContext& c) -> CommandOutcome {
        std::shared_ptr<services::Services> services = c.services();
        // The reply is built as finished text here on the pool, without a Json tree for the
        // dispatcher to write out.
        return c.run_blocking([services]() -> Result<WrittenJson> {
            return WrittenJson(json::tweak_list_text(services->tweaks->list_tweaks()));
        });
    }));
    TRY(dispatcher.register_handler("tweak_revert", by_tweak_id(tweak_revert_blocking)));
    TRY(dispatcher.register_handler(
        "tweak_verify", by_tweak_id([](const services::Services& s, const std::string& id) -> Result<Json> {
            return json::to_json(TRY(s.tweaks->verify_tweak(id)));
        })));
    TRY(dispatcher.register_handler("tweak_open_settings", by_tweak_id(tweak_open_settings_blocking)));

    TRY(dispatcher.register_handler("tweak_presets", [](CommandContext&) -> CommandOutcome {
        Json out = Json::array();
        for (const auto& preset : optimizer::tweak_presets())
            out.push_back(json::to_json(preset));
        return out;
    }));
    TRY(dispatcher.register_handler("priority_rules", [](CommandContext& c) -> CommandOutcome {
        return json::priority_rules_to_json(c.services()->process_manager->rules());
    }));
    TRY(dispatcher.register_handler("priority_rule_save", [](CommandContext& c) -> CommandOutcome {
        // The argument is parsed in full before any service is touched, so a malformed rule ends
        // here.
        auto rule = TRY(c.arg("rule", read_rule_argument));
        return priority_rule_save(*c.services(), std::move(rule));
    }));
    // The helper only reads an "id" argument, so it serves here too, where the id is a rule's and
    // not a tweak's.
    TRY(dispatcher.register_handler(
        "priority_rule_delete",
        by_tweak_id([](const services::Services& s, const std::string& id) -> Result<Json> {
            return Json(TRY(
                processes::delete_priority_rule(*s.process_manager, s.revert_context(), *s.activity, id)));
        })));

    TRY(dispatcher.register_handler("tweaks_backup_save", [&host](CommandContext& c) -> CommandOutcome {
        std::shared_ptr<services::Services> services = c.services();
        // The test path is read now, while the context is at hand. The job is mutable because it
        // moves the path out, so it is meant to run once; the host is held by reference.
        return c.run_blocking([&host, services, test_path = dialog_test_path(c)]() mutable {
            return tweaks_backup_save_blocking(host, *services, std::string(shell::kVersion),
                                               std::move(test_path));
        });
    }));
    TRY(dispatcher.register_handler("tweaks_backup_load", [&host](CommandContext& c) -> CommandOutcome {
        std::shared_ptr<services::Services> services = c.services();
        return c.run_blocking([&host, services, test_path = dialog_test_path(c)]() mutable {
            return tweaks_backup_load_blocking(host, *services, std::move(test_path));
        });
    }));
    TRY(register_analysis_commands(dispatcher));
    return {};
}

}  // namespace veltra::commands
