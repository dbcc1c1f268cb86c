#include "recovery/apply.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fault_point.h"
#include "sys/setting_ops.h"

namespace veltra::recovery {

namespace {

using sys::SettingTarget;
using sys::SettingValue;

std::string failure_suffix(const std::vector<std::string>& failures) {
    return fmt::format(" Rollback problems: {}", fmt::join(failures, "; "));
}

JournalStatus status_after_rollback(const std::vector<std::string>& failures) {
    return failures.empty() ? JournalStatus::RolledBack : JournalStatus::Failed;
}

// A power-setting write can fail after the value itself was written (the scheme could not be
// activated again). Then the failing item must be put back as well, unless it still holds
// its previous value.
bool failed_write_may_have_changed(const sys::SystemAccess& system, const BackupItem& item) {
    if (!std::holds_alternative<sys::PowerSettingTarget>(item.target))
        return false;
    auto now = sys::read_setting_value(system, item.target);
    return !now || !setting_values_match(*now, item.previous);
}

}  // namespace

bool setting_values_match(const SettingValue& a, const SettingValue& b) {
    const auto* sa = std::get_if<sys::PowerSchemeValue>(&a);
    const auto* sb = std::get_if<sys::PowerSchemeValue>(&b);
    if (sa && sb)
        return sys::equals_ignoring_ascii_case(sa->guid, sb->guid);
    return sys::setting_values_equal(a, b);
}

Result<> write_target_value(const sys::SystemAccess& system, const SettingTarget& target,
                            const SettingValue& value) {
    if (const auto* t = std::get_if<sys::RegistryTarget>(&target)) {
        if (const auto* v = std::get_if<sys::RegistrySettingValue>(&value)) {
            if (v->value)
                return system.write_registry_value(t->hive, t->path, t->name, *v->value);
            return system.delete_registry_value(t->hive, t->path, t->name);
        }
    } else if (const auto* t = std::get_if<sys::SpiTarget>(&target)) {
        if (const auto* v = std::get_if<sys::SpiSettingValue>(&value))
            return system.set_spi(t->setting, v->value);
    } else if (std::holds_alternative<sys::ActivePowerSchemeTarget>(target)) {
        if (const auto* v = std::get_if<sys::PowerSchemeValue>(&value))
            return system.set_active_power_scheme(v->guid);
    } else if (const auto* t = std::get_if<sys::PowerSettingTarget>(&target)) {
        const auto* v = std::get_if<sys::PowerSettingValue>(&value);
        if (v && v->setting == t->setting)
            return system.write_power_setting(t->scheme, t->setting, v->value);
    }
    return fail(AppError::invalid_input("setting value does not match its target"));
}

std::vector<std::string> roll_back_items(const sys::SystemAccess& system, std::span<const BackupItem> items,
                                         std::size_t n) {
    std::vector<std::string> failures;
    for (std::size_t i = std::min(n, items.size()); i-- > 0;) {
        const auto& item = items[i];
        if (auto written = write_target_value(system, item.target, item.previous); !written)
            failures.push_back(
                fmt::format("{}: {}", sys::setting_target_label(item.target), error_text(written.error())));
    }
    return failures;
}

std::vector<sys::PowerPlan> plans_for_label(const sys::SystemAccess& system, const SettingValue& value) {
    if (!std::holds_alternative<sys::PowerSchemeValue>(value))
        return {};
    auto plans = system.list_power_schemes();
    return plans ? std::move(*plans) : std::vector<sys::PowerPlan>{};
}

Result<std::string> apply_setting_changes(const SettingChangeRequest& request) {
    const auto& system = request.system;
    std::vector<ChangeKey> keys;
    keys.reserve(request.changes.size());
    for (const auto& change : request.changes)
        keys.push_back(change_key(change.target));
    const auto changing = request.journal.hold_changes(std::move(keys));

    std::vector<BackupItem> items;
    items.reserve(request.changes.size());
    for (const auto& change : request.changes) {
        auto previous = TRY(sys::read_setting_value(system, change.target));
        items.push_back(BackupItem{change.target, std::move(previous), change.value});
    }

    const std::string id = TRY(request.journal.record_journal_change(
        request.description, SettingsChange{request.source, items}, request.group_id, request.temporary));
    // The crash test ends the process here: the entry is pending and nothing is written yet.
    hit_fault_point("apply-after-journal");

    for (std::size_t k = 0; k < items.size(); ++k) {
        const auto& item = items[k];
        if (setting_values_match(item.previous, item.applied))
            continue;
        auto written = write_target_value(system, item.target, item.applied);
        if (written)
            continue;
        const AppError& error = written.error();
        const std::size_t n = failed_write_may_have_changed(system, item) ? k + 1 : k;
        const auto failures = roll_back_items(system, items, n);
        const std::string suffix = failures.empty() ? std::string(" All earlier changes were rolled back.")
                                                    : failure_suffix(failures);
        std::string message = fmt::format("Failed to change {}: {}.{}",
                                          sys::setting_target_label(item.target), error_text(error), suffix);
        TRY(request.journal.set_entry_status(id, status_after_rollback(failures), message));
        if (error.kind() == ErrorKind::RequiresAdmin)
            return fail(AppError::requires_admin(std::move(message)));
        return fail(AppError::os(std::move(message)));
    }

    for (const auto& item : items) {
        auto now = sys::read_setting_value(system, item.target);
        if (!now) {
            // Nothing may stay written under a pending entry while a failure is answered.
            const auto failures = roll_back_items(system, items, items.size());
            const std::string suffix =
                failures.empty() ? std::string(" All changes were rolled back.") : failure_suffix(failures);
            TRY(request.journal.set_entry_status(
                id, status_after_rollback(failures),
                fmt::format("Could not verify {}: {}.{}", sys::setting_target_label(item.target),
                            error_text(now.error()), suffix)));
            return fail(std::move(now).error());
        }
        if (setting_values_match(*now, item.applied))
            continue;
        const auto failures = roll_back_items(system, items, items.size());
        const std::string suffix = failures.empty() ? std::string() : failure_suffix(failures);
        const auto plans = plans_for_label(system, item.applied);
        std::string message =
            fmt::format("Verification failed: {} is {} instead of {}. Changes were rolled back.{}",
                        sys::setting_target_label(item.target), sys::setting_value_label(*now, plans),
                        sys::setting_value_label(item.applied, plans), suffix);
        TRY(request.journal.set_entry_status(id, status_after_rollback(failures), message));
        return fail(AppError::os(std::move(message)));
    }

    TRY(request.journal.set_entry_status(id, JournalStatus::Applied, std::nullopt));
    return id;
}

}  // namespace veltra::recovery
