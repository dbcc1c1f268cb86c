/*
 * Gathers a picture of the machine and turns it into a list of recommendations, then applies
 * chosen tweaks as one batch and keeps a history of the batches. The analysis reads each source in
 * turn into one result, and the recommendations are built last from those figures. Applying
 * resolves the ids, holds the targets, applies tweak by tweak under one journal group and, for an
 * atomic batch that fails, reverts that group. The outcome goes to the analysis store and then to
 * the activity log. The store is shared with the history and run-link functions, which reach it
 * through with_data.
 */
#include "optimizer/optimizer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ids.h"
#include "base/log.h"
#include "base/record_fields.h"
#include "base/text.h"
#include "monitoring/disks.h"
#include "optimizer/cleanup.h"

namespace veltra::optimizer {

using analysis::AnalysisData;
using analysis::OptimizationItem;
using analysis::OptimizationRecord;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

auto logger() {
    return log::get("veltra_lib::optimizer");
}

// A double, so that the division in mb_text keeps its fraction until the text is rounded.
constexpr double kBytesPerMb = 1'048'576.0;
// Compared with TweakInfo::id, so it must match the id in the tweak list exactly or the battery
// rule in tweak_recommendation no longer applies.
constexpr std::string_view kHighPerformanceTweak = "power.high_performance";

// Free share of the system drive from 0 to 100, or nullopt when the drive is not found in the
// snapshot. For example, 50 units available of 200 give 25.0.
std::optional<double> system_drive_free_percent(const monitoring::Snapshot& snapshot,
                                                const sys::EnvironmentLookup& environment,
                                                const monitoring::DiskReader& disks) {
    const auto* disk = monitoring::find_system_drive(snapshot.disks, environment("SystemDrive"), disks);
    // A drive that reports no size has no meaningful share, and the division below needs a total
    // above zero.
    if (!disk || disk->total == 0)
        return std::nullopt;
    // Both values become doubles before the arithmetic, so the multiplication by 100 cannot
    // overflow an integer and the fraction is kept.
    return static_cast<double>(disk->available) * 100.0 / static_cast<double>(disk->total);
}

// The mismatching settings by label and current value; a registry path says nothing to the
// user, so then the description stands in.
std::string tweak_evidence(const TweakInfo& info) {
    // Stays empty when every detail matches or there are none; the evidence is then an empty
    // string.
    std::vector<std::string> pieces;
    for (const auto& detail : info.details) {
        if (!detail.matches)
            pieces.push_back(fmt::format("{}: currently {}", detail.label, detail.current));
    }
    std::string evidence = fmt::format("{}", fmt::join(pieces, "; "));
    // A backslash in any one piece replaces the whole text, including the pieces that would have
    // been readable.
    if (evidence.find('\\') != std::string::npos)
        return std::string(info.description);
    return evidence;
}

// Copies the tweak's texts and decides whether it may be applied with one click: the tweak must
// allow it and its risk must be Low. The "tweak:" prefix keeps these ids apart from the fixed ids
// "cleanup", "recycleBin" and "startup".
Recommendation tweak_recommendation(const TweakInfo& info, const sys::SystemAccess& system, bool on_battery) {
    Recommendation r{
        .id = fmt::format("tweak:{}", info.id),
        .kind = "tweak",
        .title = std::string(info.name),
        .explanation = std::string(info.description),
        .benefit = std::string(info.benefit),
        .drawbacks = std::string(info.drawbacks),
        .evidence = tweak_evidence(info),
        .risk = info.risk,
        .reversible = true,
        .one_click = info.one_click && info.risk == Risk::Low,
        .tweak_id = std::string(info.id),
    };
    // A laptop's battery life suffers most from this plan; the user must choose it knowingly.
    if (info.id == kHighPerformanceTweak && (on_battery || system.has_battery())) {
        // Appended without a separator, directly after the text from tweak_evidence.
        r.evidence += kBatteryEvidence;
        r.one_click = false;
    }
    return r;
}

// Whole megabytes, rounded: 1,600,000 bytes are about 1.53 MB and give "2", while anything under
// half a megabyte gives "0".
std::string mb_text(std::uint64_t bytes) {
    return fmt::format("{:.0f}", static_cast<double>(bytes) / kBytesPerMb);
}

}  // namespace

// A source that is missing or cannot be read does not fail the analysis: its field stays unset or
// at its default, and the recommendation that depends on it is not made.
OptimizerAnalysis analyze_optimizations(const AnalysisSources& sources) {
    const sys::SystemAccess& system = sources.tweaks.system();
    OptimizerAnalysis a;
    a.analyzed_at = utc_now();

    // Calling an empty std::function throws, so a missing lookup is replaced by one that knows no
    // variable.
    const sys::EnvironmentLookup environment =
        sources.environment ? sources.environment
                            : [](std::string_view) { return std::optional<std::string>(); };

    const sys::PathResolver resolve = sources.resolve ? sources.resolve : [](std::string_view) {
        return std::optional<std::filesystem::path>();
    };

    const auto categories = cleanup_categories(environment);
    // Only the eligible bytes are summed, not the full size of the folders, because the
    // recommendation promises what a clean-up can remove.
    for (const auto& scan : scan_cleanup_categories(categories, environment, resolve))
        a.temp_eligible_bytes += scan.stats.eligible_bytes;

    // Bytes and items are set together. The Recycle Bin recommendation below relies on this when
    // it checks only the bytes and then reads both.
    if (auto bin = query_recycle_bin(sources.recycle_bin)) {
        a.recycle_bin_bytes = bin->bytes;
        a.recycle_bin_items = bin->items;
    }

    a.startup_enabled = startup::count_enabled_startup(sources.startup);

    // The plan name stays unset both when the list cannot be read and when no plan in it is marked
    // active.
    if (auto plans = system.list_power_schemes()) {
        auto active =
            std::find_if(plans->begin(), plans->end(), [](const sys::PowerPlan& p) { return p.active; });
        if (active != plans->end())
            a.active_power_plan = active->name;
    }

    // Must be read before the tweak loop below, which passes it on to decide on the battery
    // warning.
    a.on_battery = system.on_battery();

    // The callback itself may be empty, and it may have no snapshot yet; both leave the memory and
    // drive figures unset.
    if (auto snapshot = sources.latest_snapshot ? sources.latest_snapshot() : std::nullopt) {
        a.memory_usage_percent = snapshot->memory.usage_percent;
        a.system_drive_free_percent = system_drive_free_percent(*snapshot, environment, sources.disks);
    }

    const auto tweaks = sources.tweaks.list_tweaks();
    a.tweaks_total = tweaks.size();
    // A partly applied tweak counts in the total but not as applied, and it can still be
    // recommended below.
    a.tweaks_applied = static_cast<std::uint64_t>(std::count_if(
        tweaks.begin(), tweaks.end(), [](const TweakInfo& t) { return t.state == TweakState::Applied; }));

    for (const auto& info : tweaks) {
        // Any other state is left out, so a tweak whose state is neither of these is never
        // recommended.
        const bool open = info.state == TweakState::NotApplied || info.state == TweakState::Partial;
        if (info.recommended && open)
            a.recommendations.push_back(tweak_recommendation(info, system, a.on_battery));
    }

    // The threshold itself is not enough: the sum must be above it. The same holds for the Recycle
    // Bin below.
    if (a.temp_eligible_bytes > kCleanupThresholdBytes) {
        a.recommendations.push_back(Recommendation{
            .id = "cleanup",
            .kind = "cleanup",
            .title = "Clean up temporary files",
            .explanation =
                "Removes temporary files, crash dumps, error reports and shader caches older than 24 hours.",
            .benefit = "Frees disk space.",
            .drawbacks = "Deleted files cannot be restored. Shader caches are rebuilt on next use.",
            .evidence = fmt::format("{} MB can be removed.", mb_text(a.temp_eligible_bytes)),
            .risk = Risk::Low,
            .reversible = false,
            .one_click = false,
        });
    }

    if (a.recycle_bin_bytes && *a.recycle_bin_bytes > kRecycleBinThresholdBytes) {
        a.recommendations.push_back(Recommendation{
            .id = "recycleBin",
            .kind = "recycleBin",
            .title = "Empty the Recycle Bin",
            .explanation = "Permanently deletes the files in the Recycle Bin.",
            .benefit = "Frees disk space.",
            .drawbacks = "Files can no longer be restored. Requires your explicit confirmation.",
            .evidence = fmt::format("{} items, {} MB.", *a.recycle_bin_items, mb_text(*a.recycle_bin_bytes)),
            .risk = Risk::Medium,
            .reversible = false,
            .one_click = false,
        });
    }

    // Unlike the two size checks, this one includes the threshold itself.
    if (a.startup_enabled >= kStartupReviewThreshold) {
        a.recommendations.push_back(Recommendation{
            .id = "startup",
            .kind = "startup",
            .title = "Review startup applications",
            .explanation = "Applications that start with Windows run in the background all the time.",
            .benefit = "Faster sign-in and fewer background processes for every app you disable.",
            .drawbacks = "Disabled apps (for example chat or sync tools) will not start automatically.",
            .evidence = fmt::format("{} startup entries are enabled.", a.startup_enabled),
            .risk = Risk::Low,
            .reversible = true,
            .one_click = false,
        });
    }
    return a;
}

// --- apply ------------------------------------------------------------------------------------

namespace {

// True only for a change this batch made and that is still in place. A tweak that was already
// applied has no journal id, and a rolled-back one has ok set to false, so neither counts.
bool applied_by_batch(const OptimizationItem& item) {
    return item.ok && item.journal_id.has_value();
}

// Items whose revert failed stay applied; their lines say why rather than "ok".
std::string activity_detail(const std::vector<OptimizationItem>& items, const std::vector<bool>& still_active,
                            const std::optional<AppError>& save_error) {
    // One line per item in batch order, then a line for a failed save. `still_active` is read by
    // the same index as `items`, so both must have the same length.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        std::string_view what = "failed";
        if (item.ok && !still_active[i])
            what = "ok";
        else if (item.error)
            what = *item.error;
        lines.push_back(fmt::format("{}: {}", item.name, what));
    }
    if (save_error) {
        lines.push_back(
            fmt::format("The optimization history could not be saved: {}", app_error_message(*save_error)));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// Applies the tweaks in the given order and answers a record even when some of them fail; an error
// is returned only for a bad request, before anything is changed. With `atomic`, the first failure
// stops the batch and rolls back what it had applied.
Result<OptimizationRecord> apply_optimizations(const ApplyContext& context,
                                               std::span<const std::string> tweak_ids, bool atomic) {
    if (tweak_ids.empty())
        return fail(AppError::invalid_input("select at least one optimization"));
    if (tweak_ids.size() > kMaxBatchTweaks)
        return fail(AppError::invalid_input("too many items"));
    std::vector<const TweakDefinition*> tweaks;
    tweaks.reserve(tweak_ids.size());
    // Every id is resolved before the first change, so an unknown one ends the call with nothing
    // applied.
    for (const auto& id : tweak_ids)
        tweaks.push_back(TRY(context.tweaks.find_tweak(id)));

    OptimizationRecord record;
    record.id = new_uuid_v4();
    // Ties the journal entries of this batch together; the roll-back finds them by this name
    // alone.
    const std::string group = fmt::format("optimize:{}", record.id);
    // The batch and its roll-back are one step: no other change of their targets comes between.
    std::vector<recovery::ChangeKey> keys;
    for (const TweakDefinition* tweak : tweaks) {
        auto more = tweak_change_keys(*tweak);
        keys.insert(keys.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    auto changing = context.tweaks.journal().hold_changes(std::move(keys));

    bool failed = false;
    for (const TweakDefinition* tweak : tweaks) {
        OptimizationItem item{.tweak_id = std::string(tweak->id), .name = std::string(tweak->name)};
        auto applied = context.tweaks.apply_tweak(tweak->id, group, false);
        if (applied) {
            item.ok = true;
            item.journal_id = std::move(*applied);
        } else if (applied.error().kind() == ErrorKind::Conflict) {
            // Already in place: done, with nothing to undo.
            item.ok = true;
            // The error text is filled although the item is ok, so a set error does not by itself
            // mean failure; `ok` decides.
            item.error = applied.error().detail();
        } else {
            item.error = app_error_message(applied.error());
            failed = true;
        }
        record.items.push_back(std::move(item));
        // Tweaks after the failed one get no item. With three ids and a failure at the second, an
        // atomic record holds two items and a non-atomic one holds three.
        if (failed && atomic)
            break;
    }

    // Set for an item that is still applied after its revert failed.
    std::vector<bool> still_active(record.items.size(), false);
    if (failed && atomic) {
        const auto reverted = recovery::revert_group(context.revert, group);
        // Looks up revert results by journal entry id. The map points into `reverted`, which must
        // stay alive and unchanged while the map is used.
        std::map<std::string, const recovery::GroupRevertItem*, std::less<>> by_entry;
        for (const auto& r : reverted)
            by_entry.emplace(r.outcome.entry_id, &r);
        bool all_reverted = true;
        for (std::size_t i = 0; i < record.items.size(); ++i) {
            auto& item = record.items[i];
            // The failed item and those already in place before the batch have nothing to undo and
            // keep their texts.
            if (!applied_by_batch(item))
                continue;
            auto found = by_entry.find(*item.journal_id);
            if (found != by_entry.end() && !found->second->failed) {
                // Clearing ok takes the item out of the active count below; its journal id stays
                // for the activity entry.
                item.ok = false;
                item.error = std::string(kRolledBackText);
                continue;
            }
            // Reached when the revert failed or when the group revert answered nothing for this
            // entry. In both cases ok stays true, so the item still counts as active.
            all_reverted = false;
            if (found != by_entry.end()) {
                still_active[i] = true;
                item.error = fmt::format("Could not be rolled back: {}", found->second->outcome.message);
            }
        }
        // Looks at the whole answer, so a failed entry that belongs to no item also keeps the
        // batch from counting as rolled back.
        const bool revert_failed =
            std::any_of(reverted.begin(), reverted.end(), [](const auto& r) { return r.failed; });
        if (revert_failed)
            logger()->warn("rollback of optimization group {} had errors", group);
        // Only a batch that no longer has any change in place counts as rolled back.
        record.rolled_back = all_reverted && !revert_failed;
    }

    // Must come after the roll-back. Saving and logging touch none of the held targets, so other
    // changes need not wait for them.
    changing.release();

    record.created_at = utc_now();
    std::optional<AppError> save_error =
        context.store.with_data([&](AnalysisData& data) -> std::optional<AppError> {
            data.optimizations.push_back(record);
            // The oldest record is at the front. One is added per batch, so removing one is enough
            // to stay within the limit.
            if (data.optimizations.size() > analysis::kMaxOptimizationRecords)
                data.optimizations.erase(data.optimizations.begin());
            // The new record is not taken out of `data` again when the save fails.
            auto saved = analysis::save_analysis_store(context.store.path(), data);
            if (!saved)
                return saved.error();
            return std::nullopt;
        });
    // The changes are made whatever the file says; the caller still needs the record to see
    // and undo them.
    if (save_error)
        logger()->error("Failed to save the optimization record {}: {}", record.id,
                        app_error_message(*save_error));

    // Counted after the roll-back, so reverted items are no longer included.
    const auto active =
        static_cast<std::size_t>(std::count_if(record.items.begin(), record.items.end(), applied_by_batch));
    ActivityOutcome outcome = ActivityOutcome::Success;
    // Two of three applied without `atomic` gives Partial; a complete roll-back leaves none active
    // and gives Failed. A batch in which everything was already in place is a Success with a count
    // of 0. A failed save does not change the outcome, only the detail text.
    if (failed || record.rolled_back)
        outcome = active > 0 ? ActivityOutcome::Partial : ActivityOutcome::Failed;
    std::string title = record.rolled_back ? std::string("Optimization failed and was rolled back")
                                           : fmt::format("Applied {} optimization(s)", active);
    // Includes the entries of rolled-back items, so the activity entry refers to everything the
    // batch journaled.
    std::vector<std::string> journal_ids;
    for (const auto& item : record.items) {
        if (item.journal_id)
            journal_ids.push_back(*item.journal_id);
    }
    persistence::record_activity(context.activity, ActivityCategory::Optimizer, outcome, std::move(title),
                                 activity_detail(record.items, still_active, save_error),
                                 std::move(journal_ids));
    return record;
}

// Returns a copy made inside with_data, so the caller can keep it while later batches change the
// store.
std::vector<OptimizationRecord> optimization_history(const analysis::AnalysisStore& store) {
    return store.with_data([](const AnalysisData& data) { return data.optimizations; });
}

// Attaches a before run, an after run or both to a stored record. An argument without a value
// leaves the existing link as it is.
Result<> link_optimization_runs(analysis::AnalysisStore& store, std::string_view record_id,
                                std::optional<std::string> before_run_id,
                                std::optional<std::string> after_run_id) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        auto record = std::find_if(data.optimizations.begin(), data.optimizations.end(),
                                   [&](const OptimizationRecord& r) { return r.id == record_id; });
        if (record == data.optimizations.end())
            return fail(AppError::not_found("optimization record"));
        // A link to no run would only fail later, when the page opens the before and after.
        for (const auto& run_id : {before_run_id, after_run_id}) {
            // Both ids are checked before either is written, so an unknown after run does not
            // leave the record with only a new before link.
            if (run_id && !analysis::has_analysis_run(data, *run_id))
                return fail(AppError::not_found("analysis run"));
        }
        if (before_run_id)
            record->before_run_id = std::move(before_run_id);
        if (after_run_id)
            record->after_run_id = std::move(after_run_id);
        // Here a failed save is the caller's error, whereas apply_optimizations only logs it and
        // still answers its record.
        return analysis::save_analysis_store(store.path(), data);
    });
}

constexpr auto record_fields(json::Of<Recommendation>) {
    using R = Recommendation;
    // The key strings are the JSON names and are independent of the member names, so renaming a
    // member leaves the output format alone. tweakId is optional because only tweak
    // recommendations set it.
    const std::tuple fields{
        json::required("id", &R::id),
        json::required("kind", &R::kind),
        json::required("title", &R::title),
        json::required("explanation", &R::explanation),
        json::required("benefit", &R::benefit),
        json::required("drawbacks", &R::drawbacks),
        json::required("evidence", &R::evidence),
        json::required("risk", &R::risk),
        json::required("reversible", &R::reversible),
        json::required("oneClick", &R::one_click),
        json::optional("tweakId", &R::tweak_id),
    };
    return json::record<R>("Recommendation", fields);
}

constexpr auto record_fields(json::Of<OptimizerAnalysis>) {
    using A = OptimizerAnalysis;
    // The optional keys are the figures whose source may be missing or unreadable; the required
    // ones always have a value, if only a zero, false or an empty list.
    const std::tuple fields{
        json::required("analyzedAt", &A::analyzed_at),
        json::required("tempEligibleBytes", &A::temp_eligible_bytes),
        json::optional("recycleBinBytes", &A::recycle_bin_bytes),
        json::optional("recycleBinItems", &A::recycle_bin_items),
        json::required("startupEnabled", &A::startup_enabled),
        json::optional("activePowerPlan", &A::active_power_plan),
        json::required("onBattery", &A::on_battery),
        json::optional("memoryUsagePercent", &A::memory_usage_percent),
        json::optional("systemDriveFreePercent", &A::system_drive_free_percent),
        json::required("tweaksApplied", &A::tweaks_applied),
        json::required("tweaksTotal", &A::tweaks_total),
        json::required("recommendations", &A::recommendations),
    };
    return json::record<A>("OptimizerAnalysis", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

// The keys come from the record_fields table for this type, so a change to the format belongs
// there.
Json to_json(const optimizer::Recommendation& r) {
    return write_record(r);
}

Json to_json(const optimizer::OptimizerAnalysis& a) {
    return write_record(a);
}

}  // namespace veltra::json
