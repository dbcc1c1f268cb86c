/*
 * Follows a priority rule from its JSON file to a running process and back. ProcessManager holds
 * the rules; a pass matches the enabled ones against a process list, changes real child processes
 * and records each change in the journal under the rule's group. Deleting the rule reverts the
 * entries of that group through the undo handlers. Runs already handled are remembered by pid and
 * start time, so a later pass leaves them alone until that memory is cleared. Steps that lower a
 * nice value need root and are skipped without it.
 */
#include "processes/priority_rules.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/ids.h"
#include "platform/linux/linux_processes.h"
#include "processes/process_fixtures.h"
#include "processes/process_undo.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::processes {
namespace {

using fixtures::Child;
using fixtures::debug;
using fixtures::error_of;
using fixtures::ps_nice;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;
using recovery::JournalStatus;
using sys::PriorityClass;

// One rule is enabled and one is not, so `rules()` and `enabled_rules()` must differ. Both
// constants mirror kTwoRules and have to be changed together with it.
const PriorityRule kGame{"0d6c1f3a-3c43-4b7e-8d6e-1f2a3b4c5d6e", "game.exe", PriorityClass::High, true};
const PriorityRule kTool{"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "tool.exe", PriorityClass::Idle, false};

// Compared with the file character by character: the two-space indent, the key order and the
// missing final line break all count.
constexpr std::string_view kTwoRules = R"([
  {
    "id": "0d6c1f3a-3c43-4b7e-8d6e-1f2a3b4c5d6e",
    "exeName": "game.exe",
    "priority": "high",
    "enabled": true
  },
  {
    "id": "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
    "exeName": "tool.exe",
    "priority": "idle",
    "enabled": false
  }
])";

TEST(PriorityRulesFileTest, RoundTripInTheStoreLayout) {
    test::TempDir dir;
    const auto path = dir / "priority-rules.json";
    // A file that does not exist means no rules, and reading must not create it.
    EXPECT_TRUE(load_priority_rules(path).empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(save_priority_rules(path, {kGame, kTool}));
    EXPECT_EQ(test::read_text(path), kTwoRules);
    EXPECT_EQ(load_priority_rules(path), (std::vector<PriorityRule>{kGame, kTool}));

    // Saving no rules writes an empty list; the file is not removed.
    ASSERT_TRUE(save_priority_rules(path, {}));
    EXPECT_EQ(test::read_text(path), "[]");
    EXPECT_TRUE(load_priority_rules(path).empty());

    // Keys by name, in any order; unknown keys are skipped.
    test::write_text(
        path, R"([{"enabled": false, "note": 1, "priority": "belowNormal", "exeName": "a.exe", "id": "x"}])");
    EXPECT_EQ(load_priority_rules(path),
              (std::vector<PriorityRule>{{"x", "a.exe", PriorityClass::BelowNormal, false}}));
}

TEST(PriorityRulesFileTest, ADamagedFileIsSetAsideAndGivesNoRules) {
    // In turn: `enabled` missing, an unknown priority name, text in place of a boolean, a repeated
    // key, an object in place of a list, JSON cut off, and an empty file.
    const char* cases[] = {
        R"([{"id": "x", "exeName": "a.exe", "priority": "high"}])",
        R"([{"id": "x", "exeName": "a.exe", "priority": "turbo", "enabled": true}])",
        R"([{"id": "x", "exeName": "a.exe", "priority": "high", "enabled": "yes"}])",
        R"([{"id": "x", "id": "y", "exeName": "a.exe", "priority": "high", "enabled": true}])",
        R"({"id": "x"})",
        "[",
        "",
    };
    for (const char* text : cases) {
        // A directory for each case, so that the names listed below come from this case alone.
        test::TempDir dir;
        const auto path = dir / "priority-rules.json";
        test::write_text(path, text);
        EXPECT_TRUE(load_priority_rules(path).empty()) << text;
        const auto names = dir.names();
        // Exactly one name: the damaged file was moved, not copied, and no fresh file was put in
        // its place.
        ASSERT_EQ(names.size(), 1u) << text;
        EXPECT_TRUE(names[0].starts_with("priority-rules.json.corrupt-")) << names[0];
        // The contents survive unchanged, so the rules can still be recovered by hand.
        EXPECT_EQ(test::read_text(dir / names[0]), text);
    }
}

class PriorityRulesTest : public ::testing::Test {
  protected:
    PriorityRulesTest() { test::write_text(dir / "priority-rules.json", kTwoRules); }

    // Builds a new manager from the file as it is at that moment, but on the fixture's own process
    // access and journal, so its changes show up in both.
    std::unique_ptr<ProcessManager> load() { return ProcessManager::load(dir.path(), access, journal); }

    // A pid can be used again after a process ends; together with the start time it names one run.
    // The child must still be running here, as the result is dereferenced unchecked.
    std::uint64_t start_of(const Child& c) const { return access->process_identity(c.upid())->start_time; }

    recovery::RevertContext revert_context() { return {*journal, system, handlers}; }

    // The order of these members matters: `journal` and `activity` take their paths from `dir`,
    // and the initialiser of `handlers` dereferences `access`.
    test::TempDir dir;
    std::shared_ptr<platform::LinuxProcesses> access = std::make_shared<platform::LinuxProcesses>();
    std::shared_ptr<recovery::RecoveryJournal> journal =
        std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
    persistence::ActivityLog activity{dir / "activity.json"};
    test::FakeSystem system;
    // Filled by a lambda called on the spot, because registration needs an existing table. The
    // handlers act on the same `access` that the manager uses, so an undo reaches the real child.
    recovery::UndoHandlers handlers = [this] {
        recovery::UndoHandlers table;
        register_process_undo(table, *access);
        return table;
    }();
};

TEST_F(PriorityRulesTest, PuttingARuleNamesReplacesOrAppendsAndForgetsHandledRuns) {
    auto manager = load();
    EXPECT_EQ(manager->rules(), (std::vector<PriorityRule>{kGame, kTool}));
    EXPECT_EQ(manager->enabled_rules(), (std::vector<PriorityRule>{kGame}));
    // The first marking of a run gives true and a repeat gives false; this sets up the check below
    // that saving a rule clears the memory.
    ASSERT_TRUE(manager->mark_handled({1, 2}));
    EXPECT_FALSE(manager->mark_handled({1, 2}));

    // An empty id asks for a new rule: it gets a generated id and goes to the end of the list.
    auto added = put_priority_rule(*manager, {"", "new.exe", PriorityClass::AboveNormal, true});
    ASSERT_TRUE(added) << app_error_debug(added.error());
    EXPECT_TRUE(is_guid_text(added->id) && added->id != new_uuid_v4());
    EXPECT_TRUE(manager->mark_handled({1, 2})) << "the handled runs were forgotten";

    // Keeps its id, so it replaces the stored rule in place and stays second.
    PriorityRule changed_tool = kTool;
    changed_tool.priority = PriorityClass::BelowNormal;
    changed_tool.enabled = true;
    ASSERT_TRUE(put_priority_rule(*manager, changed_tool));
    const std::vector<PriorityRule> expected{kGame, changed_tool, *added};
    EXPECT_EQ(manager->rules(), expected);
    EXPECT_EQ(load_priority_rules(manager->rules_path()), expected);

    // A new rule for a name that already has one is refused, even with another priority; the list
    // must come out unchanged.
    PriorityRule duplicate{"", "game.exe", PriorityClass::Idle, true};
    EXPECT_EQ(error_of(put_priority_rule(*manager, duplicate)),
              debug(AppError::conflict("a rule for game.exe already exists")));
    EXPECT_EQ(manager->rules(), expected);
}

TEST_F(PriorityRulesTest, DeletingARuleThatChangedNothing) {
    auto manager = load();
    // An unknown id fails before anything is written: the file keeps its exact text and the
    // activity log stays empty.
    EXPECT_EQ(error_of(delete_priority_rule(*manager, revert_context(), activity, "no-such-rule")),
              debug(AppError::not_found("rule")));
    EXPECT_EQ(test::read_text(dir / "priority-rules.json"), kTwoRules);
    EXPECT_EQ(activity.size(), 0u);

    // The result counts restored processes, not rules. Nothing was ever changed for this rule, so
    // it is 0, and the removal is still logged.
    EXPECT_EQ(delete_priority_rule(*manager, revert_context(), activity, kGame.id), 0u);
    EXPECT_EQ(manager->rules(), (std::vector<PriorityRule>{kTool}));
    EXPECT_EQ(load_priority_rules(dir / "priority-rules.json"), (std::vector<PriorityRule>{kTool}));
    const auto entries = activity.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, ActivityCategory::Process);
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(entries[0].title, "Priority rule removed: game.exe");
    EXPECT_EQ(entries[0].detail, "0 running process(es) restored");
    EXPECT_TRUE(entries[0].journal_ids.empty());
}

TEST_F(PriorityRulesTest, ThePassAppliesOncePerRunAndDeletingTheRuleRestores) {
    Child child;
    const std::uint32_t pid = child.upid();
    const std::uint64_t start = start_of(child);
    // A hand-edited file may name the rule in capitals: names match whatever their case.
    const PriorityRule rule{"3c9d7a8e-1b2f-4c3d-9e8f-7a6b5c4d3e2f", "SLEEP", PriorityClass::BelowNormal,
                            true};
    // The rules are handed over directly, so the file the fixture wrote plays no part here. kGame
    // matches nothing in the list, and the disabled rule must not act.
    ProcessManager manager(dir / "priority-rules.json", access, journal,
                           {kGame, rule, {"off", "sleep2", PriorityClass::Idle, false}});
    // The child is listed as "Sleep" while the rule says "SLEEP"; the pass's text below uses the
    // spelling from this list. No rule names "init", so pid 1 is not touched.
    const std::vector<RunningProcess> list{{"init", 1, 9}, {"Sleep", pid, start}};

    EXPECT_EQ(apply_priority_rules(manager, activity, list),
              (std::vector<std::string>{"Sleep → Below normal"}));
    // Below normal is nice 10. Raising a nice value needs no special rights, so this part runs for
    // any user.
    EXPECT_EQ(ps_nice(child.pid()), 10);
    auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    // The group ties the change to its rule; deleting the rule later finds its entries by it.
    EXPECT_EQ(entries[0].group_id, "rule:" + rule.id);
    EXPECT_FALSE(entries[0].temporary);
    EXPECT_EQ(entries[0].status, JournalStatus::Applied);
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity.entries()[0].title, "Priority rules applied");
    EXPECT_EQ(activity.entries()[0].detail, "Sleep → Below normal");

    // The same run is not considered again, even when its class moved away from the rule's.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, pid, 19), 0);
    // The pair of pid and start time was marked by the first pass, so the nice value stays at 19
    // and neither the journal nor the activity log grows.
    EXPECT_TRUE(apply_priority_rules(manager, activity, list).empty());
    EXPECT_EQ(ps_nice(child.pid()), 19);
    EXPECT_EQ(journal->entries().size(), 1u);
    EXPECT_EQ(activity.size(), 1u);

    // Going from 19 back to 10 lowers the nice value, which an ordinary user may not do.
    if (!fixtures::is_root())
        GTEST_SKIP() << "putting a nice value back down needs root";
    // Once the handled runs are forgotten (a rule was saved), it is.
    manager.clear_handled();
    // This change starts from 19, so the second journal entry records Low as the class to go back
    // to.
    EXPECT_EQ(apply_priority_rules(manager, activity, list).size(), 1u);
    EXPECT_EQ(ps_nice(child.pid()), 10);
    ASSERT_EQ(journal->entries().size(), 2u);

    // Newest first: 10 goes back to 19, then the first change finds 19 and leaves it.
    EXPECT_EQ(delete_priority_rule(manager, revert_context(), activity, rule.id), 2u);
    EXPECT_EQ(ps_nice(child.pid()), 19);
    // Read again, because the earlier copy holds the entries as they were before the undo.
    entries = journal->entries();
    EXPECT_EQ(entries[1].message, "Restored Low priority");
    EXPECT_EQ(entries[0].message, "sleep priority was changed by something else (Low); left as is.");
    // Counts journal entries, not distinct processes: both belong to the same child, and the one
    // left as it was is included.
    EXPECT_EQ(activity.entries().back().detail, "2 running process(es) restored");
}

TEST_F(PriorityRulesTest, DeletingTheRulePutsTheProcessBack) {
    // High means nice -10, below the child's 0, so even the first step needs root.
    if (!fixtures::is_root())
        GTEST_SKIP() << "putting a nice value back down needs root";
    Child child;
    const PriorityRule rule{"r", "sleep", PriorityClass::High, true};
    ProcessManager manager(dir / "priority-rules.json", access, journal, {rule});
    // The 5 is a made-up start time: the change is applied and later undone all the same, so
    // neither step depends on the list giving the real one.
    ASSERT_EQ(apply_priority_rules(manager, activity, std::vector<RunningProcess>{{"sleep", child.upid(), 5}})
                  .size(),
              1u);
    EXPECT_EQ(ps_nice(child.pid()), -10);
    EXPECT_EQ(delete_priority_rule(manager, revert_context(), activity, "r"), 1u);
    EXPECT_EQ(ps_nice(child.pid()), 0);
    EXPECT_EQ(journal->entries()[0].status, JournalStatus::Reverted);
    EXPECT_EQ(activity.entries().back().title, "Priority rule removed: sleep");
    EXPECT_EQ(activity.entries().back().detail, "1 running process(es) restored");
    // The manager held just this one rule, so saving after the deletion replaces the two rules
    // written by the fixture with an empty list.
    EXPECT_EQ(test::read_text(dir / "priority-rules.json"), "[]");
}

TEST_F(PriorityRulesTest, ProcessesThatCannotBeChangedAreSkipped) {
    Child ended;
    // Taken while the child runs: the list below has to name a process that existed and is now
    // gone.
    const std::uint32_t ended_pid = ended.upid();
    ended.stop();
    // The test program itself, listed under its real name, so that the first rule matches it and
    // only the pass can decide to leave it alone.
    const auto own = static_cast<std::uint32_t>(::getpid());
    const std::string own_name = access->process_identity(own)->exe_name;
    ProcessManager manager(
        dir / "priority-rules.json", access, journal,
        {{"a", own_name, PriorityClass::Idle, true}, {"b", "sleep", PriorityClass::Idle, true}});
    const std::vector<RunningProcess> list{{own_name, own, 1}, {"sleep", ended_pid, 2}};
    // A skipped process leaves no trace: no text, no journal entry that an undo could later act
    // on, and no activity line for a pass that changed nothing.
    EXPECT_TRUE(apply_priority_rules(manager, activity, list).empty());
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(activity.size(), 0u);
    // Idle was the rule's class, so Normal shows that the running test kept its own priority.
    EXPECT_EQ(access->priority_class(own), PriorityClass::Normal);
}

}  // namespace
}  // namespace veltra::processes
