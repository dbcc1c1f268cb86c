/*
 * Runs apply_setting_changes against a FakeSystem and a recovery journal kept in a temporary
 * directory. The sequence the tests pin is: read the old values, save a journal entry, write in
 * order, read back to verify, and on a failure put the written items back from last to first. Most
 * tests seed values, apply a request, then compare the returned error, the fake's log, the stored
 * values and the entry's status. The log holds the operations that went through, not refused ones,
 * so its order shows both the writes and the rollback. The final two tests call write_target_value
 * and roll_back_items directly.
 */
#include "recovery/apply.h"

#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::recovery {
namespace {

using sys::RegDword;
using sys::RegHive;
using sys::RegSz;
using sys::RegValue;
using sys::SettingTarget;
using sys::SettingValue;
using test::FakeOp;
using test::FakeSystem;

constexpr std::string_view kKey = "Software\\Veltra\\Test";

sys::RegistryTarget reg_target(std::string name) {
    return sys::RegistryTarget{RegHive::CurrentUser, std::string(kKey), std::move(name)};
}
// The fake's log and the error messages name a registry value in this same form, for example
// HKCU\Software\Veltra\Test\A.
std::string label(std::string_view name) {
    return fmt::format("HKCU\\{}\\{}", kKey, name);
}
SettingValue reg(RegValue v) {
    return sys::RegistrySettingValue{std::move(v)};
}
// A registry setting value with no content means "not set". As a previous value it makes a
// rollback delete the value instead of writing something.
SettingValue absent() {
    return sys::RegistrySettingValue{};
}

class ApplyTest : public ::testing::Test {
  protected:
    ApplyTest() : journal(std::make_shared<RecoveryJournal>(dir / "recovery-journal.json")) {}

    // The request works on the fixture's own system and journal, so a test can inspect both after
    // the call.
    SettingChangeRequest request(std::vector<SettingChange> changes) {
        return SettingChangeRequest{.system = system,
                                    .journal = *journal,
                                    .source = TweakSource{"test.tweak"},
                                    .description = "Test tweak",
                                    .changes = std::move(changes)};
    }

    // Three registry values: A=1 and B="old" exist, C does not.
    void seed_three() {
        // put fills the fake without adding to its log, so log() later shows just what the code
        // under test did.
        system.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
        system.put(RegHive::CurrentUser, kKey, "B", RegSz{"old"});
    }
    // The three items cover a changed number, a changed string and a value that has to be created,
    // whose undo is a deletion.
    std::vector<SettingChange> three_changes() {
        return {{reg_target("A"), reg(RegDword{2})},
                {reg_target("B"), reg(RegSz{"new"})},
                {reg_target("C"), reg(RegDword{3})}};
    }
    void expect_three_as_seeded() {
        EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "A"), RegValue(RegDword{1}));
        EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "B"), RegValue(RegSz{"old"}));
        // C must be gone, not left with an empty or zero value, because it did not exist before.
        EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "C"), std::nullopt);
    }

    // The ASSERT macros return from the function and need a void return type, so the size is
    // checked with EXPECT. The default entry avoids calling front() on an empty vector, and the
    // comparisons in the caller then fail normally.
    JournalEntry only_entry() {
        auto entries = journal->entries();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? JournalEntry{} : entries.front();
    }
    // What the file says, not only the journal in memory.
    JournalEntry only_entry_on_disk() {
        // Loading the file again catches a status or message that was changed in memory but not
        // saved.
        auto loaded = RecoveryJournal::load(journal->path());
        auto entries = loaded->entries();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? JournalEntry{} : entries.front();
    }

    // Members are initialised in declaration order and the constructor builds the journal's path
    // from dir, so dir has to stay above journal. It also means the directory is removed after the
    // journal is destroyed.
    test::TempDir dir;
    FakeSystem system;
    std::shared_ptr<RecoveryJournal> journal;
};

TEST_F(ApplyTest, WritesInOrderRecordsPreviousValuesAndEndsApplied) {
    seed_three();
    auto id = apply_setting_changes(request(three_changes()));
    ASSERT_TRUE(id) << app_error_message(id.error());

    EXPECT_EQ(system.log(), (std::vector<std::string>{"write " + label("A"), "write " + label("B"),
                                                      "write " + label("C")}));
    const JournalEntry entry = only_entry_on_disk();
    EXPECT_EQ(entry.id, *id);
    EXPECT_EQ(entry.status, JournalStatus::Applied);
    EXPECT_EQ(entry.message, std::nullopt);
    EXPECT_EQ(entry.description, "Test tweak");
    const auto& items = std::get<SettingsChange>(entry.change).items;
    ASSERT_EQ(items.size(), 3u);
    // The members are target, previous value and applied value. For C the previous value is
    // absent(), which records that it did not exist.
    EXPECT_EQ(items[0], (BackupItem{reg_target("A"), reg(RegDword{1}), reg(RegDword{2})}));
    EXPECT_EQ(items[1], (BackupItem{reg_target("B"), reg(RegSz{"old"}), reg(RegSz{"new"})}));
    EXPECT_EQ(items[2], (BackupItem{reg_target("C"), absent(), reg(RegDword{3})}));
}

TEST_F(ApplyTest, NothingWrittenWhenEveryValueIsAlreadyInPlace) {
    // Every requested value equals the current one: a registry number, a missing value that should
    // be missing, and a system parameter. The log stays empty, yet an entry is still recorded and
    // ends Applied.
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{2});
    system.put_spi(sys::SpiSetting::MenuShowDelay, sys::SpiNumber{200});
    auto id = apply_setting_changes(request(
        {{reg_target("A"), reg(RegDword{2})},
         {reg_target("Missing"), absent()},
         {sys::SpiTarget{sys::SpiSetting::MenuShowDelay}, sys::SpiSettingValue{sys::SpiNumber{200}}}}));
    ASSERT_TRUE(id);
    EXPECT_TRUE(system.log().empty());
    EXPECT_EQ(only_entry().status, JournalStatus::Applied);
}

TEST_F(ApplyTest, EmptyChangeListEndsAppliedWithNoItems) {
    // An empty list is not an error. It still returns an id and leaves an entry in the file.
    ASSERT_TRUE(apply_setting_changes(request({})));
    const JournalEntry entry = only_entry_on_disk();
    EXPECT_EQ(entry.status, JournalStatus::Applied);
    EXPECT_TRUE(std::get<SettingsChange>(entry.change).items.empty());
}

TEST_F(ApplyTest, ThirdWriteRefusedRollsBackSecondThenFirst) {
    seed_three();
    system.fail_registry(kKey, "C", FakeOp::WriteRegistry,
                         AppError::os(label("C") + ": The device is not ready"));
    auto id = apply_setting_changes(request(three_changes()));

    // The label appears twice because the outer sentence names the item and the injected error
    // text carries the label as well.
    const std::string message = fmt::format(
        "Failed to change {}: Windows reported an error: {}: The device is not ready. All earlier changes "
        "were "
        "rolled back.",
        label("C"), label("C"));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), AppError::os(message));
    // A and B are written, the write of C is refused and not logged, then B and A are written
    // again with their old values. The last two lines are therefore the rollback.
    EXPECT_EQ(system.log(), (std::vector<std::string>{"write " + label("A"), "write " + label("B"),
                                                      "write " + label("B"), "write " + label("A")}));
    expect_three_as_seeded();
    const JournalEntry entry = only_entry_on_disk();
    EXPECT_EQ(entry.status, JournalStatus::RolledBack);
    EXPECT_EQ(entry.message, message);
}

TEST_F(ApplyTest, RollbackProblemMakesTheEntryFailed) {
    seed_three();
    // C's refusal starts the rollback. The last argument of the A failure below is the number of
    // matching calls to let through first, so with 1 the write of 2 succeeds and the write that
    // restores 1 is refused.
    system.fail_registry(kKey, "C", FakeOp::WriteRegistry, AppError::os("no"));
    // The first write of A works, putting it back does not.
    system.fail_registry(kKey, "A", FakeOp::WriteRegistry, AppError::os(label("A") + ": busy"), 1);
    auto id = apply_setting_changes(request(three_changes()));

    // The problem list takes the place of "All earlier changes were rolled back", and it names the
    // item before the error text that contains the label again.
    const std::string message = fmt::format(
        "Failed to change {}: Windows reported an error: no. Rollback problems: {}: Windows reported an "
        "error: {}: "
        "busy",
        label("C"), label("A"), label("A"));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), AppError::os(message));
    // B was still put back: a rollback never stops at the first problem.
    EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "B"), RegValue(RegSz{"old"}));
    // RolledBack would claim that the system is as it was, but A still holds the new value 2, so
    // the entry has to end as Failed.
    EXPECT_EQ(only_entry_on_disk().status, JournalStatus::Failed);
    EXPECT_EQ(only_entry().message, message);
}

TEST_F(ApplyTest, WriteErrorKindsOfTheAnswer) {
    // A missing admin right keeps its kind, so a caller can tell it apart. The invalid input error
    // comes back as an Os error, with its own text kept inside the message.
    const std::vector<std::pair<AppError, ErrorKind>> cases = {
        {AppError::requires_admin("HKLM\\SOFTWARE\\X"), ErrorKind::RequiresAdmin},
        {AppError::os("x"), ErrorKind::Os},
        {AppError::invalid_input("value out of range"), ErrorKind::Os},
    };
    for (const auto& [error, kind] : cases) {
        // A new fake per case keeps the failure armed for one error from reaching the next case.
        // The journal is shared and gathers the entries of all three.
        FakeSystem fresh;
        fresh.fail(FakeOp::WriteRegistry, error);
        auto r = request({{reg_target("A"), reg(RegDword{2})}});
        // The request is rebuilt from the parts of r because r refers to the fixture's system and
        // the failure is armed on `fresh`.
        auto id =
            apply_setting_changes(SettingChangeRequest{fresh, *journal, r.source, r.description, r.changes});
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().kind(), kind) << app_error_message(error);
        EXPECT_EQ(id.error().detail(),
                  fmt::format("Failed to change {}: {}. All earlier changes were rolled back.", label("A"),
                              app_error_message(error)));
    }
}

// A failure at any step leaves the system as it was; once an entry exists it is rolledBack.
TEST_F(ApplyTest, FailureAtEachStepLeavesTheSystemAsItWas) {
    // skip is the number of matching operations that pass before the failure. recorded says
    // whether the journal already has its entry when the step fails.
    struct Case {
        const char* step;
        std::string value;  // A, B or C
        FakeOp op;
        int skip;
        bool recorded;
    };
    // A value is read once for the backup and once for verification, so a read failure with skip 0
    // hits the backup and with skip 1 the verification. The "last read" row expects no writes,
    // which shows that the backup is complete before the first value is changed.
    const std::vector<Case> cases = {
        {"first read", "A", FakeOp::ReadRegistry, 0, false},
        {"last read", "C", FakeOp::ReadRegistry, 0, false},
        {"first write", "A", FakeOp::WriteRegistry, 0, true},
        {"second write", "B", FakeOp::WriteRegistry, 0, true},
        {"verify read of A", "A", FakeOp::ReadRegistry, 1, true},
        {"verify read of C", "C", FakeOp::ReadRegistry, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        FakeSystem fresh;
        fresh.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
        fresh.put(RegHive::CurrentUser, kKey, "B", RegSz{"old"});
        fresh.fail_registry(kKey, c.value, c.op, AppError::os("injected"), c.skip);
        // A separate journal file per case is what lets the checks below expect exactly one entry,
        // or none.
        RecoveryJournal own(dir / fmt::format("journal-{}.json", c.step));
        auto id = apply_setting_changes(
            SettingChangeRequest{fresh, own, TweakSource{"t"}, "Test tweak", three_changes()});

        ASSERT_FALSE(id);
        EXPECT_EQ(fresh.get(RegHive::CurrentUser, kKey, "A"), RegValue(RegDword{1}));
        EXPECT_EQ(fresh.get(RegHive::CurrentUser, kKey, "B"), RegValue(RegSz{"old"}));
        EXPECT_EQ(fresh.get(RegHive::CurrentUser, kKey, "C"), std::nullopt);
        auto entries = own.entries();
        // Before the entry exists there is nothing to undo or to mark: the read error comes back
        // as it was, without the "Failed to change" wording.
        if (!c.recorded) {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(fresh.log().empty());
            EXPECT_EQ(id.error(), AppError::os("injected"));
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].status, JournalStatus::RolledBack);
        EXPECT_TRUE(entries[0].message.has_value());
    }
}

TEST_F(ApplyTest, VerificationReadErrorRollsBackBeforeAnsweringTheError) {
    seed_three();
    const AppError read_error = AppError::os(label("B") + ": the handle is invalid");
    // The first read of B supplies the backup value. With skip 1 the second read fails, which
    // comes after the three writes.
    system.fail_registry(kKey, "B", FakeOp::ReadRegistry, read_error, 1);
    auto id = apply_setting_changes(request(three_changes()));

    ASSERT_FALSE(id);
    // The caller gets the read error itself, while the entry's message puts the "Could not verify"
    // sentence around it.
    EXPECT_EQ(id.error(), read_error);
    expect_three_as_seeded();
    EXPECT_EQ(system.log().back(), "write " + label("A"));  // everything put back, last item first
    const JournalEntry entry = only_entry_on_disk();
    EXPECT_EQ(entry.status, JournalStatus::RolledBack);
    EXPECT_EQ(
        entry.message,
        fmt::format("Could not verify {}: Windows reported an error: {}: the handle is invalid. All changes "
                    "were rolled back.",
                    label("B"), label("B")));
}

TEST_F(ApplyTest, VerificationMismatchRollsBackAndSaysWhatWasRead) {
    seed_three();
    // The fake accepts the write of C but does not store it, so no write error occurs and just the
    // read-back can reveal it. C then reads as not set where 3 was applied.
    system.drop_writes(RegHive::CurrentUser, kKey, "C");
    auto id = apply_setting_changes(request(three_changes()));

    const std::string message = fmt::format(
        "Verification failed: {} is (not set) instead of 3. Changes were rolled back.", label("C"));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), AppError::os(message));
    expect_three_as_seeded();
    EXPECT_EQ(only_entry_on_disk().status, JournalStatus::RolledBack);
    EXPECT_EQ(only_entry().message, message);
}

TEST_F(ApplyTest, JournalSaveFailureWritesNothing) {
    // The journal's folder is a file, so the journal cannot be saved.
    test::write_text(dir / "blocked", "");
    // Creating the journal object succeeds even with this path. The failure appears when the first
    // entry is saved.
    RecoveryJournal blocked(dir / "blocked" / "recovery-journal.json");
    seed_three();
    auto id = apply_setting_changes(
        SettingChangeRequest{system, blocked, TweakSource{"t"}, "Test tweak", three_changes()});

    ASSERT_FALSE(id);
    // The cause is a file error, but the answer has the kind Other and a sentence saying that
    // nothing was changed.
    EXPECT_EQ(id.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(app_error_message(id.error())
                    .starts_with("Could not write the recovery journal, no change was made: File error: "))
        << app_error_message(id.error());
    EXPECT_TRUE(system.log().empty());
    // The entry must not stay in memory either, or the journal would list a change that is neither
    // on disk nor made.
    EXPECT_TRUE(blocked.entries().empty());
}

TEST_F(ApplyTest, PowerSchemeReadBackInOtherCaseCountsAsVerified) {
    // The fake reports the active scheme in the spelling of kHighPerformanceScheme, which differs
    // from this text in letter case. A plain string comparison would fail verification and roll
    // back a change that worked.
    const SettingValue upper = sys::PowerSchemeValue{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"};
    auto id = apply_setting_changes(request({{sys::ActivePowerSchemeTarget{}, upper}}));
    ASSERT_TRUE(id) << app_error_message(id.error());
    EXPECT_EQ(system.active_power_scheme(), std::string(sys::kHighPerformanceScheme));
    EXPECT_EQ(only_entry().status, JournalStatus::Applied);

    // Already active in other case: nothing is written.
    system.clear_log();
    ASSERT_TRUE(apply_setting_changes(request({{sys::ActivePowerSchemeTarget{}, upper}})));
    EXPECT_TRUE(system.log().empty());
}

// The value is written, but the scheme cannot be activated again: the written value must not
// stay behind with no active entry to undo it.
TEST_F(ApplyTest, PartialPowerSettingWriteIsRolledBackToo) {
    const std::string scheme(sys::kBalancedScheme);  // the active one
    const sys::PowerSettingTarget usb{scheme, sys::PowerSettingKind::UsbSelectiveSuspend};
    system.put_power(scheme, sys::PowerSettingKind::UsbSelectiveSuspend, 1);
    system.put(RegHive::CurrentUser, kKey, "A", RegDword{1});
    // One activation is refused. The activation during the rollback goes through, as the "scheme"
    // line in the expected log shows.
    system.fail(FakeOp::SetActiveScheme, AppError::os("PowerSetActiveScheme: busy"));

    auto id = apply_setting_changes(
        request({{reg_target("A"), reg(RegDword{2})}, {usb, sys::PowerSettingValue{usb.setting, 0}}}));

    ASSERT_FALSE(id);
    EXPECT_EQ(system.power(scheme, usb.setting), 1u);
    EXPECT_EQ(system.get(RegHive::CurrentUser, kKey, "A"), RegValue(RegDword{1}));
    // A becomes 2 and the power value goes from 1 to 0, then the activation fails without a log
    // line. The rollback starts with the failing item itself: back to 1, scheme activated, then A
    // restored. Starting with the item before it would leave the 0 behind.
    EXPECT_EQ(system.log(),
              (std::vector<std::string>{"write " + label("A"), "power " + scheme + " usbSelectiveSuspend=0",
                                        "power " + scheme + " usbSelectiveSuspend=1", "scheme " + scheme,
                                        "write " + label("A")}));
    const JournalEntry entry = only_entry_on_disk();
    EXPECT_EQ(entry.status, JournalStatus::RolledBack);
    EXPECT_EQ(entry.message,
              "Failed to change USB selective suspend (plugged in): Windows reported an error: "
              "PowerSetActiveScheme: busy. All earlier changes were rolled back.");
}

TEST_F(ApplyTest, RefusedPowerSettingWriteIsNotWrittenBack) {
    const std::string scheme(sys::kBalancedScheme);
    const sys::PowerSettingTarget usb{scheme, sys::PowerSettingKind::UsbSelectiveSuspend};
    system.put_power(scheme, usb.setting, 1);
    // Here the write itself is refused, so the value is still 1 and there is nothing to put back.
    // An attempt to restore it would show up as a log line or as a rollback problem with the
    // status Failed; the empty log and RolledBack show neither.
    system.fail(FakeOp::WritePowerSetting, AppError::requires_admin("USB selective suspend (plugged in)"), 0,
                -1);

    auto id = apply_setting_changes(request({{usb, sys::PowerSettingValue{usb.setting, 0}}}));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::RequiresAdmin);
    EXPECT_TRUE(system.log().empty());
    EXPECT_EQ(only_entry().status, JournalStatus::RolledBack);
}

TEST(WriteTargetValue, RefusesValuesOfAnotherKind) {
    FakeSystem system;
    const std::string scheme(sys::kBalancedScheme);
    // The last pair has the right value type but names another power setting, so comparing the
    // types alone is not enough.
    const std::vector<std::pair<SettingTarget, SettingValue>> mismatched = {
        {reg_target("A"), sys::SpiSettingValue{sys::SpiBool{true}}},
        {sys::SpiTarget{sys::SpiSetting::Beep}, absent()},
        {sys::ActivePowerSchemeTarget{}, sys::PowerSettingValue{}},
        {sys::PowerSettingTarget{scheme, sys::PowerSettingKind::SleepTimeout},
         sys::PowerSettingValue{sys::PowerSettingKind::HibernateTimeout, 60}},
    };
    for (const auto& [target, value] : mismatched) {
        auto r = write_target_value(system, target, value);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), AppError::invalid_input("setting value does not match its target"));
    }
    // The mismatch is found before the system is touched.
    EXPECT_TRUE(system.log().empty());
}

TEST(RollBackItems, LastItemFirstAndEveryItemTried) {
    FakeSystem system;
    system.fail(FakeOp::SetSpi, AppError::os("spi refused"));
    // The list mixes an item to delete, one whose restore is refused, one to restore, and a fourth
    // that lies beyond the count passed below.
    const std::vector<BackupItem> items = {
        {reg_target("A"), absent(), reg(RegDword{1})},
        {sys::SpiTarget{sys::SpiSetting::Beep}, sys::SpiSettingValue{sys::SpiBool{true}},
         sys::SpiSettingValue{sys::SpiBool{false}}},
        {reg_target("B"), reg(RegDword{7}), reg(RegDword{8})},
        {reg_target("C"), reg(RegDword{9}), reg(RegDword{10})},
    };
    // The 3 limits the rollback to the first three items, so C is left alone. Going backwards, B
    // is written back to 7, the beep setting fails and is reported, and A is deleted because its
    // previous value is absent.
    const auto failures = roll_back_items(system, items, 3);
    EXPECT_EQ(failures, std::vector<std::string>{"Default beep: Windows reported an error: spi refused"});
    EXPECT_EQ(system.log(), (std::vector<std::string>{"write " + label("B"), "delete " + label("A")}));
}

}  // namespace
}  // namespace veltra::recovery
