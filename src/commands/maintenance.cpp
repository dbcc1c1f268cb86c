#include "commands/maintenance.h"

#include <cstddef>

#include "optimizer/cleanup.h"
#include "optimizer/recycle_bin.h"
#include "optimizer/storage.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

using json::Json;

constexpr std::size_t kMaxCleanupCategories = 16;

}  // namespace

Result<> register_maintenance_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("cleanup_scan", [](CommandContext& c) -> CommandOutcome {
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            const auto categories = optimizer::cleanup_categories(s.environment);
            Json out = Json::array();
            for (const auto& scan :
                 optimizer::scan_cleanup_categories(categories, s.environment, s.resolve_path))
                out.push_back(json::to_json(scan));
            return out;
        });
    }));

    TRY(dispatcher.register_handler("cleanup_run", [](CommandContext& c) -> CommandOutcome {
        const auto ids = TRY(c.arg("categoryIds", arg::list_of_text));
        const auto confirmed = TRY(c.arg("confirmed", arg::boolean));
        if (!confirmed)
            return fail(AppError::invalid_input("cleanup must be confirmed"));
        if (ids.empty() || ids.size() > kMaxCleanupCategories)
            return fail(AppError::invalid_input("select one or more categories"));
        Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            const auto results =
                TRY(optimizer::run_cleanup(*s.activity, s.cancel_flag, s.environment, s.resolve_path, ids));
            Json out = Json::array();
            for (const auto& result : results)
                out.push_back(json::to_json(result));
            return out;
        });
    }));

    TRY(dispatcher.register_handler("recycle_bin_info", [](CommandContext& c) -> CommandOutcome {
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return json::to_json(TRY(optimizer::query_recycle_bin(*s.recycle_bin)));
        });
    }));

    TRY(dispatcher.register_handler("recycle_bin_empty", [](CommandContext& c) -> CommandOutcome {
        if (!TRY(c.arg("confirmed", arg::boolean)))
            return fail(AppError::invalid_input("emptying the Recycle Bin must be confirmed"));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return json::to_json(TRY(optimizer::empty_recycle_bin(*s.recycle_bin, *s.activity)));
        });
    }));

    TRY(dispatcher.register_handler("storage_analyze", [](CommandContext& c) -> CommandOutcome {
        Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return json::to_json(
                optimizer::analyze_storage(s.cancel_flag, s.environment, s.resolve_path, *s.disks));
        });
    }));
    return {};
}

}  // namespace veltra::commands
