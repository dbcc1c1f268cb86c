/*
 * Walks the applied journal entries, reverts those that came from a retired tweak and sorts the
 * outcomes into undone and failed. Activity entries and the single notification follow only after
 * the whole walk. The error text kept on a journal entry is what carries over from one start to
 * the next and keeps a repeated failure quiet.
 */
#include "optimizer/retired_tweaks.h"

#include <algorithm>

#include <fmt/format.h>

namespace veltra::optimizer {

namespace {

using recovery::JournalEntry;

// Both lookups must match: the entry has to be a settings change, and that change has to come from
// a tweak. Anything else yields a null pointer and is left alone.
bool is_retired_tweak_entry(const JournalEntry& entry) {
    const auto* settings = std::get_if<recovery::SettingsChange>(&entry.change);
    if (!settings)
        return false;
    const auto* tweak = std::get_if<recovery::TweakSource>(&settings->source);
    return tweak && std::ranges::find(kRetiredTweakIds, tweak->id) != kRetiredTweakIds.end();
}

}  // namespace

// The count picks noun and verb together: 1 gives "1 tweak you had on is", 3 gives "3 tweaks you
// had on are".
std::string retired_tweaks_notification_body(std::size_t undone) {
    const bool one = undone == 1;
    return fmt::format("{} {} you had on {} no longer part of Veltra. Details are in Activity History.",
                       undone, one ? "tweak" : "tweaks", one ? "is" : "are");
}

RetiredTweaksReport undo_retired_tweaks(const recovery::RevertContext& context,
                                        persistence::ActivityLog& activity, const NotifyFn& notify) {
    // The list is a local copy, so reverting entries and setting their status inside the loop does
    // not disturb the iteration.
    auto entries = context.journal.list_entries_with_status(recovery::JournalStatus::Applied);
    // Newest first; entries of the same instant keep their journal order.
    std::ranges::stable_sort(
        entries, [](const JournalEntry& a, const JournalEntry& b) { return a.created_at > b.created_at; });

    RetiredTweaksReport report;
    for (const auto& entry : entries) {
        if (!is_retired_tweak_entry(entry))
            continue;
        // One failed revert does not end the loop; the remaining entries still get their turn.
        auto outcome = recovery::revert_entry(context, entry.id);
        if (outcome) {
            report.undone.push_back(std::move(*outcome));
            continue;
        }
        std::string text = recovery::error_text(outcome.error());
        // Reported at an earlier start with this very text.
        if (entry.message == text)
            continue;
        // Keeping the text on the entry is what lets the next start stay quiet; a failed save
        // only means it is reported once more.
        (void)context.journal.set_entry_status(entry.id, recovery::JournalStatus::Applied, text);
        // The text is moved away here, so this has to stay after the comparison and the journal
        // update that use it.
        report.failed.push_back(RetiredTweakFailure{entry.id, entry.description, std::move(text)});
    }

    for (const auto& undone : report.undone) {
        persistence::record_activity(activity, persistence::ActivityCategory::Recovery,
                                     persistence::ActivityOutcome::Success,
                                     fmt::format("Undone, no longer part of Veltra: {}", undone.description),
                                     undone.message, {undone.entry_id});
    }
    for (const auto& failed : report.failed) {
        persistence::record_activity(
            activity, persistence::ActivityCategory::Recovery, persistence::ActivityOutcome::Failed,
            fmt::format("Could not undo, no longer part of Veltra: {}", failed.description), failed.message,
            {failed.entry_id});
    }
    // Failures alone raise no notification, and an empty callback is skipped.
    if (!report.undone.empty() && notify)
        notify(kRetiredTweaksNotificationTitle, retired_tweaks_notification_body(report.undone.size()));
    return report;
}

}  // namespace veltra::optimizer
