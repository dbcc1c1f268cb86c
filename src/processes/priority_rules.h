#pragma once

// Priority rules: every running process with a given executable name runs at a given class.
// The monitor applies them through journalled changes in the group "rule:{id}", so deleting
// a rule can undo what it changed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "persistence/activity.h"
#include "recovery/journal.h"
#include "recovery/revert.h"
#include "sys/priority_class.h"
#include "sys/process_access.h"

namespace veltra::processes {

inline constexpr std::string_view kPriorityRulesFileName = "priority-rules.json";

struct PriorityRule {
    std::string id;
    // Lower case; processes match by their ASCII-lower-cased name.
    std::string exe_name;
    sys::PriorityClass priority = sys::PriorityClass::Normal;
    bool enabled = true;
    bool operator==(const PriorityRule&) const = default;
};

// The group of the journal entries a rule made.
std::string rule_group_id(std::string_view rule_id);

// The stored file: missing, unreadable or damaged gives no rules (a damaged file is set aside).
std::vector<PriorityRule> load_priority_rules(const std::filesystem::path& path);
// Pretty-printed array in list order; "[]" when empty.
Result<> save_priority_rules(const std::filesystem::path& path, const std::vector<PriorityRule>& rules);

// One run of one process, as the rules remember it.
struct HandledProcess {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    auto operator<=>(const HandledProcess&) const = default;
};

// The process manager: the rules, with the access and journal they act through, and the runs
// of processes that the rules have already considered. The rule list and the handled set each
// have their own mutex, held only to read, copy or change them.
class ProcessManager {
  public:
    ProcessManager(std::filesystem::path rules_path, std::shared_ptr<const sys::ProcessAccess> access,
                   std::shared_ptr<recovery::RecoveryJournal> journal, std::vector<PriorityRule> rules = {});

    // Reads `priority-rules.json` from the data folder.
    static std::unique_ptr<ProcessManager> load(const std::filesystem::path& data_folder,
                                                std::shared_ptr<const sys::ProcessAccess> access,
                                                std::shared_ptr<recovery::RecoveryJournal> journal);

    const std::filesystem::path& rules_path() const { return m_rules_path; }
    const sys::ProcessAccess& access() const { return *m_access; }
    recovery::RecoveryJournal& journal() const { return *m_journal; }

    std::vector<PriorityRule> rules() const;
    std::vector<PriorityRule> enabled_rules() const;

    // Runs `body` with the rule list locked, for a read-change-save that must not interleave.
    template <class F>
    decltype(auto) with_rules(F&& body) {
        std::lock_guard lock(m_rules_mutex);
        return std::forward<F>(body)(m_rules);
    }

    // True when the run was not yet handled; the rules hold it from now on.
    bool mark_handled(HandledProcess process);
    // Forgets the runs the rules hold (never those another owner claimed).
    void clear_handled();
    // One owner per run, so a rule and a game session never change the same process: true
    // when nobody held the run, which `owner` (a journal group) now holds.
    bool claim_process(HandledProcess process, std::string_view owner);
    // Gives back every run that `owner` holds.
    void release_claims(std::string_view owner);

  private:
    std::filesystem::path m_rules_path;
    std::shared_ptr<const sys::ProcessAccess> m_access;
    std::shared_ptr<recovery::RecoveryJournal> m_journal;
    mutable std::mutex m_rules_mutex;
    std::vector<PriorityRule> m_rules;
    mutable std::mutex m_handled_mutex;
    // Each handled run with its owner; the rules' own runs have an empty owner.
    std::map<HandledProcess, std::string> m_handled;
};

// Puts a checked rule into the list: a new id when it has none, in place of the rule with the
// same id or else at the end; then saves the list and forgets the handled runs, so the next
// pass also reaches processes that already run. A rule with another id for the same name is a
// conflict. A failed save leaves the changed list in memory.
Result<PriorityRule> put_priority_rule(ProcessManager& manager, PriorityRule rule);

// Removes the rule, saves the list and reverts the rule's group; answers how many entries the
// revert went through, failed ones included.
Result<std::size_t> delete_priority_rule(ProcessManager& manager, const recovery::RevertContext& revert,
                                         persistence::ActivityLog& activity, std::string_view id);

// A running process as the monitor lists it; the name is the list's own, read during the pass.
struct RunningProcess {
    std::string_view name;
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
};

// One pass of the monitor: each process whose name matches an enabled rule is considered once
// per run and set to the rule's class when it runs at another. Answers the lines "{} → {}" of
// the changes made; when there are any they are recorded as "Priority rules applied".
std::vector<std::string> apply_priority_rules(ProcessManager& manager, persistence::ActivityLog& activity,
                                              std::span<const RunningProcess> processes);

}  // namespace veltra::processes

namespace veltra::json {

// {id, exeName, priority, enabled}
Json to_json(const processes::PriorityRule& rule);
Result<processes::PriorityRule> read_priority_rule(const Json& value);
Json priority_rules_to_json(const std::vector<processes::PriorityRule>& rules);
Result<std::vector<processes::PriorityRule>> read_priority_rules(const Json& value);

}  // namespace veltra::json
