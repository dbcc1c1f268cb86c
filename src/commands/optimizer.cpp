#include "commands/optimizer.h"

#include <algorithm>
#include <cstddef>
#include <ranges>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "commands/maintenance.h"
#include "monitoring/monitor_state.h"
#include "optimizer/optimizer.h"
#include "recovery/apply.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

constexpr std::size_t kMaxStartupIdBytes = 600;

Result<> register_batch_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("optimizer_analyze", [](CommandContext& c) -> CommandOutcome {
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return json::to_json(optimizer::analyze_optimizations({
                .tweaks = *s.tweaks,
                .startup = *s.startup,
                .recycle_bin = *s.recycle_bin,
                .environment = s.environment,
                .resolve = s.resolve_path,
                .latest_snapshot = [&s] { return monitoring::latest_snapshot(*s.monitor); },
                .disks = *s.disks,
            }));
        });
    }));

    TRY(dispatcher.register_handler("optimizer_apply", [](CommandContext& c) -> CommandOutcome {
        const auto ids = TRY(c.arg("tweakIds", arg::list_of_text));
        const auto atomic = TRY(c.arg("atomic", arg::boolean));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return analysis::optimization_record_to_json(TRY(optimizer::apply_optimizations(
                {*s.tweaks, s.revert_context(), *s.analysis, *s.activity}, ids, atomic)));
        });
    }));

    TRY(dispatcher.register_handler("optimizer_link_runs", [](CommandContext& c) -> CommandOutcome {
        const auto record_id = TRY(c.arg("recordId", arg::text));
        auto before = TRY(c.optional_arg("beforeRunId", arg::text));
        auto after = TRY(c.optional_arg("afterRunId", arg::text));
        TRY(optimizer::link_optimization_runs(*c.services()->analysis, record_id, std::move(before),
                                              std::move(after)));
        return Json(nullptr);
    }));

    TRY(dispatcher.register_handler("optimizer_history", [](CommandContext& c) -> CommandOutcome {
        const auto records = optimizer::optimization_history(*c.services()->analysis);
        Json out = Json::array();
        for (const auto& record : records | std::views::reverse)
            out.push_back(analysis::optimization_record_to_json(record));
        return out;
    }));

    // Without `operation` every running operation stops; with it only those of that kind, so a
    // screen's cancel does not end what another screen started.
    TRY(dispatcher.register_handler("cancel_operation", [](CommandContext& c) -> CommandOutcome {
        const auto operation = TRY(c.optional_arg("operation", arg::text));
        std::optional<sys::OperationKind> kind;
        if (operation == "cleanup")
            kind = sys::OperationKind::Cleanup;
        else if (operation == "storage")
            kind = sys::OperationKind::Storage;
        else if (operation == "analysis")
            kind = sys::OperationKind::Analysis;
        else if (operation)
            return fail(AppError::invalid_input(fmt::format("unknown operation `{}`", *operation)));
        c.services()->cancel_flag.cancel(kind);
        return Json(nullptr);
    }));
    return {};
}

Result<> register_startup_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("startup_list", [](CommandContext& c) -> CommandOutcome {
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            Json out = Json::array();
            for (const auto& item : s.startup->list_startup_items())
                out.push_back(json::to_json(item));
            return out;
        });
    }));

    TRY(dispatcher.register_handler("startup_disable", [](CommandContext& c) -> CommandOutcome {
        const auto id = TRY(c.arg("id", arg::text));
        if (id.size() > kMaxStartupIdBytes)
            return fail(AppError::invalid_input("id too long"));
        const Services& s = *c.services();
        return c.run_blocking(
            [&]() -> Result<Json> { return Json(TRY(s.startup->disable_startup_item(id, *s.activity))); });
    }));
    return {};
}

Result<> register_power_plan_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("power_plans", [](CommandContext& c) -> CommandOutcome {
        const auto plans = TRY(c.services()->system->list_power_schemes());
        Json out = Json::array();
        for (const auto& plan : plans)
            out.push_back(json::to_json(plan));
        return out;
    }));

    TRY(dispatcher.register_handler("power_plan_set", [](CommandContext& c) -> CommandOutcome {
        const auto guid = TRY(c.arg("guid", arg::text));
        if (!is_guid_text(guid))
            return fail(AppError::invalid_input("invalid power plan id"));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> { return Json(TRY(power_plan_set_blocking(s, guid))); });
    }));
    return {};
}

}  // namespace

Result<std::string> power_plan_set_blocking(const Services& s, std::string_view guid) {
    const auto plans = TRY(s.system->list_power_schemes());
    const auto plan = std::ranges::find_if(
        plans, [&](const sys::PowerPlan& p) { return equals_ignoring_ascii_case(p.guid, guid); });
    if (plan == plans.end())
        return fail(AppError::not_found("power plan"));
    if (plan->active)
        return fail(AppError::conflict(fmt::format("{} is already active", plan->name)));

    // The GUID as the system lists it, whatever case the request used.
    auto id = recovery::apply_setting_changes(recovery::SettingChangeRequest{
        .system = *s.system,
        .journal = *s.journal,
        .source = recovery::PowerPlanSource{},
        .description = fmt::format("Power plan: {}", plan->name),
        .changes = {{sys::ActivePowerSchemeTarget{}, sys::PowerSchemeValue{plan->guid}}},
    });
    const std::string title = fmt::format("Switched power plan to {}", plan->name);
    if (id)
        persistence::record_activity(*s.activity, ActivityCategory::PowerPlan, ActivityOutcome::Success,
                                     title, "", {*id});
    else
        persistence::record_activity(*s.activity, ActivityCategory::PowerPlan, ActivityOutcome::Failed, title,
                                     app_error_message(id.error()));
    return id;
}

Result<> register_optimizer_commands(Dispatcher& dispatcher) {
    TRY(register_batch_commands(dispatcher));
    TRY(register_maintenance_commands(dispatcher));
    TRY(register_startup_commands(dispatcher));
    TRY(register_power_plan_commands(dispatcher));
    return {};
}

}  // namespace veltra::commands
