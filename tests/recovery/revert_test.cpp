/*
 * Checks that applied changes can be undone without destroying what the user or another tweak has
 * written since. Most tests apply settings through apply_setting_changes, which records the old
 * and new values in the journal, then alter the system and call revert_entry, revert_group or
 * restore_all. An undo compares the value found now with the two recorded ones before it writes,
 * and the entry's status and message tell how it ended. The graphics preference is special:
 * several tweaks share one text of key=value pairs, so it is merged pair by pair. The last part
 * repeats the flow on an emulated machine with injected faults.
 */
#include "recovery/revert.h"

#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_system.h"
#include "recovery/apply.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "sys/setting_ops.h"

namespace veltra::recovery {
namespace {

using sys::RegDword;
using sys::RegHive;
using sys::RegSz;
using sys::RegValue;
using sys::SettingValue;
using test::FakeOp;
using test::FakeSystem;

constexpr std::string_view kKey = "Software\\Veltra\\Test";
// Under this key lies the value that several tweaks share, so undoing it needs a merge instead of
// a plain write.
constexpr std::string_view kGpuKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
constexpr std::string_view kPreference = "DirectXUserGlobalSettings";

sys::RegistryTarget reg_target(std::string name) {
    return sys::RegistryTarget{RegHive::CurrentUser, std::string(kKey), std::move(name)};
}
sys::RegistryTarget preference_target() {
    return sys::RegistryTarget{RegHive::CurrentUser, std::string(kGpuKey), std::string(kPreference)};
}
// Builds the name by which messages and the fake system's log call a value under kKey.
std::string label(std::string_view name) {
    return fmt::format("HKCU\\{}\\{}", kKey, name);
}
SettingValue reg(RegValue v) {
    return sys::RegistrySettingValue{std::move(v)};
}
SettingValue sz(std::string text) {
    return sys::RegistrySettingValue{RegSz{std::move(text)}};
}

class RevertTest : public ::testing::Test {
  protected:
    RevertTest() : journal(std::make_shared<RecoveryJournal>(dir / "recovery-journal.json")) {}

    // Passes no undo handlers, so with this context only changes of settings can be undone.
    RevertContext context() const { return RevertContext{.journal = *journal, .system = system}; }

    // Applies the changes as one journal entry and returns its id. A failure is reported here and
    // gives an empty id, so the calling test goes on to its own checks.
    std::string apply(std::vector<SettingChange> changes, std::string description = "Test tweak",
                      std::optional<std::string> group = std::nullopt) {
        auto id = apply_setting_changes(SettingChangeRequest{system, *journal, TweakSource{"test.tweak"},
                                                             std::move(description), std::move(changes),
                                                             std::move(group)});
        EXPECT_TRUE(id) << app_error_message(id.error());
        return id.value_or("");
    }
    // Reads the fake system directly, past the code under test; nullopt means that the value is
    // absent.
    std::optional<RegValue> value(std::string_view name) const {
        return system.get(RegHive::CurrentUser, kKey, name);
    }
    std::optional<RegValue> preference() const {
        return system.get(RegHive::CurrentUser, kGpuKey, kPreference);
    }
    // Applies one preference change from the value that is there now.
    std::string apply_preference(std::string text, std::string description) {
        return apply({{preference_target(), sz(std::move(text))}}, std::move(description));
    }
    // Needs the id of an existing entry, since the result of find_entry is used unchecked.
    JournalStatus status(const std::string& id) const { return journal->find_entry(id)->status; }

    // Must stay above the journal: members are built in the order of declaration, and the
    // constructor uses this folder for the journal's path.
    test::TempDir dir;
    FakeSystem system;
    std::shared_ptr<RecoveryJournal> journal;
};

TEST_F(RevertTest, ApplyThenRevertRestoresThePreviousValues) {
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
    system.put_spi(sys::SpiSetting::MenuFade, sys::SpiBool{true});
    // One value that exists, one that does not and one that is no registry value, so the undo has
    // to write, delete and set a system parameter.
    const std::string id =
        apply({{reg_target("A"), reg(RegDword{2})},
               {reg_target("New"), sz("x")},
               {sys::SpiTarget{sys::SpiSetting::MenuFade}, sys::SpiSettingValue{sys::SpiBool{false}}}});

    auto outcome = revert_entry(context(), id);
    ASSERT_TRUE(outcome) << app_error_message(outcome.error());
    EXPECT_EQ(*outcome, (RevertOutcome{id, "Test tweak", JournalStatus::Reverted, "Restored 3 setting(s)"}));
    EXPECT_EQ(value("A"), RegValue(RegDword{1}));
    // The value was absent before, so restoring it means deleting it, not writing an empty text.
    EXPECT_EQ(value("New"), std::nullopt);
    EXPECT_EQ(system.get_spi(sys::SpiSetting::MenuFade), sys::SpiValue(sys::SpiBool{true}));

    // Loads the file anew to show that the result was saved and not just changed in memory.
    auto reloaded = RecoveryJournal::load(journal->path())->find_entry(id);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->status, JournalStatus::Reverted);
    EXPECT_EQ(reloaded->message, "Restored 3 setting(s)");
    // The raw strings need the delimiter j because the message ends in a bracket followed by a
    // quote, which would close a plain raw string. The doubled braces are fmt's way to write one.
    EXPECT_EQ(json::dump_compact(json::to_json(*outcome)),
              fmt::format(R"j({{"entryId":"{}","description":"Test tweak","status":"reverted",)j"
                          R"j("message":"Restored 3 setting(s)"}})j",
                          id));
}

TEST_F(RevertTest, ValuesChangedOutsideAreLeftAloneAndNamed) {
    const std::string id = apply({{reg_target("A"), reg(RegDword{2})},
                                  {reg_target("B"), reg(RegDword{2})},
                                  {reg_target("C"), reg(RegDword{2})}});
    // All three values were absent and then set to 2. A and C now hold something else, while B
    // still holds 2, so B alone may be undone.
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{5});
    system.put(RegHive::CurrentUser, kKey, "C", RegSz{"user"});
    // Drops the writes of the set-up, so that the log below shows what the revert itself wrote.
    system.clear_log();

    auto outcome = revert_entry(context(), id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, JournalStatus::Reverted);
    // C is named before A because the items are undone from last to first.
    EXPECT_EQ(
        outcome->message,
        fmt::format("Restored 1 setting(s); left unchanged because they were modified outside Veltra: {}, {}",
                    label("C"), label("A")));
    EXPECT_EQ(value("A"), RegValue(RegDword{5}));
    EXPECT_EQ(value("C"), RegValue(RegSz{"user"}));
    EXPECT_EQ(system.log(), std::vector<std::string>{"delete " + label("B")});
}

TEST_F(RevertTest, ValuesAlreadyBackWriteNothing) {
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
    const std::string id = apply({{reg_target("A"), reg(RegDword{2})}});
    // The value is at its recorded previous state, 1, before the revert starts. It counts neither
    // as restored nor as modified outside, so the message says 0 and names nothing.
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
    system.clear_log();

    auto outcome = revert_entry(context(), id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, "Restored 0 setting(s)");
    EXPECT_TRUE(system.log().empty());
}

TEST_F(RevertTest, OnlyAppliedEntriesCanBeReverted) {
    const std::string id = apply({{reg_target("A"), reg(RegDword{2})}});
    ASSERT_TRUE(revert_entry(context(), id));

    auto again = revert_entry(context(), id);
    ASSERT_FALSE(again);
    // A second revert is refused, because a value the user has set since then must not be
    // overwritten by an entry that is already finished.
    EXPECT_EQ(app_error_message(again.error()), "Conflict: This change is not active (status: Reverted)");
    auto unknown = revert_entry(context(), "no-such-id");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), AppError::not_found("change"));
}

TEST_F(RevertTest, UndoErrorsLeaveTheEntryApplied) {
    const std::string id = apply({{reg_target("A"), reg(RegDword{2})}});
    // The current value has to be known before anything is written, so a failed read ends the
    // revert and its error is passed on unchanged.
    system.fail_registry(kKey, "A", FakeOp::ReadRegistry, AppError::os("unreadable"));
    auto read_failed = revert_entry(context(), id);
    ASSERT_FALSE(read_failed);
    EXPECT_EQ(read_failed.error(), AppError::os("unreadable"));
    EXPECT_EQ(status(id), JournalStatus::Applied);

    // Written, but it does not stick.
    system.drop_writes(RegHive::CurrentUser, kKey, "A");
    auto not_restored = revert_entry(context(), id);
    ASSERT_FALSE(not_restored);
    EXPECT_EQ(not_restored.error(),
              AppError::os(fmt::format("Could not restore {}: it is 2 instead of (not set)", label("A"))));
    // The entry must stay applied after a failure: another status would make a further attempt a
    // conflict.
    EXPECT_EQ(status(id), JournalStatus::Applied);
}

TEST_F(RevertTest, PreferenceMergeKeepsWhatTheUserAdded) {
    system.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{"A=1;"});
    const std::string id = apply_preference("A=1;B=2;", "Tweak B");
    // The text differs from the one applied, yet the pair B=2 is still in it.
    system.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{"A=1; B=2; C=3"});

    auto outcome = revert_entry(context(), id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, "Restored 1 setting(s)");
    // B goes because it was not there before the tweak. A had the same value before and after, and
    // C is the user's, so both stay. The merged text is written in a uniform way, without the
    // user's spaces.
    EXPECT_EQ(preference(), RegValue(RegSz{"A=1;C=3;"}));
}

TEST_F(RevertTest, PreferenceMergeCases) {
    struct Case {
        const char* name;
        std::optional<std::string> previous;  // none: absent
        std::string applied;
        std::string current;
        std::optional<std::string> expected;  // none: deleted
        bool restored;
    };
    // In the first case the keys match although their case differs. In the third, " A=1 " matches
    // despite its spaces and "junk", which is no pair, is dropped, so nothing is left and the
    // value is deleted. In the last two the tweak's pair is changed or gone, so the text stays as
    // the user left it.
    const std::vector<Case> cases = {
        {"own pair removed, key spelling kept", std::nullopt, "VRROptimizeEnable=1;",
         "vrroptimizeenable=1;X=0;", "X=0;", true},
        {"previous value given back", "A=0;", "A=1;", "A=1;Z=9;", "A=0;Z=9;", true},
        {"nothing left deletes the value", std::nullopt, "A=1;", " A=1 ;junk;", std::nullopt, true},
        {"own pair changed by the user", std::nullopt, "A=1;", "A=2;Z=9;", "A=2;Z=9;", false},
        {"own pair removed by the user", std::nullopt, "A=1;", "Z=9;", "Z=9;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own system and journal, since an applied entry from an earlier case
        // would count as another user of the same pair.
        FakeSystem fresh;
        RecoveryJournal own(dir / fmt::format("{}.json", c.name));
        if (c.previous)
            fresh.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{*c.previous});
        auto id = apply_setting_changes(SettingChangeRequest{
            fresh, own, TweakSource{"t"}, "Tweak", {{preference_target(), sz(c.applied)}}});
        ASSERT_TRUE(id);
        fresh.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{c.current});

        auto outcome = revert_entry(RevertContext{.journal = own, .system = fresh}, *id);
        ASSERT_TRUE(outcome);
        // Just the start is compared, because the message may go on to name what was left
        // unchanged.
        EXPECT_EQ(outcome->message.starts_with("Restored 1 setting(s)"), c.restored) << outcome->message;
        const auto expected = c.expected ? std::optional<RegValue>(RegSz{*c.expected}) : std::nullopt;
        EXPECT_EQ(fresh.get(RegHive::CurrentUser, kGpuKey, kPreference), expected);
    }
}

// While nothing else needs a pair, an unchanged value gets its previous text back exactly.
TEST_F(RevertTest, UnchangedPreferenceGetsItsExactPreviousText) {
    // The spaces and the part without "=" would be lost in a merge, so they show that the old text
    // was put back as a whole.
    system.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{" A=1 ; note"});
    const std::string id = apply_preference("A=1;B=2;", "Tweak B");
    ASSERT_TRUE(revert_entry(context(), id));
    EXPECT_EQ(preference(), RegValue(RegSz{" A=1 ; note"}));
}

// Three tweaks share the value. Reverting one keeps the pairs another applied entry wrote.
TEST_F(RevertTest, SharedPreferenceKeepsPairsAnotherAppliedEntryNeeds) {
    // This entry found no value, while the one applied next records this entry's text as its
    // previous value. The tests on sharing rest on that chain.
    const std::string windowed = apply_preference("SwapEffectUpgradeEnable=1;", "Optimize windowed games");
    const std::string hdr =
        apply_preference("SwapEffectUpgradeEnable=1;AutoHDREnable=1;", "Turn on Auto HDR");

    auto outcome = revert_entry(context(), windowed);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, "Restored 1 setting(s)");
    // The first pair stays because the Auto HDR entry wrote it too and is still applied. The text
    // is thus unchanged, yet the entry counts as reverted with one setting restored.
    EXPECT_EQ(preference(), RegValue(RegSz{"SwapEffectUpgradeEnable=1;AutoHDREnable=1;"}));
    EXPECT_EQ(status(hdr), JournalStatus::Applied);

    // The pair left for the second entry is now its to undo: undone out of order, the two
    // still leave the value as they found it.
    ASSERT_TRUE(revert_entry(context(), hdr));
    // The second entry first recorded SwapEffectUpgradeEnable=1 as already there. Going by that
    // record alone, its revert would leave the pair behind for good.
    EXPECT_EQ(preference(), std::nullopt);
}

TEST_F(RevertTest, SharedPreferenceUnchangedValueStillGoesThroughTheMerge) {
    const std::string windowed = apply_preference("SwapEffectUpgradeEnable=1;", "Optimize windowed games");
    apply_preference("SwapEffectUpgradeEnable=1;AutoHDREnable=1;", "Turn on Auto HDR");
    // The user switched Auto HDR off by hand: the value is again exactly what the first tweak wrote.
    system.put(RegHive::CurrentUser, kGpuKey, kPreference, RegSz{"SwapEffectUpgradeEnable=1;"});

    ASSERT_TRUE(revert_entry(context(), windowed));
    // Giving back the exact previous text would delete the value, though the second entry is still
    // applied and needs the pair. The shortcut for an unchanged value must therefore look for
    // other entries first.
    EXPECT_EQ(preference(), RegValue(RegSz{"SwapEffectUpgradeEnable=1;"}));
}

TEST_F(RevertTest, RestoreAllRevertsNewestFirstAndCleansSharedValue) {
    const std::string windowed = apply_preference("SwapEffectUpgradeEnable=1;", "Optimize windowed games");
    const std::string hdr =
        apply_preference("SwapEffectUpgradeEnable=1;AutoHDREnable=1;", "Turn on Auto HDR");
    // Recorded straight into the journal, because this kind has no handler here. It is the newest
    // entry, so it also shows that a failure does not stop the older ones from being reverted.
    auto startup = journal->record_journal_change(
        "Disable Foo", StartupDisabledChange{FileStartupBackup{"C:\\x.lnk", "C:\\y.lnk"}}, std::nullopt,
        false);
    ASSERT_TRUE(startup);
    // A recorded entry starts as pending, and it has to be applied to count as active.
    ASSERT_TRUE(journal->set_entry_status(*startup, JournalStatus::Applied, std::nullopt));

    const RestoreAllResult result = restore_all(context());
    ASSERT_EQ(result.reverted.size(), 2u);
    // Newest first takes the shared value back step by step: the second tweak's pair goes first,
    // then the first tweak's, and the value is deleted in the end.
    EXPECT_EQ(result.reverted[0].entry_id, hdr);
    EXPECT_EQ(result.reverted[1].entry_id, windowed);
    ASSERT_EQ(result.failed.size(), 1u);
    // A failed item carries the status the entry still has, Applied, with the error text as its
    // message.
    EXPECT_EQ(result.failed[0], (RevertOutcome{*startup, "Disable Foo", JournalStatus::Applied,
                                               "Not supported on this system: undoing startup entries is not "
                                               "available yet"}));
    EXPECT_EQ(preference(), std::nullopt);
    EXPECT_EQ(status(*startup), JournalStatus::Applied);

    const auto text = json::dump_compact(json::to_json(result));
    EXPECT_TRUE(text.starts_with(R"({"reverted":[{"entryId":")")) << text;
    EXPECT_NE(text.find(R"(],"failed":[{"entryId":")"), std::string::npos) << text;
}

TEST_F(RevertTest, OtherKindsGoThroughTheirHandlers) {
    UndoHandlers handlers;
    // Handlers are chosen by the type of the change, and this one receives the change itself
    // besides its entry.
    handlers.register_handler<ProcessPriorityChange>([](const JournalEntry&, const ProcessPriorityChange& c) {
        return Result<UndoResult>(UndoResult{JournalStatus::Expired, c.exe_name + " has gone"});
    });
    auto id = journal->record_journal_change(
        "Priority",
        ProcessPriorityChange{7, 1, "game.exe", sys::PriorityClass::Normal, sys::PriorityClass::High},
        std::nullopt, false);
    ASSERT_TRUE(id);
    ASSERT_TRUE(journal->set_entry_status(*id, JournalStatus::Applied, std::nullopt));

    auto outcome = revert_entry(RevertContext{*journal, system, handlers}, *id);
    ASSERT_TRUE(outcome);
    // The final status is the one the handler returned, not a fixed Reverted. This lets a handler
    // say that there was nothing left to undo.
    EXPECT_EQ(outcome->status, JournalStatus::Expired);
    EXPECT_EQ(journal->find_entry(*id)->message, "game.exe has gone");
}

TEST(RevertGroup, NewestFirstEveryEntryTriedFailuresKept) {
    test::TempDir dir;
    FakeSystem system;
    // Builds entries with fixed times, which recording through the journal would not allow. The
    // item goes from 0 to 1, so a successful revert leaves 0.
    auto entry = [](std::string id, std::string_view at, std::string name, std::optional<std::string> group,
                    JournalStatus status) {
        JournalEntry e;
        e.id = std::move(id);
        e.created_at = e.updated_at = parse_rfc3339(at).value();
        e.group_id = std::move(group);
        e.description = "Change " + name;
        e.change = SettingsChange{TweakSource{"t"}, {{reg_target(name), reg(RegDword{0}), reg(RegDword{1})}}};
        e.status = status;
        return e;
    };
    const std::string g = "session:1";
    RecoveryJournal journal(
        dir / "recovery-journal.json",
        {entry("old", "2024-05-01T10:00:00Z", "A", g, JournalStatus::Applied),
         entry("tie-1", "2024-05-01T10:05:00Z", "B", g, JournalStatus::Applied),
         entry("tie-2", "2024-05-01T10:05:00Z", "C", g, JournalStatus::Applied),
         entry("newest", "2024-05-01T10:09:00Z", "D", g, JournalStatus::Applied),
         entry("done", "2024-05-01T10:10:00Z", "E", g, JournalStatus::Reverted),
         entry("other", "2024-05-01T10:11:00Z", "F", "session:2", JournalStatus::Applied)});
    // Every value holds the applied 1, so no item is skipped as modified outside.
    for (const char* name : {"A", "B", "C", "D", "E", "F"})
        system.put(RegHive::CurrentUser, kKey, name, RegDword{1});
    // D belongs to the newest entry, which is tried first, so the other three must be reverted
    // after a failure.
    system.fail_registry(kKey, "D", FakeOp::ReadRegistry, AppError::os("unreadable"));

    const auto items = revert_group(RevertContext{journal, system}, g);
    // Four of the six: "done" is already reverted and "other" belongs to another group.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(
        items[0],
        (GroupRevertItem{
            true, {"newest", "Change D", JournalStatus::Applied, "Windows reported an error: unreadable"}}));
    std::vector<std::string> order;
    for (const auto& item : items)
        order.push_back(item.outcome.entry_id);
    // tie-1 and tie-2 have the same time and keep their stored order. Walking the list backwards
    // instead of sorting it stably would swap them.
    EXPECT_EQ(order, (std::vector<std::string>{"newest", "tie-1", "tie-2", "old"}));
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_FALSE(items[i].failed);
        EXPECT_EQ(items[i].outcome.status, JournalStatus::Reverted);
    }
    EXPECT_EQ(journal.find_entry("newest")->status, JournalStatus::Applied);
    EXPECT_EQ(journal.find_entry("old")->status, JournalStatus::Reverted);
    EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "A"), RegValue(RegDword{0}));
    EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "F"), RegValue(RegDword{1}));
    // An unknown group gives an empty list and not an error, unlike an unknown entry id.
    EXPECT_TRUE(revert_group(RevertContext{journal, system}, "session:unknown").empty());
}

// The same flows on the emulated machine, whose values live in its state file.
TEST(RecoveryOnEmulatedMachine, FailedStepsLeaveItAsItWasAndRevertRestoresIt) {
    using platform::emulated::Operation;
    test::TempDir dir;
    auto machine = platform::emulated::EmulatedMachine::open(dir / "machine", "tester");
    ASSERT_TRUE(machine) << app_error_message(machine.error());
    const platform::emulated::EmulatedSystem system(*machine);
    RecoveryJournal journal(dir / "recovery-journal.json");

    const std::string balanced(sys::kBalancedScheme);
    // The order matters for the faults below: the power setting is written before the active
    // scheme is switched, and both steps activate a scheme.
    const std::vector<SettingChange> changes = {
        {reg_target("New"), sz("on")},
        {sys::SpiTarget{sys::SpiSetting::MenuShowDelay}, sys::SpiSettingValue{sys::SpiNumber{0}}},
        {sys::PowerSettingTarget{balanced, sys::PowerSettingKind::SleepTimeout},
         sys::PowerSettingValue{sys::PowerSettingKind::SleepTimeout, 0}},
        {sys::ActivePowerSchemeTarget{}, sys::PowerSchemeValue{std::string(sys::kHighPerformanceScheme)}},
    };
    // Reads the current values in the order of the changes, so an index means the same in both
    // lists.
    auto snapshot = [&] {
        std::vector<SettingValue> values;
        for (const auto& c : changes)
            values.push_back(sys::read_setting_value(system, c.target).value());
        return values;
    };
    const auto before = snapshot();
    // Index 2 is the sleep timeout. If it were 0 from the start, the test could not tell a
    // restored value from one that was never written.
    ASSERT_NE(before[2], changes[2].value);
    auto apply = [&] {
        return apply_setting_changes(
            SettingChangeRequest{system, journal, TweakSource{"t"}, "Tweak", changes});
    };

    // The number says how many calls of that kind succeed before one fails. SetActivePowerScheme
    // with 1 lets the re-activation pass and hits the switch, and ReadRegistryValue with 1 lets
    // the read of the old value pass and hits the check after the write.
    const std::vector<std::pair<Operation, std::uint32_t>> faults = {
        {Operation::WriteRegistryValue, 0},   {Operation::SetSpi, 0}, {Operation::WritePowerSetting, 0},
        {Operation::SetActivePowerScheme, 0},  // the re-activation after the power setting was written
        {Operation::SetActivePowerScheme, 1},  // the switch of the active scheme
        {Operation::ReadRegistryValue, 1},     // reading back the first value
    };
    for (const auto& [op, skip] : faults) {
        SCOPED_TRACE(fmt::format("operation {} after {}", static_cast<int>(op), skip));
        system.fail_next(op, AppError::os("injected"), skip);
        ASSERT_FALSE(apply());
        // Clears what is left of the fault, so that it cannot hit the reads of the snapshot or the
        // next round.
        system.clear_failures();
        EXPECT_EQ(snapshot(), before);
        // The failed attempt keeps its entry, which is the last in the list, and is marked as
        // rolled back instead of being removed.
        EXPECT_EQ(journal.entries().back().status, JournalStatus::RolledBack)
            << journal.entries().back().message.value_or("");
    }

    // The same changes now go through without a fault, which also shows that the six failed
    // attempts left nothing in the way.
    auto id = apply();
    ASSERT_TRUE(id) << app_error_message(id.error());
    auto outcome = revert_entry(RevertContext{journal, system}, *id);
    ASSERT_TRUE(outcome) << app_error_message(outcome.error());
    EXPECT_EQ(outcome->message, "Restored 4 setting(s)");
    EXPECT_EQ(snapshot(), before);
}

TEST(RestoreAllResultJson, WritesBothListsInOrder) {
    struct Case {
        const char* label;
        RestoreAllResult result;
        const char* text;
    };
    // Empty lists are written as [] and not left out. The entry with the status RolledBack stays
    // under "reverted", because the list it is in decides its place and not its status. The quotes
    // in its description must come out escaped.
    const Case cases[] = {
        {"nothing to restore", {}, R"({"reverted":[],"failed":[]})"},
        {"one of each",
         {{{"a", "First", JournalStatus::Reverted, "Restored 1 setting(s)"},
           {"b", "Second \"quoted\"", JournalStatus::RolledBack, "half"}},
          {{"c", "Third", JournalStatus::Applied, "denied"}}},
         R"j({"reverted":[{"entryId":"a","description":"First","status":"reverted",)j"
         R"j("message":"Restored 1 setting(s)"},{"entryId":"b","description":"Second \"quoted\"",)j"
         R"("status":"rolledBack","message":"half"}],"failed":[{"entryId":"c","description":"Third",)"
         R"("status":"applied","message":"denied"}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::dump_compact(json::to_json(c.result)), c.text) << c.label;
}

}  // namespace
}  // namespace veltra::recovery
