#pragma once

// Reading one setting, comparing two values, and the texts shown for targets and values in
// tweak details and journal messages.

#include <span>
#include <string>

#include "base/error.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::sys {

// The current value of `target`. A registry value whose key or value does not exist is the
// absent registry value, not an error; other errors of `system` come back unchanged.
Result<SettingValue> read_setting_value(const SystemReads& system, const SettingTarget& target);

// Exact equality: kinds must agree, texts compare byte for byte, power scheme GUIDs with
// case. The absent registry value equals only another absent registry value.
bool setting_values_equal(const SettingValue& a, const SettingValue& b);

std::string setting_target_label(const SettingTarget& target);
// `plans` names power scheme values (GUIDs compared ignoring ASCII case); it may be empty.
std::string setting_value_label(const SettingValue& value, std::span<const PowerPlan> plans = {});

}  // namespace veltra::sys
