/*
 * Runs undo_retired_tweaks() against an emulated machine in a temporary folder and compares the
 * settings, journal entries, activity log and notifications afterwards. A test first changes
 * settings through the recovery journal with apply(), since run() can undo just what was
 * journaled. The fixture keeps all state for the length of one test, so a second run() sees what
 * the first left behind; that is how the tests show that nothing is undone or reported twice. The
 * notification text is checked on its own, without the fixture.
 */
#include "optimizer/retired_tweaks.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "recovery/apply.h"
#include "recovery/journal.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "sys/setting_ops.h"

namespace veltra::optimizer {
namespace {

using persistence::ActivityCategory;
using persistence::ActivityEntry;
using persistence::ActivityOutcome;
using platform::emulated::EmulatedMachine;
using platform::emulated::EmulatedSystem;
using platform::emulated::Operation;
using recovery::JournalStatus;
using sys::PowerSettingKind;

constexpr std::string_view kNotificationsKey =
    R"(Software\Microsoft\Windows\CurrentVersion\PushNotifications)";

sys::SettingTarget min_processor() {
    return sys::PowerSettingTarget{std::string(sys::kBalancedScheme), PowerSettingKind::MinProcessorState};
}
sys::SettingTarget cooling() {
    return sys::PowerSettingTarget{std::string(sys::kBalancedScheme), PowerSettingKind::CoolingPolicy};
}
sys::SettingTarget toasts() {
    return sys::RegistryTarget{sys::RegHive::CurrentUser, std::string(kNotificationsKey), "ToastEnabled"};
}

struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

class RetiredTweaksTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use the pointers
    // without checking them.
    void SetUp() override {
        auto opened = EmulatedMachine::open(dir / "machine", "tester");
        ASSERT_TRUE(opened) << app_error_message(opened.error());
        system = std::make_shared<EmulatedSystem>(*opened);
        journal = std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
        activity = std::make_unique<persistence::ActivityLog>(dir / "activity.json");
    }

    // Makes one change through the journal and returns its entry id. EXPECT is used because ASSERT
    // needs a function returning void; on failure the test goes on with an empty id.
    std::string apply(std::string tweak_id, std::string description, sys::SettingTarget target,
                      sys::SettingValue value) {
        auto id = recovery::apply_setting_changes(
            recovery::SettingChangeRequest{*system,
                                           *journal,
                                           recovery::TweakSource{std::move(tweak_id)},
                                           std::move(description),
                                           {{std::move(target), std::move(value)}}});
        EXPECT_TRUE(id) << app_error_message(id.error());
        return id.value_or("");
    }

    // One call plays one start of the program. The views are copied into strings because they need
    // not outlive the callback, and notifications are appended, so those of earlier runs stay
    // until a test clears the list.
    RetiredTweaksReport run() {
        return undo_retired_tweaks(recovery::RevertContext{*journal, *system}, *activity,
                                   [&](std::string_view title, std::string_view body) {
                                       notifications.push_back({std::string(title), std::string(body)});
                                   });
    }

    // The outer value() throws when the read fails, which ends the test, so this is of no use
    // while read failures are switched on.
    sys::SettingValue value(const sys::SettingTarget& target) const {
        return sys::read_setting_value(*system, target).value();
    }

    // First member, so it is destroyed last, after the objects that were given paths inside it.
    test::TempDir dir;
    std::shared_ptr<EmulatedSystem> system;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    std::unique_ptr<persistence::ActivityLog> activity;
    std::vector<Notification> notifications;
};

TEST_F(RetiredTweaksTest, UndoesRetiredTweaksNewestFirstAndLeavesTheOthers) {
    const auto before_min = value(min_processor());
    const auto before_cooling = value(cooling());
    const std::string min =
        apply("power.cpu_min_100", "Tweak: Keep the processor at full speed", min_processor(),
              sys::PowerSettingValue{PowerSettingKind::MinProcessorState, 100});
    const std::string kept = apply("power.active_cooling", "Tweak: Prefer fans over slowing down", cooling(),
                                   sys::PowerSettingValue{PowerSettingKind::CoolingPolicy, 0});
    const std::string toast = apply("background.notifications_off", "Tweak: Turn off notifications", toasts(),
                                    sys::RegistrySettingValue{sys::RegDword{0}});

    const RetiredTweaksReport report = run();

    ASSERT_EQ(report.undone.size(), 2u);
    EXPECT_TRUE(report.failed.empty());
    // The notification tweak was applied last and therefore comes first; the processor one
    // follows, although the kept entry lies between them.
    EXPECT_EQ(report.undone[0], (recovery::RevertOutcome{toast, "Tweak: Turn off notifications",
                                                         JournalStatus::Reverted, "Restored 1 setting(s)"}));
    EXPECT_EQ(report.undone[1].entry_id, min);
    EXPECT_EQ(value(min_processor()), before_min);
    // ToastEnabled must be back to a default-built value, not just to a DWORD other than 0.
    EXPECT_EQ(value(toasts()), sys::SettingValue(sys::RegistrySettingValue{}));
    // Still different from the start: the cooling tweak took effect and the undo passed it over.
    EXPECT_NE(value(cooling()), before_cooling);
    EXPECT_EQ(journal->find_entry(kept)->status, JournalStatus::Applied);
    EXPECT_EQ(journal->find_entry(min)->status, JournalStatus::Reverted);

    const auto entries = activity->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, ActivityCategory::Recovery);
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(entries[0].title, "Undone, no longer part of Veltra: Tweak: Turn off notifications");
    EXPECT_EQ(entries[0].detail, "Restored 1 setting(s)");
    EXPECT_EQ(entries[0].journal_ids, std::vector<std::string>{toast});
    EXPECT_EQ(entries[1].title, "Undone, no longer part of Veltra: Tweak: Keep the processor at full speed");
    EXPECT_EQ(notifications,
              (std::vector<Notification>{{"Veltra undid some tweaks",
                                          "2 tweaks you had on are no longer part of Veltra. Details are in "
                                          "Activity History."}}));

    // Undone once: the next start finds nothing to do.
    notifications.clear();
    EXPECT_EQ(run(), RetiredTweaksReport{});
    EXPECT_TRUE(notifications.empty());
    EXPECT_EQ(activity->size(), 2u);
}

TEST_F(RetiredTweaksTest, AFailureIsReportedOnceForTheSameText) {
    const std::string id = apply("background.notifications_off", "Tweak: Turn off notifications", toasts(),
                                 sys::RegistrySettingValue{sys::RegDword{0}});
    // Switched on after apply(), which has to succeed first so that there is an entry to undo.
    system->fail_always(Operation::ReadRegistryValue, AppError::os("registry unavailable"));

    const RetiredTweaksReport first = run();
    EXPECT_TRUE(first.undone.empty());
    EXPECT_EQ(first.failed,
              (std::vector<RetiredTweakFailure>{
                  {id, "Tweak: Turn off notifications", "Windows reported an error: registry unavailable"}}));
    const auto entry = journal->find_entry(id);
    // The status stays Applied, so a later run can try again, as the last one below does. The
    // entry keeps the same message that the report and the activity log show.
    EXPECT_EQ(entry->status, JournalStatus::Applied);
    EXPECT_EQ(entry->message, "Windows reported an error: registry unavailable");
    ASSERT_EQ(activity->size(), 1u);
    const ActivityEntry failed = activity->entries()[0];
    EXPECT_EQ(failed.outcome, ActivityOutcome::Failed);
    EXPECT_EQ(failed.category, ActivityCategory::Recovery);
    EXPECT_EQ(failed.title, "Could not undo, no longer part of Veltra: Tweak: Turn off notifications");
    EXPECT_EQ(failed.detail, "Windows reported an error: registry unavailable");
    EXPECT_EQ(failed.journal_ids, std::vector<std::string>{id});
    // A run that undid nothing sends no notification, even though it logged a failure.
    EXPECT_TRUE(notifications.empty());

    // The same text again stays quiet; a different one is reported.
    EXPECT_EQ(run(), RetiredTweaksReport{});
    EXPECT_EQ(activity->size(), 1u);
    // Just the text differs, "still unavailable" in place of "registry unavailable", and that is
    // enough for a second report and a second activity entry.
    system->fail_always(Operation::ReadRegistryValue, AppError::os("still unavailable"));
    EXPECT_EQ(run().failed.size(), 1u);
    EXPECT_EQ(activity->size(), 2u);

    system->clear_failures();
    // With reads working again the same entry is undone. The single notification is the first in
    // the four runs of this test.
    EXPECT_EQ(run().undone.size(), 1u);
    EXPECT_EQ(notifications.size(), 1u);
}

// Both the noun and the verb follow the count: "1 tweak … is" but "3 tweaks … are".
TEST(RetiredTweaksTextTest, NotificationBodyCountsTheTweaks) {
    EXPECT_EQ(retired_tweaks_notification_body(1),
              "1 tweak you had on is no longer part of Veltra. Details are in Activity History.");
    EXPECT_EQ(retired_tweaks_notification_body(3),
              "3 tweaks you had on are no longer part of Veltra. Details are in Activity History.");
}

}  // namespace
}  // namespace veltra::optimizer
