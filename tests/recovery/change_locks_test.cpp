#include "recovery/change_locks.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltra::recovery {
namespace {

using namespace std::chrono_literals;
using sys::RegHive;

sys::SettingTarget reg(RegHive hive, std::string path, std::string name) {
    return sys::RegistryTarget{hive, std::move(path), std::move(name)};
}

// Keys that name one value must be equal, or two changes of it run at once.
TEST(ChangeLocksTest, OneValueIsOneKeyAndOtherValuesAreNot) {
    const auto base = reg(RegHive::CurrentUser, R"(Software\Test)", "Value");
    const struct {
        const char* what;
        sys::SettingTarget other;
        bool same;
    } cases[] = {
        {"registry case", reg(RegHive::CurrentUser, R"(SOFTWARE\test)", "VALUE"), true},
        {"other name", reg(RegHive::CurrentUser, R"(Software\Test)", "Other"), false},
        {"other key", reg(RegHive::CurrentUser, R"(Software\Test2)", "Value"), false},
        {"other hive", reg(RegHive::LocalMachine, R"(Software\Test)", "Value"), false},
        {"a system parameter", sys::SpiTarget{sys::SpiSetting::MenuShowDelay}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(change_key(base) == change_key(c.other), c.same) << c.what;

    EXPECT_NE(change_key(sys::SpiTarget{sys::SpiSetting::MenuShowDelay}),
              change_key(sys::SpiTarget{sys::SpiSetting::CaretWidth}));
    // A power setting goes to the plan active when it was read: switching plans is the same change.
    const auto power = change_key(sys::ActivePowerSchemeTarget{});
    EXPECT_EQ(change_key(sys::PowerSettingTarget{"a", sys::PowerSettingKind::SleepTimeout}), power);
    EXPECT_EQ(change_key(sys::PowerSettingTarget{"b", sys::PowerSettingKind::WakeTimers}), power);

    JournalEntry startup;
    startup.id = "e1";
    startup.change = StartupDisabledChange{MachineStartupBackup{}};
    JournalEntry other = startup;
    other.id = "e2";
    EXPECT_NE(change_keys(startup), change_keys(other));
}

TEST(ChangeLocksTest, AHeldKeyHoldsUpOnlyChangesThatNeedIt) {
    ChangeLocks locks;
    auto held = locks.hold({"a"});
    // The same thread inside a batch takes its keys again.
    auto again = locks.hold({"a"});
    std::future<ChangeLocks::Hold> other, blocked, b;
    // On a failure the waiting threads get their keys before the futures wait for them.
    struct Release {
        ChangeLocks::Hold& held;
        ChangeLocks::Hold& again;
        ~Release() {
            again.release();
            held.release();
        }
    } release{held, again};

    other = std::async(std::launch::async, [&] { return locks.hold({"b"}); });
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "a free key waited";
    other.get().release();

    blocked = std::async(std::launch::async, [&] { return locks.hold({"b", "a"}); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    // While it waits for "a" it holds no "b".
    b = std::async(std::launch::async, [&] { return locks.hold({"b"}); });
    ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
    b.get().release();

    again.release();
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "released before the last hold";
    held.release();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace veltra::recovery
