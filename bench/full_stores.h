/*
 * Builds journal and activity entries in memory; the benchmarks save them or hand them to a store.
 * finished_journal() makes its entries through registry_entry(), which other benchmarks also call
 * for entries of another status. Entries get a fresh id and the current time, so these differ
 * between runs while the number and the texts stay the same.
 */
#pragma once

// The entries the benchmarks fill their stores with.

#include <string>
#include <vector>

#include "base/ids.h"
#include "persistence/activity.h"
#include "recovery/journal.h"

namespace veltra::bench {

// One tweak's entry over one registry value, changed from 0 to 1.
inline recovery::JournalEntry registry_entry(std::string path, std::string name,
                                             recovery::JournalStatus status, std::string tweak,
                                             std::string description) {
    sys::SettingTarget target =
        sys::RegistryTarget{sys::RegHive::CurrentUser, std::move(path), std::move(name)};
    // The first value is the one before the change, the second the one after it.
    recovery::BackupItem item{target, sys::RegistrySettingValue{sys::RegValue{sys::RegDword{0}}},
                              sys::RegistrySettingValue{sys::RegValue{sys::RegDword{1}}}};
    // The two times come from separate clock calls and may differ slightly. The change holds a
    // single backup item.
    return {
        .id = new_uuid_v4(),
        .created_at = utc_now(),
        .updated_at = utc_now(),
        .group_id = std::nullopt,
        .temporary = false,
        .description = std::move(description),
        .change = recovery::SettingsChange{recovery::TweakSource{std::move(tweak)}, {item}},
        .status = status,
        .message = std::nullopt,
    };
}

// A journal of `count` reverted tweaks over 50 values.
inline std::vector<recovery::JournalEntry> finished_journal(std::size_t count) {
    std::vector<recovery::JournalEntry> entries;
    entries.reserve(count);
    // i % 50 reuses the names: entries 0, 50 and 100 are all about "Value0", so 500 entries give
    // each value ten.
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(registry_entry(R"(Software\Veltra\Bench)", "Value" + std::to_string(i % 50),
                                         recovery::JournalStatus::Reverted, "old.tweak",
                                         "Tweak: an old one"));
    return entries;
}

// `count` activity entries of applied tweaks.
inline std::vector<persistence::ActivityEntry> tweak_history(std::size_t count) {
    std::vector<persistence::ActivityEntry> history;
    history.reserve(count);
    // Only the id and the time differ between entries; the detail text stays empty.
    for (std::size_t i = 0; i < count; ++i)
        history.push_back({new_uuid_v4(),
                           utc_now(),
                           persistence::ActivityCategory::Tweak,
                           "Applied an old tweak",
                           "",
                           persistence::ActivityOutcome::Success,
                           {}});
    return history;
}

}  // namespace veltra::bench
