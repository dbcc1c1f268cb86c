#pragma once

// The start-up step that undoes, once, what tweaks no longer in the catalogue left applied.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/activity.h"
#include "recovery/revert.h"

namespace veltra::optimizer {

inline constexpr std::array<std::string_view, 4> kRetiredTweakIds{
    "power.cpu_min_100",
    "power.cpu_cool_quiet",
    "background.notifications_off",
    "background.storage_sense_on",
};

inline constexpr std::string_view kRetiredTweaksNotificationTitle = "Veltra undid some tweaks";

// An entry whose undo failed; it stays applied with `message` as its message.
struct RetiredTweakFailure {
    std::string entry_id;
    std::string description;
    std::string message;
    bool operator==(const RetiredTweakFailure&) const = default;
};

struct RetiredTweaksReport {
    std::vector<recovery::RevertOutcome> undone;
    std::vector<RetiredTweakFailure> failed;
    bool operator==(const RetiredTweaksReport&) const = default;
};

// Shows a desktop notification: title, then body.
using NotifyFn = std::function<void(std::string_view title, std::string_view body)>;

// "{n} tweak(s) you had on is/are no longer part of Veltra. ..."
std::string retired_tweaks_notification_body(std::size_t undone);

// Reverts every applied entry of a retired tweak, newest first, records an activity entry for
// each outcome and notifies once when something was undone. A failure already reported with
// the same text at an earlier start is skipped silently.
RetiredTweaksReport undo_retired_tweaks(const recovery::RevertContext& context,
                                        persistence::ActivityLog& activity, const NotifyFn& notify);

}  // namespace veltra::optimizer
