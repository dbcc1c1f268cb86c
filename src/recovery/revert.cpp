#include "recovery/revert.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/record_fields.h"
#include "base/text.h"
#include "recovery/apply.h"
#include "sys/setting_ops.h"

namespace veltra::recovery {

namespace {

using sys::SettingTarget;
using sys::SettingValue;

// One REG_SZ value that several tweaks share, each owning some of its "key=value;" pairs.
constexpr std::string_view kPreferenceValueName = "DirectXUserGlobalSettings";

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool is_preference_target(const SettingTarget& target) {
    const auto* t = std::get_if<sys::RegistryTarget>(&target);
    return t && t->name == kPreferenceValueName;
}

// The registry treats key paths and value names without regard to case.
bool same_registry_value(const sys::RegistryTarget& a, const sys::RegistryTarget& b) {
    return a.hive == b.hive && sys::equals_ignoring_ascii_case(a.path, b.path) &&
           sys::equals_ignoring_ascii_case(a.name, b.name);
}

// Absent is no pairs; only a REG_SZ text can be read.
std::optional<Pairs> parse_preference_pairs(const SettingValue& value) {
    const auto* reg = std::get_if<sys::RegistrySettingValue>(&value);
    if (!reg)
        return std::nullopt;
    if (!reg->value)
        return Pairs{};
    const auto* sz = std::get_if<sys::RegSz>(&*reg->value);
    if (!sz)
        return std::nullopt;
    Pairs pairs;
    std::string_view rest = sz->data;
    while (true) {
        const auto cut = rest.find(';');
        const std::string_view piece = trim_ascii_space(rest.substr(0, cut));
        if (const auto eq = piece.find('='); eq != std::string_view::npos)
            pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return pairs;
}

SettingValue preference_value(const Pairs& pairs) {
    if (pairs.empty())
        return sys::RegistrySettingValue{};
    std::string text;
    for (const auto& [key, value] : pairs)
        text += fmt::format("{}={};", key, value);
    return sys::RegistrySettingValue{sys::RegSz{std::move(text)}};
}

auto find_key(Pairs& pairs, std::string_view key) {
    return std::ranges::find_if(pairs,
                                [&](const auto& p) { return sys::equals_ignoring_ascii_case(p.first, key); });
}

// The settings changes of the applied entries other than `entry`, by entry id.
std::vector<std::pair<std::string, SettingsChange>> other_applied_settings(const RevertContext& context,
                                                                           const JournalEntry& entry) {
    std::vector<std::pair<std::string, SettingsChange>> out;
    for (auto& other : context.journal.list_entries_with_status(JournalStatus::Applied)) {
        if (auto* settings = std::get_if<SettingsChange>(&other.change); settings && other.id != entry.id)
            out.emplace_back(other.id, std::move(*settings));
    }
    return out;
}

bool writes_value(const BackupItem& item, const sys::RegistryTarget& target) {
    const auto* t = std::get_if<sys::RegistryTarget>(&item.target);
    return t && same_registry_value(*t, target);
}

// The pairs that other applied entries wrote to the same value and still rely on.
Pairs needed_pairs(const RevertContext& context, const JournalEntry& entry,
                   const sys::RegistryTarget& target) {
    Pairs needed;
    for (const auto& [id, settings] : other_applied_settings(context, entry)) {
        for (const auto& item : settings.items) {
            if (!writes_value(item, target))
                continue;
            if (auto pairs = parse_preference_pairs(item.applied))
                needed.insert(needed.end(), pairs->begin(), pairs->end());
        }
    }
    return needed;
}

struct PreferenceMerge {
    SettingValue value;
    // A pair that this entry wrote stayed because another entry needs it.
    bool kept_needed = false;
    // Those pairs, each with what it held before this entry (none: it was not there).
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

// Takes this entry's pairs out of the current value and leaves everybody else's: pairs the
// user added, and pairs another applied entry wrote with the same value. Gives up (nullopt)
// when one of this entry's pairs no longer holds what was written.
std::optional<PreferenceMerge> merge_preference(const SettingValue& current, const SettingValue& previous,
                                                const SettingValue& applied, const Pairs& needed) {
    auto result = parse_preference_pairs(current);
    auto before = parse_preference_pairs(previous);
    auto written = parse_preference_pairs(applied);
    if (!result || !before || !written)
        return std::nullopt;
    bool kept_needed = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    for (const auto& [key, value] : *written) {
        const auto prev = find_key(*before, key);
        if (prev != before->end() && prev->second == value)
            continue;
        const auto now = find_key(*result, key);
        if (now == result->end() || now->second != value)
            return std::nullopt;
        const bool still_needed = std::ranges::any_of(needed, [&](const auto& p) {
            return sys::equals_ignoring_ascii_case(p.first, key) && p.second == value;
        });
        if (still_needed) {
            kept_needed = true;
            kept.emplace_back(
                key, prev != before->end() ? std::optional<std::string>(prev->second) : std::nullopt);
            continue;
        }
        if (prev != before->end()) {
            for (auto& p : *result)
                if (sys::equals_ignoring_ascii_case(p.first, key))
                    p.second = prev->second;
        } else {
            std::erase_if(*result,
                          [&](const auto& p) { return sys::equals_ignoring_ascii_case(p.first, key); });
        }
    }
    return PreferenceMerge{preference_value(*result), kept_needed, std::move(kept)};
}

// A pair left in place for other applied entries becomes theirs to undo: where one of them
// found it already there, its record now says what was there before this entry, so that the
// last one undone takes it away. Without this, undoing out of order would leave the pair.
Result<> hand_over_pairs(const RevertContext& context, const JournalEntry& entry,
                         const sys::RegistryTarget& target,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& kept) {
    for (auto& [id, changed] : other_applied_settings(context, entry)) {
        bool touched = false;
        for (auto& item : changed.items) {
            if (!writes_value(item, target))
                continue;
            auto before = parse_preference_pairs(item.previous);
            auto written = parse_preference_pairs(item.applied);
            if (!before || !written)
                continue;
            bool item_touched = false;
            for (const auto& [key, previous] : kept) {
                const auto mine = find_key(*written, key);
                const auto found = find_key(*before, key);
                // Only where this entry took the pair as it found it.
                if (mine == written->end() || found == before->end() || found->second != mine->second)
                    continue;
                if (previous)
                    found->second = *previous;
                else
                    before->erase(found);
                item_touched = true;
            }
            if (item_touched)
                item.previous = preference_value(*before);
            touched = touched || item_touched;
        }
        if (touched)
            TRY(context.journal.replace_entry_change(id, std::move(changed)));
    }
    return {};
}

Result<UndoResult> undo_settings(const RevertContext& context, const JournalEntry& entry,
                                 const SettingsChange& change) {
    const auto& system = context.system;
    std::size_t restored = 0;
    std::vector<std::string> unchanged;
    for (auto it = change.items.rbegin(); it != change.items.rend(); ++it) {
        const BackupItem& item = *it;
        const auto current = TRY(sys::read_setting_value(system, item.target));
        if (setting_values_match(current, item.previous))
            continue;

        std::optional<SettingValue> target_value;
        const bool still_ours = setting_values_match(current, item.applied);
        if (still_ours)
            target_value = item.previous;
        if (is_preference_target(item.target)) {
            const auto needed = needed_pairs(context, entry, std::get<sys::RegistryTarget>(item.target));
            auto merged = merge_preference(current, item.previous, item.applied, needed);
            // While the value is still ours, `previous` is put back exactly unless that would
            // take a pair from another entry.
            if (merged && (!still_ours || merged->kept_needed)) {
                TRY(hand_over_pairs(context, entry, std::get<sys::RegistryTarget>(item.target),
                                    merged->kept));
                target_value = std::move(merged->value);
            }
        }
        if (!target_value) {
            unchanged.push_back(sys::setting_target_label(item.target));
            continue;
        }

        TRY(write_target_value(system, item.target, *target_value));
        const auto back = TRY(sys::read_setting_value(system, item.target));
        if (!setting_values_match(back, *target_value)) {
            const auto plans = plans_for_label(system, *target_value);
            return fail(AppError::os(fmt::format(
                "Could not restore {}: it is {} instead of {}", sys::setting_target_label(item.target),
                sys::setting_value_label(back, plans), sys::setting_value_label(*target_value, plans))));
        }
        ++restored;
    }
    std::string message = fmt::format("Restored {} setting(s)", restored);
    if (!unchanged.empty())
        message += fmt::format("; left unchanged because they were modified outside Veltra: {}",
                               fmt::join(unchanged, ", "));
    return UndoResult{JournalStatus::Reverted, std::move(message)};
}

RevertOutcome failed_outcome(const JournalEntry& entry, const AppError& error) {
    return RevertOutcome{entry.id, entry.description, JournalStatus::Applied, error_text(error)};
}

// Newest first by creation time; entries of the same instant keep their stored order.
void sort_newest_first(std::vector<JournalEntry>& entries) {
    std::ranges::stable_sort(
        entries, [](const JournalEntry& a, const JournalEntry& b) { return a.created_at > b.created_at; });
}

}  // namespace

UndoHandlers::UndoHandlers() {
    const auto unsupported = [](std::string what) {
        return [what = std::move(what)](const JournalEntry&, const Change&) -> Result<UndoResult> {
            return fail(AppError::unsupported(fmt::format("undoing {} is not available yet", what)));
        };
    };
    m_handlers[change_index<StartupDisabledChange>()] = unsupported("startup entries");
    m_handlers[change_index<ProcessPriorityChange>()] = unsupported("priority changes");
    m_handlers[change_index<WorkingSetLimitChange>()] = unsupported("working-set limits");
    m_handlers[change_index<CommitLimitChange>()] = unsupported("committed-memory limits");
}

Result<UndoResult> UndoHandlers::undo(const JournalEntry& entry) const {
    const auto& handler = m_handlers[entry.change.index()];
    if (!handler)
        return fail(AppError::unsupported("undoing this kind of change is not available yet"));
    return handler(entry, entry.change);
}

const UndoHandlers& default_undo_handlers() {
    static const UndoHandlers handlers;
    return handlers;
}

Result<UndoResult> undo_change(const RevertContext& context, const JournalEntry& entry) {
    if (const auto* settings = std::get_if<SettingsChange>(&entry.change))
        return undo_settings(context, entry, *settings);
    return context.handlers.undo(entry);
}

namespace {

// Holds what the entry changes, then reverts it; none when it is no longer applied by then
// and `skip_settled` is set (another undo came first).
Result<std::optional<RevertOutcome>> revert_held(const RevertContext& context, std::string_view entry_id,
                                                 bool skip_settled) {
    // A copy: the journal's lock is not held while the change is undone.
    auto entry = context.journal.find_entry(entry_id);
    if (!entry)
        return fail(AppError::not_found("change"));
    // An entry's targets never change, so the copy names what to hold.
    const auto changing = context.journal.hold_changes(change_keys(*entry));
    entry = context.journal.find_entry(entry_id);
    if (!entry)
        return fail(AppError::not_found("change"));
    if (entry->status != JournalStatus::Applied) {
        if (skip_settled)
            return std::optional<RevertOutcome>();
        return fail(AppError::conflict(fmt::format("This change is not active (status: {})",
                                                   journal_status_display_name(entry->status))));
    }
    auto undone = TRY(undo_change(context, *entry));
    TRY(context.journal.set_entry_status(entry->id, undone.status, undone.message));
    return std::optional<RevertOutcome>(
        RevertOutcome{entry->id, entry->description, undone.status, std::move(undone.message)});
}

}  // namespace

Result<RevertOutcome> revert_entry(const RevertContext& context, std::string_view entry_id) {
    auto outcome = TRY(revert_held(context, entry_id, false));
    // Never empty when settled entries are not skipped; checked so the optimiser sees it too.
    if (!outcome)
        return fail(AppError::not_found("change"));
    RevertOutcome done = std::move(*outcome);
    return done;
}

// Entry by entry: an entry that another undo settled meanwhile is left out, as if it had been
// settled before the list was taken.
std::vector<GroupRevertItem> revert_group(const RevertContext& context, std::string_view group_id) {
    auto entries = context.journal.entries_in_group(group_id);
    std::erase_if(entries, [](const JournalEntry& e) { return e.status != JournalStatus::Applied; });
    sort_newest_first(entries);
    std::vector<GroupRevertItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        auto outcome = revert_held(context, entry.id, true);
        if (!outcome)
            items.push_back(GroupRevertItem{true, failed_outcome(entry, outcome.error())});
        else if (*outcome)
            items.push_back(GroupRevertItem{false, std::move(**outcome)});
    }
    return items;
}

RestoreAllResult restore_all(const RevertContext& context) {
    auto entries = context.journal.list_entries_with_status(JournalStatus::Applied);
    sort_newest_first(entries);
    RestoreAllResult result;
    for (const auto& entry : entries) {
        auto outcome = revert_held(context, entry.id, true);
        if (!outcome)
            result.failed.push_back(failed_outcome(entry, outcome.error()));
        else if (*outcome)
            result.reverted.push_back(std::move(**outcome));
    }
    return result;
}

constexpr auto record_fields(json::Of<RevertOutcome>) {
    using O = RevertOutcome;
    const std::tuple fields{
        json::required("entryId", &O::entry_id),
        json::required("description", &O::description),
        json::required("status", &O::status),
        json::required("message", &O::message),
    };
    return json::record<O>("RevertOutcome", fields);
}

constexpr auto record_fields(json::Of<RestoreAllResult>) {
    using R = RestoreAllResult;
    const std::tuple fields{
        json::required("reverted", &R::reverted),
        json::required("failed", &R::failed),
    };
    return json::record<R>("RestoreAllResult", fields);
}

}  // namespace veltra::recovery

namespace veltra::json {

Json to_json(const recovery::RevertOutcome& outcome) {
    return write_record(outcome);
}

Json to_json(const recovery::RestoreAllResult& result) {
    return write_record(result);
}

}  // namespace veltra::json
