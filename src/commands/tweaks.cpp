#include "commands/tweaks.h"

#include <fmt/format.h>

#include "app/services.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

// The tweak's settings as one journalled change, one activity entry whatever happens, and the
// tweak as read again afterwards.
Result<Json> tweak_apply_blocking(const app::Services& s, const std::string& id) {
    const optimizer::TweakDefinition* tweak = TRY(s.tweaks->find_tweak(id));
    const std::string name(tweak->name);

    auto applied = s.tweaks->apply_tweak(id, std::nullopt, false);
    const std::string title = fmt::format("Apply tweak: {}", name);
    if (!applied) {
        persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Failed, title,
                                     app_error_message(applied.error()));
        return fail(std::move(applied).error());
    }
    persistence::record_activity(*s.activity, ActivityCategory::Tweak, ActivityOutcome::Success, title, "",
                                 {*applied});
    return json::to_json(TRY(s.tweaks->tweak_info(id)));
}

}  // namespace

Result<> register_tweak_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("tweak_apply", [](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        std::shared_ptr<app::Services> services = c.services();
        return c.run_blocking([services, id = std::move(id)] { return tweak_apply_blocking(*services, id); });
    }));
    return {};
}

}  // namespace veltra::commands
