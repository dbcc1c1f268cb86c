/*
 * Keeps a list of priority rules, stores it as JSON and applies it to running processes. A pass
 * copies the enabled rules, matches processes by name, claims each matching run and then makes a
 * journalled change in the rule's group. Deleting a rule reverts that group, so the group id links
 * the two paths. Claims stop a run from being considered again until they are released, which
 * saving a rule does for the runs held by the rules. The rule list and the claims sit behind
 * separate mutexes.
 */
#include "processes/priority_rules.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ids.h"
#include "base/log.h"
#include "base/record_fields.h"
#include "base/text.h"
#include "persistence/store.h"
#include "processes/priority.h"

namespace veltra::processes {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("veltra_lib::processes");
    return l;
}

}  // namespace

// Rule id "42" gives "rule:42". Applying and deleting must build the same text, or a deleted rule
// would not find its entries to revert.
std::string rule_group_id(std::string_view rule_id) {
    return fmt::format("rule:{}", rule_id);
}

std::vector<PriorityRule> load_priority_rules(const fs::path& path) {
    return persistence::load_json_store(path, json::read_priority_rules, std::vector<PriorityRule>{});
}

Result<> save_priority_rules(const fs::path& path, const std::vector<PriorityRule>& rules) {
    return persistence::save_json_store(path, json::priority_rules_to_json(rules));
}

// --- ProcessManager -----------------------------------------------------------------------

ProcessManager::ProcessManager(fs::path rules_path, std::shared_ptr<const sys::ProcessAccess> access,
                               std::shared_ptr<recovery::RecoveryJournal> journal,
                               std::vector<PriorityRule> rules)
    : m_rules_path(std::move(rules_path)),
      m_access(std::move(access)),
      m_journal(std::move(journal)),
      m_rules(std::move(rules)) {}

std::unique_ptr<ProcessManager> ProcessManager::load(const fs::path& data_folder,
                                                     std::shared_ptr<const sys::ProcessAccess> access,
                                                     std::shared_ptr<recovery::RecoveryJournal> journal) {
    fs::path path = data_folder / kPriorityRulesFileName;
    // Loading has to come before the return below, which moves the path into the manager.
    auto rules = load_priority_rules(path);
    return std::make_unique<ProcessManager>(std::move(path), std::move(access), std::move(journal),
                                            std::move(rules));
}

std::vector<PriorityRule> ProcessManager::rules() const {
    std::lock_guard lock(m_rules_mutex);
    return m_rules;
}

// Returns copies, so the caller can work through them without holding the lock, and edits made
// meanwhile do not affect its list.
std::vector<PriorityRule> ProcessManager::enabled_rules() const {
    std::lock_guard lock(m_rules_mutex);
    std::vector<PriorityRule> out;
    std::ranges::copy_if(m_rules, std::back_inserter(out), &PriorityRule::enabled);
    return out;
}

bool ProcessManager::mark_handled(HandledProcess process) {
    // The empty owner stands for the rules as a whole, not for one rule, so a run handled under
    // one rule is not taken again for another.
    return claim_process(process, {});
}

void ProcessManager::clear_handled() {
    release_claims({});
}

bool ProcessManager::claim_process(HandledProcess process, std::string_view owner) {
    std::lock_guard lock(m_handled_mutex);
    // try_emplace leaves an existing entry alone, so the first owner keeps the run. The answer is
    // false for a second claim even when the same owner makes it. Lookup and insertion share one
    // lock, so two callers cannot both win.
    return m_handled.try_emplace(process, owner).second;
}

void ProcessManager::release_claims(std::string_view owner) {
    std::lock_guard lock(m_handled_mutex);
    // Matches on the owner alone: with owner "" the rules' runs go, while a run held under another
    // name stays claimed.
    std::erase_if(m_handled, [&](const auto& item) { return item.second == owner; });
}

// --- editing ------------------------------------------------------------------------------

Result<PriorityRule> put_priority_rule(ProcessManager& manager, PriorityRule rule) {
    // The rule mutex is held for the whole body and is not recursive, so nothing in here may call
    // rules(), enabled_rules() or with_rules() on the same manager.
    return manager.with_rules([&](std::vector<PriorityRule>& rules) -> Result<PriorityRule> {
        if (rule.id.empty())
            rule.id = new_uuid_v4();
        // The rule's own id is left out of the search; otherwise updating a rule without renaming
        // it would conflict with itself. The check precedes the edit, so a conflict leaves the
        // list untouched.
        const bool taken = std::ranges::any_of(
            rules, [&](const PriorityRule& r) { return r.id != rule.id && r.exe_name == rule.exe_name; });
        if (taken)
            return fail(AppError::conflict(fmt::format("a rule for {} already exists", rule.exe_name)));
        auto same = std::ranges::find(rules, rule.id, &PriorityRule::id);
        if (same != rules.end())
            *same = rule;
        else
            rules.push_back(rule);
        TRY(save_priority_rules(manager.rules_path(), rules));
        // Reached after a successful save. It takes the handled mutex while the rule mutex is
        // held, so code that needs both must take them in this order to avoid a deadlock.
        manager.clear_handled();
        return rule;
    });
}

Result<std::size_t> delete_priority_rule(ProcessManager& manager, const recovery::RevertContext& revert,
                                         persistence::ActivityLog& activity, std::string_view id) {
    auto take = [&](std::vector<PriorityRule>& rules) -> Result<PriorityRule> {
        auto it = std::ranges::find(rules, id, &PriorityRule::id);
        if (it == rules.end())
            return fail(AppError::not_found("rule"));
        // Taken out before the erase, which destroys the element or overwrites it with its
        // neighbour. The id and name are still needed for the revert and the activity text.
        PriorityRule rule = std::move(*it);
        rules.erase(it);
        TRY(save_priority_rules(manager.rules_path(), rules));
        return rule;
    };
    // The lock ends when with_rules returns. An unknown id or a failed save leaves through TRY,
    // and then nothing is reverted or recorded.
    const auto removed = TRY(manager.with_rules(take));

    // Without the rule lock: the monitor may read the list while processes are put back.
    const auto items = recovery::revert_group(revert, rule_group_id(removed.id));
    // The activity text counts successes, while the return value counts all items. With three
    // entries and one failure, the text says 2 and the caller gets 3.
    const auto restored = std::ranges::count_if(items, [](const auto& item) { return !item.failed; });
    persistence::record_activity(activity, persistence::ActivityCategory::Process,
                                 persistence::ActivityOutcome::Success,
                                 fmt::format("Priority rule removed: {}", removed.exe_name),
                                 fmt::format("{} running process(es) restored", restored));
    return items.size();
}

// --- the monitor's pass -------------------------------------------------------------------

std::vector<std::string> apply_priority_rules(ProcessManager& manager, persistence::ActivityLog& activity,
                                              std::span<const RunningProcess> processes) {
    std::vector<std::string> lines;
    // One copy serves the whole pass, so the rule lock is not held during the slower process and
    // journal calls.
    const auto rules = manager.enabled_rules();
    if (rules.empty() || processes.empty())
        return lines;
    const auto& access = manager.access();
    for (const auto& process : processes) {
        // Names match whatever their case (a hand-edited file may hold capitals), without
        // lowered copies.
        auto rule = std::ranges::find_if(rules, [&](const PriorityRule& r) {
            return std::ranges::equal(r.exe_name, process.name,
                                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
        });
        if (rule == rules.end())
            continue;
        // Once per run, whatever comes of it.
        if (!manager.mark_handled({process.pid, process.start_time}))
            continue;
        auto current = access.priority_class(process.pid);
        // Both an unreadable class and one that already fits are skipped quietly; the latter would
        // come back as a conflict from set_process_priority.
        if (!current || *current == rule->priority)
            continue;
        auto changed = set_process_priority(access, manager.journal(), process.pid, rule->priority,
                                            rule_group_id(rule->id), false);
        // A failure concerns one process, so it is logged and the pass goes on.
        if (!changed) {
            logger()->info("priority rule for {} not applied: {}", process.name,
                           recovery::error_text(changed.error()));
            continue;
        }
        lines.push_back(fmt::format("{} → {}", process.name, sys::priority_class_label(rule->priority)));
    }
    // One activity record covers the whole pass, and a pass without changes leaves none, so
    // repeated passes do not flood the log.
    if (!lines.empty())
        persistence::record_activity(activity, persistence::ActivityCategory::Process,
                                     persistence::ActivityOutcome::Success, "Priority rules applied",
                                     fmt::format("{}", fmt::join(lines, ", ")));
    return lines;
}

// One field table serves writing and reading alike, so renaming a key here also changes which
// stored files can be read.
constexpr auto record_fields(json::Of<PriorityRule>) {
    using P = PriorityRule;
    const std::tuple fields{
        json::required("id", &P::id),
        json::required("exeName", &P::exe_name),
        json::required("priority", &P::priority),
        json::required("enabled", &P::enabled),
    };
    return json::record<P>("PriorityRule", fields);
}

}  // namespace veltra::processes

namespace veltra::json {

Json to_json(const processes::PriorityRule& rule) {
    return write_record(rule);
}

Result<processes::PriorityRule> read_priority_rule(const Json& value) {
    return read_record<processes::PriorityRule>(value);
}

Json priority_rules_to_json(const std::vector<processes::PriorityRule>& rules) {
    // Starts as an explicit array, because a default-constructed Json would be null and an empty
    // list has to be written as "[]".
    Json out = Json::array();
    for (const auto& rule : rules)
        out.push_back(to_json(rule));
    return out;
}

Result<std::vector<processes::PriorityRule>> read_priority_rules(const Json& value) {
    return read_array(value, read_priority_rule);
}

}  // namespace veltra::json
