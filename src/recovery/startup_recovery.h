#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "recovery/revert.h"
#include "sys/process_access.h"

namespace veltra::recovery {

struct RecoveryReport {
    UtcTime ran_at{};
    std::vector<std::string> interrupted_changes_rolled_back;
    std::vector<std::string> temporary_changes_restored;
    std::vector<std::string> expired;
    std::vector<std::string> warnings;
    std::optional<std::string> gaming_session_recovered;
    bool operator==(const RecoveryReport&) const = default;
};

struct StartupRecoveryContext {
    RevertContext revert;
    const sys::ProcessAccess& processes;
    // Whether a file exists at a path as the journal stores it (a Windows path).
    std::function<bool(std::string_view path)> path_exists;
    // Ends a game session that the previous run left behind and answers the report's text,
    // or nothing when there was none. Empty until game sessions exist.
    std::function<std::optional<std::string>()> recover_game_session;
};

// Puts the system back in order after the previous run: interrupted changes rolled back,
// temporary ones undone, process-bound ones of gone processes expired. Never fails as a
// whole: every problem becomes an entry status or a warning.
RecoveryReport recover_at_startup(const StartupRecoveryContext& context);

// The activity entry setup records for a report, or nothing when there is nothing to say.
struct RecoveryActivity {
    bool partial = false;
    std::string title;
    std::string detail;
};
std::optional<RecoveryActivity> recovery_activity(const RecoveryReport& report);

}  // namespace veltra::recovery

namespace veltra::json {
Json to_json(const recovery::RecoveryReport& report);
}  // namespace veltra::json
