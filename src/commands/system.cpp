/*
 * Answers commands about the app, the monitor's readings, the settings, the activity history and
 * the journal, and applies the window's look. Handlers that take arguments read them through TRY,
 * so an unfit one ends the command before anything is changed. History, activity and journal lists
 * are answered as WrittenJson, made from finished text. Two handlers keep a reference to the
 * desktop host, which must therefore outlive them.
 */
#include "commands/system.h"

#include <algorithm>

#include "base/log.h"
#include "base/time.h"
#include "monitoring/monitor_state.h"
#include "services/services.h"
#include "shell/app_config.h"
#include "shell/update_key.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::Backdrop;

// The default applies when no limit is given; the maximum caps a larger one without an error, so a
// request for 9000 entries is treated as 5000.
constexpr std::uint64_t kDefaultActivityLimit = 500;
constexpr std::uint64_t kMaxActivityLimit = 5000;

// Windows 11 starts at build 22000, so 19045 gives true and 22000 false. Build 0 also gives false.
bool is_windows_10(std::uint32_t build) {
    return build >= 1 && build <= 21999;
}

Json app_info(const services::Services& s) {
    Json updater = shell::plugin_config("updater");
    Json endpoints = Json::array();
    std::string pubkey;
    // Each part is taken only if it has the expected type. A missing or malformed section leaves
    // an empty endpoint list and no key, and the rest of the reply is unaffected.
    if (updater.is_object()) {
        if (auto it = updater.find("endpoints"); it != updater.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string())
                    endpoints.push_back(e);
        if (auto it = updater.find("pubkey"); it != updater.end() && it->is_string())
            pubkey = it->get<std::string>();
    }
    Json out = Json::object();
    out["version"] = std::string(shell::kVersion);
    out["elevated"] = s.system->is_admin();
    out["windowsBuild"] = s.system->build_number();
    out["dataDir"] = s.data_folder.string();
    out["updateEndpoints"] = std::move(endpoints);
    // The reply says only whether a key is configured; the key's text is not sent.
    out["updatePubkeyConfigured"] = !pubkey.empty() && shell::update_public_key_configured(pubkey);
    return out;
}

WrittenJson journal_list(const recovery::RecoveryJournal& journal, bool active_only) {
    const auto entries =
        active_only ? journal.list_entries_with_status(recovery::JournalStatus::Applied) : journal.entries();
    // The journal is in the order entries were recorded, which a clock set back or a file
    // written elsewhere can leave unsorted; the entries stay put and only a view is sorted.
    std::vector<const recovery::JournalEntry*> newest_first;
    // The view points into the local entries, which must stay alive and unchanged until the text
    // has been written. Entries created at 5, 9 and 5 come out as 9, then the two 5s in journal
    // order.
    newest_first.reserve(entries.size());
    for (const auto& entry : entries)
        newest_first.push_back(&entry);
    // Stable, so entries recorded in the same instant keep their journal order.
    std::stable_sort(newest_first.begin(), newest_first.end(),
                     [](const auto* a, const auto* b) { return a->created_at > b->created_at; });
    return WrittenJson(json::journal_list_text(newest_first));
}

}  // namespace

Result<> register_system_commands(Dispatcher& dispatcher, shell::DesktopHost& host) {
    TRY(dispatcher.register_handler(
        "app_info", [](CommandContext& c) -> CommandOutcome { return app_info(*c.services()); }));

    TRY(dispatcher.register_handler("get_snapshot", [](CommandContext& c) -> CommandOutcome {
        auto snapshot = monitoring::latest_snapshot(*c.services()->monitor);
        // Null while the monitor has no snapshot to give.
        return snapshot ? monitoring::snapshot_to_json(*snapshot) : Json(nullptr);
    }));

    TRY(dispatcher.register_handler("get_history", [](CommandContext& c) -> CommandOutcome {
        const auto minutes = TRY(c.arg("minutes", arg::uint32));
        if (minutes < 1 || minutes > 60)
            return fail(AppError::invalid_input("minutes must be 1-60"));
        // Widened to 64 bits before multiplying. Five minutes gives a cutoff 300000 ms before now.
        const std::int64_t cutoff = unix_millis(utc_now()) - std::int64_t{minutes} * 60000;
        return WrittenJson(monitoring::history_text_since(*c.services()->monitor, cutoff));
    }));

    TRY(dispatcher.register_handler("get_hardware", [](CommandContext& c) -> CommandOutcome {
        auto services = c.services();
        // A cached summary is answered at once; only a miss pays for the blocking query.
        if (auto cached = services->hardware_cache->cached())
            return monitoring::hardware_summary_to_json(*cached);
        auto summary = TRY(c.run_blocking([services]() -> Result<monitoring::HardwareSummary> {
            return services::get_hardware_blocking(*services);
        }));
        return monitoring::hardware_summary_to_json(summary);
    }));

    TRY(dispatcher.register_handler("get_settings", [](CommandContext& c) -> CommandOutcome {
        return persistence::settings_to_json(c.services()->settings_snapshot());
    }));

    TRY(dispatcher.register_handler("update_settings", [&host](CommandContext& c) -> CommandOutcome {
        // Read first, so a value that does not fit is the reader's refusal.
        TRY(c.arg("settings", persistence::settings_from_json));
        services::Services& s = *c.services();
        // Taken before the update, since the comparison below needs the old theme and backdrop.
        const auto before = s.settings_snapshot();
        // The raw argument is passed on, not the parsed value. The lookup needs no check because
        // the read above has already required it.
        const Json& argument = *c.invocation().args.find("settings");
        // The callback hands the refresh interval to the running monitor. If the update fails, TRY
        // returns here, so nothing is pruned, applied, recorded or emitted.
        auto saved = TRY(s.settings->update(argument, s.system->build_number(), [&](std::uint64_t interval) {
            s.monitor->refresh_interval_ms.store(interval);
        }));
        services::prune_activity_history(s);
        if (saved.theme != before.theme || saved.backdrop != before.backdrop)
            host.apply_window_look(saved.theme, saved.backdrop);
        persistence::record_activity(*s.activity, persistence::ActivityCategory::Settings,
                                     "Settings updated");
        Json reply = persistence::settings_to_json(saved);
        // The event and the reply carry the same JSON, so listeners and the caller see the same
        // saved settings.
        c.events().emit("settings", reply);
        return reply;
    }));

    TRY(dispatcher.register_handler("activity_list", [](CommandContext& c) -> CommandOutcome {
        const auto limit = TRY(c.optional_arg("limit", arg::uint64)).value_or(kDefaultActivityLimit);
        const auto category =
            TRY(c.optional_arg("category", arg::enumeration<persistence::ActivityCategory>));
        // The cap is applied in 64 bits before the cast, so a huge limit cannot be cut short by a
        // narrower size_t.
        const auto entries = persistence::list_activity(
            *c.services()->activity, category, static_cast<std::size_t>(std::min(limit, kMaxActivityLimit)));
        return WrittenJson(persistence::activity_list_text(entries));
    }));

    TRY(dispatcher.register_handler("journal_list", [](CommandContext& c) -> CommandOutcome {
        const bool active_only = TRY(c.arg("activeOnly", arg::boolean));
        return journal_list(*c.services()->journal, active_only);
    }));

    // Changes the window only: nothing is saved, recorded or emitted.
    TRY(dispatcher.register_handler("preview_window_look", [&host](CommandContext& c) -> CommandOutcome {
        auto theme = TRY(c.arg("theme", persistence::read_theme));
        auto backdrop = TRY(c.arg("backdrop", persistence::read_backdrop));
        // On Windows 10 the requested backdrop must still be readable, but Solid replaces it; the
        // theme is used as given.
        if (is_windows_10(c.services()->system->build_number()))
            backdrop = Backdrop::Solid;
        host.apply_window_look(theme, backdrop);
        return Json(nullptr);
    }));
    return {};
}

}  // namespace veltra::commands
