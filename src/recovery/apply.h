#pragma once

// Applying a group of setting changes as one journalled change: record what every setting
// held, write the new values, read them back, and put everything back when a step fails.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "recovery/journal.h"
#include "recovery/journal_records.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::recovery {

// One requested change.
struct SettingChange {
    sys::SettingTarget target;
    sys::SettingValue value;
    bool operator==(const SettingChange&) const = default;
};

struct SettingChangeRequest {
    const sys::SystemAccess& system;
    RecoveryJournal& journal;
    ChangeSource source;
    std::string description;
    // Written in this order; the journal entry keeps the same order.
    std::vector<SettingChange> changes;
    std::optional<std::string> group_id = std::nullopt;
    bool temporary = false;
};

// As setting_values_equal, except that power scheme GUIDs compare ignoring ASCII case.
bool setting_values_match(const sys::SettingValue& a, const sys::SettingValue& b);

// Writes `value` to `target` through the operation of the target's kind; an absent registry
// value deletes the registry value. A value of another kind than its target is refused.
Result<> write_target_value(const sys::SystemAccess& system, const sys::SettingTarget& target,
                            const sys::SettingValue& value);

// Writes `previous` back for the first `n` items, item n first; nothing is read back. Every
// item is tried; each failure is returned as "{target label}: {error text}".
std::vector<std::string> roll_back_items(const sys::SystemAccess& system, std::span<const BackupItem> items,
                                         std::size_t n);

// The id of the entry, which is then `applied`. On failure the entry (if one was recorded) is
// `rolledBack` or `failed` and says why.
Result<std::string> apply_setting_changes(const SettingChangeRequest& request);

// The power plans that name `value` in a label: listed only for a power scheme value, and
// empty when listing fails (a label is no reason to fail).
std::vector<sys::PowerPlan> plans_for_label(const sys::SystemAccess& system, const sys::SettingValue& value);

}  // namespace veltra::recovery
