/*
 * Drives an emulated Windows machine, kept as a JSON state file on disk, through its registry,
 * system parameter, power and broadcast calls. The fixture opens a machine in a temporary folder
 * and puts two EmulatedSystem objects on it, one plain and one elevated, so that what one writes
 * the other reads. Some tests go underneath those calls: they compare the file's text, edit it
 * directly or through machine->update, and read again through the same objects, relying on an open
 * machine picking up changes made to its file. Failures are armed on an object before the call
 * they should hit. The last test needs no machine and checks how the default folder follows from
 * environment variables.
 */
#include "platform/emulated/emulated_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_launches.h"
#include "platform/emulated/emulated_power_requests.h"
#include "support/temp_dir.h"

namespace veltra::platform::emulated {
namespace {

namespace fs = std::filesystem;
using namespace sys;

// Neither this key nor its parent exists in the user hive of a fresh machine, so the first write
// creates both. The byte-for-byte test below depends on that.
constexpr std::string_view kTestKey = R"(Software\Veltra\Test)";

// Values are compared as JSON text, so a failed expectation prints both sides in readable form.
std::string show(const RegValue& value) {
    return json::dump_compact(json::to_json(value));
}
// The caller has already unwrapped the outer Result, so "none" means the read worked and found
// nothing, not that it failed.
std::string show_found(const std::optional<RegValue>& value) {
    return value ? show(*value) : "none";
}

// gtest builds a new fixture for each test, so every test starts from its own fresh machine and
// nothing carries over.
class EmulatedSystemTest : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use the three pointers
    // without checking them.
    void SetUp() override {
        auto opened = EmulatedMachine::open(dir / "machine", "tester");
        ASSERT_TRUE(opened) << app_error_debug(opened.error());
        machine = *opened;
        // Without an elevation argument the object is not an administrator; both objects share one
        // machine and differ only in that right.
        user = std::make_unique<EmulatedSystem>(machine);
        admin = std::make_unique<EmulatedSystem>(machine, Elevation::Elevated);
    }

    std::vector<std::string> broadcast_settings() const { return user->broadcasts().value().settings; }

    // Declared first so that it is destroyed last: the folder has to outlive the machine and the
    // systems that work in it.
    test::TempDir dir;
    std::shared_ptr<EmulatedMachine> machine;
    std::unique_ptr<EmulatedSystem> user;
    std::unique_ptr<EmulatedSystem> admin;
};

TEST_F(EmulatedSystemTest, AFreshMachineLooksLikeWindows11) {
    const std::string text = test::read_text(machine->state_file());
    // The file is pretty-printed with two spaces of indent. The tests that compare its text byte
    // for byte need this layout to stay as it is.
    EXPECT_TRUE(text.starts_with("{\n  \"")) << "store layout";
    for (const char* folder : {"Windows", "Windows/Temp", "Users/tester/AppData/Local/Temp",
                               "Users/tester/AppData/Roaming", "ProgramData", "$Recycle.Bin"}) {
        EXPECT_TRUE(fs::is_directory(machine->drive() / folder)) << folder;
    }
    EXPECT_EQ(user->build_number(), 22631u);
    // The free function and the member must agree on the build number.
    EXPECT_EQ(windows_build(*user), 22631u);
    EXPECT_FALSE(user->is_admin());
    EXPECT_TRUE(admin->is_admin());
    EXPECT_FALSE(user->on_battery());
    EXPECT_FALSE(user->has_battery());
    EXPECT_EQ(user->get_spi(SpiSetting::KeyboardSpeed).value(), SpiValue{SpiNumber{31}});
    EXPECT_EQ(user->get_spi(SpiSetting::MouseAcceleration).value(), (SpiValue{SpiMouse{{6, 10, 1}}}));

    // The order counts, since whole vectors are compared, and later tests rely on index 1 being
    // the high performance scheme.
    const std::vector<PowerPlan> expected{
        {std::string(kBalancedScheme), "Balanced", true, false},
        {std::string(kHighPerformanceScheme), "High performance", false, true},
        {std::string(kPowerSaverScheme), "Power saver", false, false},
    };
    EXPECT_EQ(user->list_power_schemes().value(), expected);
    // Every default scheme must hold a value for every setting kind. The kinds are walked by
    // number, so the enum has to run from 0 without gaps.
    for (const auto& plan : expected) {
        for (std::size_t i = 0; i < kPowerSettingKindCount; ++i) {
            EXPECT_TRUE(user->read_power_setting(plan.guid, static_cast<PowerSettingKind>(i)))
                << plan.name << " " << i;
        }
    }
}

// Opening a folder that already holds a machine must load it, not reset it. The second
// EmulatedMachine shares no object with the first, so the value can only reach it through the
// file.
TEST_F(EmulatedSystemTest, OpeningAgainKeepsTheMachine) {
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "Kept", RegDword{7}));
    auto again = EmulatedMachine::open(machine->folder(), "tester");
    ASSERT_TRUE(again);
    EXPECT_EQ(show_found(
                  EmulatedSystem(*again).read_registry_value(RegHive::CurrentUser, kTestKey, "Kept").value()),
              show(RegDword{7}));
}

TEST_F(EmulatedSystemTest, EveryRegistryTypeRoundTripsByteExactly) {
    // Each typed value stands beside the type number and bytes it must be stored as. Numbers are
    // little-endian, so 0xDEADBEEF becomes EF BE AD DE. Strings are UTF-16LE with a closing zero,
    // so the two UTF-8 bytes C3 AB become the single unit EB 00. A multi-string closes each string
    // and then the list, giving 10 bytes for "a" and "b" and 2 for an empty list.
    const std::pair<RegValue, RegData> cases[] = {
        {RegDword{0xDEADBEEF}, {kRegDword, {0xEF, 0xBE, 0xAD, 0xDE}}},
        {RegQword{0x0102030405060708ull}, {kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}}},
        {RegSz{"C:\\Users\\Zo\xC3\xAB"}, {kRegSz, {'C', 0, ':',  0, '\\', 0, 'U', 0, 's',  0, 'e', 0, 'r', 0,
                                                   's', 0, '\\', 0, 'Z',  0, 'o', 0, 0xEB, 0, 0,   0}}},
        {RegExpandSz{"%TEMP%"}, {kRegExpandSz, {'%', 0, 'T', 0, 'E', 0, 'M', 0, 'P', 0, '%', 0, 0, 0}}},
        {RegMultiSz{{"a", "b"}}, {kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}},
        {RegMultiSz{{}}, {kRegMultiSz, {0, 0}}},
        {RegBinary{{0x00, 0x7F, 0xFF}}, {kRegBinary, {0x00, 0x7F, 0xFF}}},
        {RegBinary{{}}, {kRegBinary, {}}},
    };
    // Both hives, and both views of the machine hive, each keeping its own value.
    const std::pair<RegHive, std::string> places[] = {
        {RegHive::CurrentUser, std::string(kTestKey)},
        {RegHive::LocalMachine, R"(SOFTWARE\Veltra)"},
        {RegHive::LocalMachine, R"(SOFTWARE\WOW6432Node\Veltra)"},
    };
    for (const auto& [hive, path] : places) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& [value, data] = cases[i];
            // The path's length is part of the name: 15 for the plain machine key and 27 for the
            // WOW6432Node one. If both views landed in one key, the count below would be 16
            // instead of 8.
            const std::string name = fmt::format("{}-{}", path.size(), i);
            // Only the elevated object may write to the machine hive, while the plain one may read
            // from it, so writing and reading back use different objects.
            ASSERT_TRUE(admin->write_registry_value(hive, path, name, value)) << show(value);
            EXPECT_EQ(admin->read_raw_registry_value(hive, path, name).value(), data)
                << path << " " << show(value);
            EXPECT_EQ(show_found(user->read_registry_value(hive, path, name).value()), show(value)) << path;
        }
        // A count equal to the number of cases shows that no value replaced another and none came
        // in from a different place.
        EXPECT_EQ(user->list_registry_values(hive, path).value().size(), std::size(cases)) << path;
    }
}

TEST_F(EmulatedSystemTest, StoredDataReadsAsWindowsWouldHandItOver) {
    // Data that does not fit its type is still readable. A number of the wrong size, such as 3
    // bytes for a DWORD or 4 for a QWORD, comes back as binary, and so does type 0. A string needs
    // no closing zero and loses an odd last byte, so 5 bytes still give "ab". An empty string
    // inside a multi-string is skipped without ending the list, so "b" after it is still found.
    const std::pair<RegData, RegValue> cases[] = {
        {{kRegDword, {1, 2, 3}}, RegBinary{{1, 2, 3}}},
        {{kRegSz, {'a', 0, 'b', 0}}, RegSz{"ab"}},
        {{kRegSz, {'a', 0, 'b', 0, 'c'}}, RegSz{"ab"}},
        {{kRegMultiSz, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0}}, RegMultiSz{{"a", "b"}}},
        {{kRegQword, {1, 0, 0, 0}}, RegBinary{{1, 0, 0, 0}}},
        {{0, {9}}, RegBinary{{9}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The raw write stores type and bytes without checking that they match, which is the only
        // way to get such data in through the calls.
        ASSERT_TRUE(user->write_raw_registry_value(RegHive::CurrentUser, kTestKey, fmt::format("v{}", i),
                                                   cases[i].first));
    }
    const RegistryEntries listed = user->list_registry_values(RegHive::CurrentUser, kTestKey).value();
    ASSERT_EQ(listed.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Values are listed in the order they were first written, so index i must be the value
        // written in round i.
        EXPECT_EQ(listed[i].first, fmt::format("v{}", i)) << "enumeration order";
        EXPECT_EQ(show(listed[i].second), show(cases[i].second)) << i;
        // A listing and a single read must decode the same bytes alike.
        EXPECT_EQ(
            show_found(user->read_registry_value(RegHive::CurrentUser, kTestKey, listed[i].first).value()),
            show(cases[i].second));
    }
}

TEST_F(EmulatedSystemTest, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "First", RegDword{1}));
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "Second", RegDword{2}));
    // Key and name both differ in case from the first write, so this must replace the DWORD 1 with
    // "x" rather than add a third value or a second key.
    ASSERT_TRUE(
        user->write_registry_value(RegHive::CurrentUser, R"(SOFTWARE\VELTRA\test)", "FIRST", RegSz{"x"}));

    EXPECT_EQ(
        show_found(
            user->read_registry_value(RegHive::CurrentUser, R"(software\veltra\TEST)", "first").value()),
        show(RegSz{"x"}));
    // Empty parts of a path (doubled, leading or trailing separators) are not parts.
    for (const char* path :
         {R"(\Software\\Veltra\Test\)", R"(Software\Veltra\\\Test\\)", R"(\\software\veltra\test)"})
        EXPECT_EQ(show_found(user->read_registry_value(RegHive::CurrentUser, path, "First").value()),
                  show(RegSz{"x"}))
            << path;
    // Ignoring extra separators must not go as far as joining parts: VeltraTest is a different key
    // from Veltra\Test.
    EXPECT_EQ(show_found(
                  user->read_registry_value(RegHive::CurrentUser, R"(Software\VeltraTest)", "First").value()),
              "none");
    const RegistryEntries listed = user->list_registry_values(RegHive::CurrentUser, kTestKey).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, "First");  // overwritten in place, first spelling kept
    EXPECT_EQ(listed[1].first, "Second");

    // A missing value and a missing key both count as successful reads that found nothing. Code
    // that treats them as errors would break on a fresh machine.
    EXPECT_EQ(show_found(user->read_registry_value(RegHive::CurrentUser, kTestKey, "Missing").value()),
              "none");
    EXPECT_EQ(
        show_found(user->read_registry_value(RegHive::CurrentUser, R"(Software\Nowhere)", "First").value()),
        "none");
    EXPECT_TRUE(user->list_registry_values(RegHive::CurrentUser, R"(Software\Nowhere)").value().empty());
    // Parent keys were created along the way.
    EXPECT_TRUE(user->list_registry_values(RegHive::CurrentUser, R"(Software\Veltra)").value().empty());
    // Deleting matches names without regard to case too, so "fIRST" removes "First" and leaves
    // only "Second".
    EXPECT_TRUE(user->delete_registry_value(RegHive::CurrentUser, kTestKey, "fIRST"));
    EXPECT_EQ(user->list_registry_values(RegHive::CurrentUser, kTestKey).value().size(), 1u);
}

// What each registry write leaves in the file, byte for byte: new keys after the hive's last
// key with their missing parents, a value written again in its place under its first
// spelling, and the file as it was after a delete that finds nothing.
TEST_F(EmulatedSystemTest, RegistryWritesLeaveTheFileByteForByte) {
    const std::string fresh = test::read_text(machine->state_file());
    // The indentation inside this literal is part of the match, so it must follow the file's
    // layout exactly.
    const std::string last_key = R"(        "path": "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
        "values": []
      })";
    // The position is taken in the fresh text, before any step runs; the expected file is later
    // built by inserting at the end of this match.
    const auto at = fresh.find(last_key);
    ASSERT_NE(at, std::string::npos) << "the fresh machine's last user key";

    // The steps depend on each other and run in array order: the later ones overwrite or delete
    // what the earlier ones wrote.
    struct Step {
        const char* what;
        std::function<Result<>()> act;
    };
    const Step steps[] = {
        {"a new key with its parents",
         [&] { return user->write_registry_value(RegHive::CurrentUser, kTestKey, "Mode", RegDword{1}); }},
        {"a second value",
         [&] { return user->write_registry_value(RegHive::CurrentUser, kTestKey, "Path", RegSz{"C:\\a"}); }},
        {"the first value again, named in other case",
         [&] {
             // The replacement changes the type as well, from DWORD to QWORD. It must still keep
             // the first place in the list and the spelling "Mode".
             return user->write_registry_value(RegHive::CurrentUser, R"(SOFTWARE\veltra\TEST)", "MODE",
                                               RegQword{0x0102030405060708ull});
         }},
        {"raw bytes",
         [&] {
             // Three bytes are not whole UTF-16 units. They must be stored untouched as 610062,
             // since trimming belongs to reading, not to writing.
             return user->write_raw_registry_value(RegHive::CurrentUser, kTestKey, "Odd",
                                                   {kRegSz, {'a', 0, 'b'}});
         }},
        {"a subkey under odd separators",
         [&] {
             // The parts that already exist keep their stored spelling, so the new key is filed as
             // Software\Veltra\Test\Sub, without the odd separators or the lower case.
             return user->write_registry_value(RegHive::CurrentUser, R"(\software\\Veltra\test\Sub\)",
                                               "Empty", RegBinary{{}});
         }},
        {"a delete", [&] { return user->delete_registry_value(RegHive::CurrentUser, kTestKey, "path"); }},
        {"a delete of a missing value",
         [&] { return user->delete_registry_value(RegHive::CurrentUser, kTestKey, "Missing"); }},
        {"a delete in a missing key",
         [&] { return user->delete_registry_value(RegHive::CurrentUser, R"(Software\Nowhere)", "Mode"); }},
    };
    for (const auto& step : steps)
        ASSERT_TRUE(step.act()) << step.what;

    // What must remain after all steps: "Mode" holds the QWORD with its bytes in little-endian
    // order, "Path" is gone because it was deleted as "path", and Software\Veltra stands on its
    // own as an empty parent. The literal starts with a comma because it continues the array right
    // after the last fresh key.
    const std::string added = R"(,
      {
        "path": "Software\\Veltra",
        "values": []
      },
      {
        "path": "Software\\Veltra\\Test",
        "values": [
          {
            "name": "Mode",
            "type": 11,
            "data": "0807060504030201"
          },
          {
            "name": "Odd",
            "type": 1,
            "data": "610062"
          }
        ]
      },
      {
        "path": "Software\\Veltra\\Test\\Sub",
        "values": [
          {
            "name": "Empty",
            "type": 3,
            "data": ""
          }
        ]
      })";
    std::string expected = fresh;
    // Everything outside the inserted text must equal the fresh file. That includes the broadcast
    // record, so writes below this key must not broadcast anything.
    expected.insert(at + last_key.size(), added);
    EXPECT_EQ(test::read_text(machine->state_file()), expected);
}

// A file edited by hand may hold a key or a value twice under names that differ only in case;
// the first one answers, and a listing still shows the key's values as they are stored.
TEST_F(EmulatedSystemTest, NamesGivenTwiceInTheFileAnswerWithTheFirst) {
    json::Json state = json::parse_strict(test::read_text(machine->state_file())).value();
    // Builds a DWORD in stored form, hex text with the low byte first: first_byte 1 gives
    // "01000000", which reads as 1.
    const auto entry = [](const char* name, std::uint32_t first_byte) {
        return json::Json{
            {"name", name}, {"type", kRegDword}, {"data", fmt::format("{:02x}000000", first_byte)}};
    };
    // Replaces the whole user hive, so only these two keys exist in it. They name the same key in
    // different case, and the first holds "Dup" and "DUP" side by side.
    state["registry"][std::string(json::enum_name(RegHive::CurrentUser))] = json::Json::array({
        {{"path", R"(Software\Twice)"},
         {"values", json::Json::array({entry("Dup", 1), entry("DUP", 2), entry("x", 3)})}},
        {{"path", R"(SOFTWARE\twice)"}, {"values", json::Json::array({entry("Dup", 4), entry("Only", 5)})}},
    });
    // The file is changed without telling the open machine, so the reads below also show that it
    // notices the new content.
    test::write_text(machine->state_file(), json::dump_pretty(state));

    const struct {
        std::string_view path;
        std::string_view name;
        std::string expected;
    } cases[] = {
        {R"(Software\Twice)", "Dup", show(RegDword{1})},
        {R"(software\TWICE)", "dup", show(RegDword{1})},
        {R"(\Software\\Twice\)", "X", show(RegDword{3})},
        {R"(Software\Twice)", "Only", "none"},  // only in the second key, which never answers
        {R"(Software)", "Dup", "none"},
    };
    // The path is matched before the name, and the search stops at the first matching key. "Only"
    // is therefore not found, although a later key of the same name has it.
    for (const auto& c : cases) {
        EXPECT_EQ(show_found(user->read_registry_value(RegHive::CurrentUser, c.path, c.name).value()),
                  c.expected)
            << c.path << " " << c.name;
    }
    // The listing also comes from the first key alone, but it does not merge names: both spellings
    // of "Dup" appear with their own values, 1 and 2.
    const RegistryEntries entries =
        user->list_registry_values(RegHive::CurrentUser, "software\\twice").value();
    std::vector<std::string> listed;
    for (const auto& [name, value] : entries)
        listed.push_back(fmt::format("{}={}", name, show(value)));
    EXPECT_EQ(listed, (std::vector<std::string>{"Dup=" + show(RegDword{1}), "DUP=" + show(RegDword{2}),
                                                "x=" + show(RegDword{3})}));
}

TEST_F(EmulatedSystemTest, MachineWideChangesNeedTheElevatedHelper) {
    const std::string path = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
    // The plain object is not elevated, so this write must be refused with an error that names the
    // hive and the full path.
    auto refused = user->write_registry_value(RegHive::LocalMachine, path, "Tool", RegSz{"tool.exe"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::requires_admin(R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run)"));
    EXPECT_EQ(app_error_message(refused.error()),
              R"(Administrator permission is required: HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run)");
    // The access-denied code must map to the same requires-admin error, so a caller can recognise
    // the refusal from the error alone.
    EXPECT_EQ(refused.error(),
              emulated_windows_error(kErrorAccessDenied, hive_path_text(RegHive::LocalMachine, path)));
    // A refused write must leave nothing behind; the elevated object reads here to look at the
    // stored state itself.
    EXPECT_FALSE(admin->read_raw_registry_value(RegHive::LocalMachine, path, "Tool").value());

    ASSERT_TRUE(admin->write_registry_value(RegHive::LocalMachine, path, "Tool", RegSz{"tool.exe"}));
    // The value exists by now, so the delete has something to remove and needs the same right as a
    // write.
    auto not_deleted = user->delete_registry_value(RegHive::LocalMachine, path, "Tool");
    ASSERT_FALSE(not_deleted);
    EXPECT_EQ(not_deleted.error(), refused.error());
    EXPECT_TRUE(user->read_registry_value(RegHive::LocalMachine, path, "Tool").value())
        << "reading is allowed";
    // A key that does not exist has nothing to delete, so nothing is refused.
    EXPECT_TRUE(user->delete_registry_value(RegHive::LocalMachine, R"(SOFTWARE\Nowhere)", "Tool"));

    ASSERT_TRUE(admin->delete_registry_value(RegHive::LocalMachine, path, "Tool"));
    EXPECT_FALSE(user->read_registry_value(RegHive::LocalMachine, path, "Tool").value());
}

// Whether a change is announced depends on its hive and path. The personalisation key adds
// ImmersiveColorSet; the Explorer key adds TraySettings and raises the association count; the
// desktop key and the machine hive add nothing.
TEST_F(EmulatedSystemTest, CurrentUserChangesAreBroadcastAsTheirPathSays) {
    const std::string personalize = R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)";
    const std::string advanced = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)";
    struct Step {
        const char* what;
        std::function<Result<>()> act;
        // These are running totals since the record was cleared, not what a single step adds. A
        // step that must stay silent repeats the row before it, and a new step in the middle
        // shifts every row after it.
        std::vector<std::string> settings;
        std::uint64_t associations;
    };
    const Step steps[] = {
        {"colour write",
         [&] { return user->write_registry_value(RegHive::CurrentUser, personalize, "X", RegDword{0}); },
         {"ImmersiveColorSet"},
         0},
        {"explorer write",
         [&] { return user->write_registry_value(RegHive::CurrentUser, advanced, "X", RegDword{0}); },
         {"ImmersiveColorSet", "TraySettings"},
         1},
        {"desktop write",
         [&] {
             return user->write_registry_value(RegHive::CurrentUser, R"(Control Panel\Desktop)", "X",
                                               RegSz{""});
         },
         {"ImmersiveColorSet", "TraySettings"},
         1},
        {"machine write",
         [&] { return admin->write_registry_value(RegHive::LocalMachine, advanced, "X", RegDword{0}); },
         {"ImmersiveColorSet", "TraySettings"},
         1},
        {"delete of a missing value in an existing key",
         [&] { return user->delete_registry_value(RegHive::CurrentUser, advanced, "Missing"); },
         {"ImmersiveColorSet", "TraySettings", "TraySettings"},
         2},
        {"delete in a missing key",
         [&] { return user->delete_registry_value(RegHive::CurrentUser, advanced + R"(\Missing)", "X"); },
         {"ImmersiveColorSet", "TraySettings", "TraySettings"},
         2},
        {"failed write",
         [&] {
             // The failure is armed inside the step, just before its own write. Armed any earlier,
             // it would hit the first write of the list instead.
             user->fail_next(Operation::WriteRegistryValue, emulated_windows_error(1010, "HKCU"));
             return user->write_registry_value(RegHive::CurrentUser, personalize, "X", RegDword{1});
         },
         {"ImmersiveColorSet", "TraySettings", "TraySettings"},
         2},
    };
    // Starts the record from empty, so the first row can hold just one entry.
    ASSERT_TRUE(user->clear_broadcasts());
    // The result of a step is ignored because the last one is meant to fail. What counts is the
    // record afterwards: a delete of a missing value still announces its key if the key exists,
    // while a delete in a missing key or a failed write announces nothing.
    for (const auto& step : steps) {
        (void)step.act();
        // Kept in the machine, so another process's object sees the same record.
        const BroadcastLog log = EmulatedSystem(machine).broadcasts().value();
        EXPECT_EQ(log.settings, step.settings) << step.what;
        EXPECT_EQ(log.association_changes, step.associations) << step.what;
    }
}

TEST_F(EmulatedSystemTest, SystemParametersKeepWhatWasWrittenAndRefuseBadValues) {
    ASSERT_TRUE(user->set_spi(SpiSetting::DropShadow, SpiBool{false}));
    ASSERT_TRUE(user->set_spi(SpiSetting::StickyKeys, SpiFlags{0x1FA}));
    ASSERT_TRUE(user->set_spi(SpiSetting::MouseAcceleration, SpiMouse{{0, 0, 0}}));
    // The largest 32-bit number must survive the trip through the JSON file without turning
    // negative or losing digits.
    ASSERT_TRUE(user->set_spi(SpiSetting::WheelScrollLines, SpiNumber{0xFFFFFFFF}));
    EXPECT_EQ(user->get_spi(SpiSetting::DropShadow).value(), SpiValue{SpiBool{false}});
    EXPECT_EQ(user->get_spi(SpiSetting::StickyKeys).value(), SpiValue{SpiFlags{0x1FA}});
    EXPECT_EQ(user->get_spi(SpiSetting::MouseAcceleration).value(), (SpiValue{SpiMouse{{0, 0, 0}}}));
    EXPECT_EQ(user->get_spi(SpiSetting::WheelScrollLines).value(), SpiValue{SpiNumber{0xFFFFFFFF}});

    // 32 is one more than the fresh machine's value of 31. It must be refused with an input error,
    // and the old value must stay.
    auto refused = user->set_spi(SpiSetting::KeyboardSpeed, SpiNumber{32});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::invalid_input("value out of range"));
    EXPECT_EQ(user->get_spi(SpiSetting::KeyboardSpeed).value(), SpiValue{SpiNumber{31}});
}

// Adds helpers for the scheme tests to the same fresh machine and pair of systems.
class EmulatedPowerTest : public EmulatedSystemTest {
  protected:
    // Produces a GUID in the other case, to show that schemes are matched without regard to case.
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    std::string upper(std::string_view text) {
        std::string out(text);
        for (auto& c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    // The count includes calls the object makes to itself, which is how a test can see that
    // write_power_setting activated the scheme again.
    std::uint32_t reactivations() const { return user->call_count(Operation::SetActivePowerScheme); }
};

TEST_F(EmulatedPowerTest, WritingTheActiveSchemeReactivatesIt) {
    // Changing a setting of the active scheme must activate that scheme again, and the comparison
    // with the active GUID must ignore case, or this upper-case id would be written without it.
    ASSERT_TRUE(user->write_power_setting(upper(kBalancedScheme), PowerSettingKind::MinProcessorState, 100));
    EXPECT_EQ(user->read_power_setting(kBalancedScheme, PowerSettingKind::MinProcessorState).value(), 100u);
    EXPECT_EQ(reactivations(), 1u);
    // The active scheme is still reported in the constant's spelling, not in the upper case used
    // for the write.
    EXPECT_EQ(user->active_power_scheme().value(), kBalancedScheme);

    ASSERT_TRUE(user->write_power_setting(kPowerSaverScheme, PowerSettingKind::MinProcessorState, 50));
    EXPECT_EQ(user->read_power_setting(upper(kPowerSaverScheme), PowerSettingKind::MinProcessorState).value(),
              50u);
    EXPECT_EQ(reactivations(), 1u) << "a scheme that is not active is only written";
    EXPECT_EQ(user->read_power_setting(kBalancedScheme, PowerSettingKind::MinProcessorState).value(), 100u);
}

TEST_F(EmulatedPowerTest, AFailedReactivationIsReportedAfterTheValueIsWritten) {
    const AppError broken = emulated_windows_error(87, "PowerSetActiveScheme");
    // The write makes this call itself as its last step. The value is stored first and is not
    // rolled back, so the caller gets an error while the new value, 0, is already in place.
    user->fail_next(Operation::SetActivePowerScheme, broken);
    auto written = user->write_power_setting(kBalancedScheme, PowerSettingKind::SleepTimeout, 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), broken);
    EXPECT_EQ(user->read_power_setting(kBalancedScheme, PowerSettingKind::SleepTimeout).value(), 0u);

    // The same holds one step earlier, when the write cannot find out which scheme is active: 60
    // is stored, and the lookup's error is returned.
    user->fail_next(Operation::ActivePowerScheme, emulated_windows_error(87, "PowerGetActiveScheme"));
    written = user->write_power_setting(kBalancedScheme, PowerSettingKind::SleepTimeout, 60);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), AppError::os("PowerGetActiveScheme: The parameter is incorrect."));
    EXPECT_EQ(user->read_power_setting(kBalancedScheme, PowerSettingKind::SleepTimeout).value(), 60u);
}

TEST_F(EmulatedPowerTest, SchemesAreChosenByGuidText) {
    // The upper-case id selects the scheme, and the active flag must move with it from index 0 to
    // index 1.
    ASSERT_TRUE(user->set_active_power_scheme(upper(kHighPerformanceScheme)));
    EXPECT_EQ(user->active_power_scheme().value(), kHighPerformanceScheme);
    const auto plans = user->list_power_schemes().value();
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_FALSE(plans[0].active);
    EXPECT_TRUE(plans[1].active);

    // The results are filled in while the array is built, so all four calls have already run
    // before the first one is checked.
    struct Refusal {
        Result<> result;
        AppError error;
    };
    // Text that is not a bare GUID, such as one in braces or a plain name, is an input error. A
    // well-formed GUID that no scheme has is a system error instead, starting with the call's name
    // or, for a setting, with the setting's label.
    const Refusal refusals[] = {
        {user->set_active_power_scheme("{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}"),
         AppError::invalid_input("invalid power scheme id")},
        {user->set_active_power_scheme("00000000-0000-0000-0000-000000000001"),
         AppError::os("PowerSetActiveScheme: The system cannot find the file specified.")},
        {user->write_power_setting("balanced", PowerSettingKind::WakeTimers, 0),
         AppError::invalid_input("invalid power setting id")},
        {user->write_power_setting("00000000-0000-0000-0000-000000000001", PowerSettingKind::WakeTimers, 0),
         AppError::os("Allow wake timers (plugged in): The system cannot find the file specified.")},
    };
    for (const auto& r : refusals) {
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), r.error);
    }
    EXPECT_EQ(user->read_power_setting("", PowerSettingKind::WakeTimers).error(),
              AppError::invalid_input("invalid power setting id"));
    // None of the refused calls may have moved the active scheme.
    EXPECT_EQ(user->active_power_scheme().value(), kHighPerformanceScheme);
}

TEST_F(EmulatedPowerTest, ASchemeWithoutASettingOrANameOrAPersonality) {
    constexpr std::string_view bare = "11111111-2222-3333-4444-555555555555";
    // Edits the state through the machine itself, because the scheme needed here has gaps that the
    // default schemes do not have.
    ASSERT_TRUE(machine->update([&](json::Json& state) -> Result<> {
        state["power"]["schemes"].push_back({{"guid", std::string(bare)},
                                             {"name", ""},
                                             {"personality", nullptr},
                                             {"settings", json::Json::object()}});
        return {};
    }));
    const auto plans = user->list_power_schemes().value();
    ASSERT_EQ(plans.size(), 4u);
    // The new scheme was added at the end of the array, so it is listed at index 3. Its GUID also
    // fills the name field, and a null personality does not count as high performance.
    EXPECT_EQ(plans[3], (PowerPlan{std::string(bare), std::string(bare), false, false}));

    // The scheme exists but has no such setting, which is reported as unsupported and not as an
    // unknown scheme.
    auto missing = user->read_power_setting(bare, PowerSettingKind::VideoPlaybackQuality);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              AppError::unsupported("The active power plan on this PC does not have this setting."));
    // A write creates the missing setting, so the same read works afterwards.
    ASSERT_TRUE(user->write_power_setting(bare, PowerSettingKind::VideoPlaybackQuality, 2));
    EXPECT_EQ(user->read_power_setting(bare, PowerSettingKind::VideoPlaybackQuality).value(), 2u);
}

TEST_F(EmulatedPowerTest, ListingAnswersWhenTheActiveSchemeCannotBeRead) {
    // The listing looks up the active scheme as a separate step. If that fails, the list is still
    // returned, only with no plan marked active.
    user->fail_next(Operation::ActivePowerScheme, emulated_windows_error(1168, "PowerGetActiveScheme"));
    const auto plans = user->list_power_schemes().value();
    ASSERT_EQ(plans.size(), 3u);
    for (const auto& plan : plans)
        EXPECT_FALSE(plan.active) << plan.name;
    EXPECT_TRUE(plans[1].high_performance);
}

TEST_F(EmulatedSystemTest, BatteryFollowsThePowerStatus) {
    ASSERT_TRUE(user->set_power_status(PowerStatus{0, 1}));
    EXPECT_TRUE(user->on_battery());
    EXPECT_TRUE(user->has_battery());
    // Without a power status both questions answer no, as on a fresh machine.
    ASSERT_TRUE(user->set_power_status(std::nullopt));
    EXPECT_FALSE(user->on_battery());
    EXPECT_FALSE(user->has_battery());
}

TEST_F(EmulatedSystemTest, InjectedFailuresHitTheChosenCallAndChangeNothing) {
    const AppError broken = emulated_windows_error(1009, kTestKey);
    EXPECT_EQ(broken,
              AppError::os(R"(Software\Veltra\Test: The configuration registry database is corrupt.)"));
    // The last argument is how many calls to let through first. With 1, the first read works, the
    // second fails and the third works again, since the failure is used up once it hits.
    user->fail_next(Operation::ReadRegistryValue, broken, 1);
    // Only the success of the call is checked here: no value "X" exists, and that is still a
    // successful read.
    EXPECT_TRUE(user->read_registry_value(RegHive::CurrentUser, kTestKey, "X"));
    EXPECT_EQ(user->read_registry_value(RegHive::CurrentUser, kTestKey, "X").error(), broken);
    EXPECT_TRUE(user->read_registry_value(RegHive::CurrentUser, kTestKey, "X"));
    // The failed call is counted as well, so three attempts give 3.
    EXPECT_EQ(user->call_count(Operation::ReadRegistryValue), 3u);

    // This failure stays armed however often it hits, until clear_failures removes it.
    user->fail_always(Operation::SetSpi, broken);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(user->set_spi(SpiSetting::Beep, SpiBool{false}).error(), broken);
    user->clear_failures();
    // Still the starting value, so neither failed call stored the false it was given.
    EXPECT_EQ(user->get_spi(SpiSetting::Beep).value(), SpiValue{SpiBool{true}});
    EXPECT_TRUE(user->set_spi(SpiSetting::Beep, SpiBool{false}));

    user->fail_next(Operation::WriteRegistryValue, broken);
    EXPECT_FALSE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "X", RegDword{1}));
    // The injected failure must strike before anything is stored, so the value does not exist
    // afterwards.
    EXPECT_FALSE(user->read_registry_value(RegHive::CurrentUser, kTestKey, "X").value());
    EXPECT_TRUE(admin->read_registry_value(RegHive::CurrentUser, kTestKey, "X")) << "failures are per object";
}

// A batch holds the machine once for many reads; each must answer what a read on its own
// answers, errors and injected failures included, in both hives.
TEST_F(EmulatedSystemTest, ABatchReadsWhatSingleReadsRead) {
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "V", RegDword{1}));
    ASSERT_TRUE(admin->write_registry_value(RegHive::LocalMachine, kTestKey, "V", RegDword{2}));
    // An odd number of bytes makes the batch and the single read go through the same trimming of
    // string data.
    ASSERT_TRUE(admin->write_raw_registry_value(RegHive::LocalMachine, kTestKey, "Odd",
                                                RegData{kRegSz, {'a', 0, 'b'}}));
    ASSERT_TRUE(user->set_spi(SpiSetting::Beep, SpiBool{false}));
    const std::string active = user->active_power_scheme().value();
    ASSERT_TRUE(user->write_power_setting(active, PowerSettingKind::MaxProcessorState, 77));

    // Turns a result into text and keeps the error message in it, so that a failed read can be
    // compared like a successful one.
    const auto shown = [](const auto& read, auto&& show_value) -> std::string {
        return read ? show_value(*read) : "error: " + app_error_message(read.error());
    };
    const auto as_json = [](const auto& value) { return json::dump_compact(json::to_json(value)); };
    // Works on the reading interface that both a system and a batch offer, so one list of reads
    // serves for both. The order is fixed, and each hive adds five entries: three names, one
    // missing key and one listing.
    const auto all_reads = [&](const SystemReads& reads) {
        std::vector<std::string> out;
        for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
            for (std::string_view name : {"V", "Odd", "Missing"})
                out.push_back(shown(reads.read_registry_value(hive, kTestKey, name), show_found));
            out.push_back(shown(reads.read_registry_value(hive, R"(Software\No\Such)", "V"), show_found));
            out.push_back(
                shown(reads.list_registry_values(hive, kTestKey), [&](const RegistryEntries& entries) {
                    std::string text;
                    for (const auto& [name, value] : entries)
                        text += name + "=" + show(value) + ";";
                    return text;
                }));
        }
        for (std::size_t i = 0; i < kSpiSettingCount; ++i)
            out.push_back(shown(reads.get_spi(static_cast<SpiSetting>(i)), as_json));
        out.push_back(shown(reads.list_power_schemes(), [&](const std::vector<PowerPlan>& plans) {
            std::string text;
            for (const auto& plan : plans)
                text += as_json(plan);
            return text;
        }));
        out.push_back(shown(reads.active_power_scheme(), [](const std::string& guid) { return guid; }));
        // "x" is not a GUID; it is here so that refusals are compared too.
        for (std::string_view scheme : {std::string_view(active), kPowerSaverScheme, std::string_view("x")}) {
            for (auto kind : {PowerSettingKind::MaxProcessorState, PowerSettingKind::WakeTimers})
                out.push_back(shown(reads.read_power_setting(scheme, kind),
                                    [](std::uint32_t value) { return std::to_string(value); }));
        }
        out.push_back(std::to_string(reads.build_number()));
        return out;
    };
    // The batch lives only inside this lambda, so it has let go of the machine before the next
    // update or single read begins.
    const auto batch_reads = [&] {
        auto batch = user->read_batch();
        EXPECT_TRUE(batch) << app_error_debug(batch.error());
        return batch ? all_reads(**batch) : std::vector<std::string>{};
    };

    const auto single = all_reads(*user);
    EXPECT_EQ(batch_reads(), single);
    // Anchors the comparison to known values, since two equally wrong lists would also be equal.
    // Entry 0 is "V" in the user hive and entry 5, after that hive's five entries, is "V" in the
    // machine hive.
    EXPECT_EQ(single[0], show(RegDword{1}));
    EXPECT_EQ(single[5], show(RegDword{2}));

    // An unreadable hive fails the same reads with the same text.
    ASSERT_TRUE(machine->update([](json::Json& state) -> Result<> {
        // Only this one hive gets the wrong shape while the registry section stays an object.
        // Reads of the hive then fail and the rest go on working; the file is not replaced.
        state["registry"][std::string(json::enum_name(RegHive::LocalMachine))] = "x";
        return {};
    }));
    const auto damaged = all_reads(*user);
    EXPECT_TRUE(damaged[5].starts_with("error: Data format error: ")) << damaged[5];
    EXPECT_EQ(batch_reads(), damaged);

    // Injected failures hit a batch's reads as they hit single ones.
    const AppError broken = emulated_windows_error(1009, kTestKey);
    // Lets one parameter read pass and fails the second. The failure is used up by that, so it has
    // to be armed again before the batch runs.
    user->fail_next(Operation::GetSpi, broken, 1);
    const auto failed_once = all_reads(*user);
    user->fail_next(Operation::GetSpi, broken, 1);
    EXPECT_EQ(batch_reads(), failed_once);
    // Shows that the failure really changed an answer; otherwise the equality above would prove
    // nothing.
    EXPECT_NE(failed_once, damaged);
}

TEST_F(EmulatedSystemTest, AnUnreadableStateFileIsSetAsideForTheDefaultMachine) {
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "X", RegDword{1}));
    // JSON that breaks off in the middle, like a file that was only partly written.
    test::write_text(machine->state_file(), "{\"registry\": ");
    // The first call after the damage must succeed on a default machine, and the value written
    // earlier is gone with the old state.
    EXPECT_EQ(user->build_number(), 22631u);
    EXPECT_FALSE(user->read_registry_value(RegHive::CurrentUser, kTestKey, "X").value());
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(machine->folder())) {
        // The damaged text is kept beside the new file under this name prefix, with its content
        // unchanged.
        if (entry.path().filename().string().starts_with("machine.json.corrupt-")) {
            kept = test::read_text(entry.path()) == "{\"registry\": ";
        }
    }
    EXPECT_TRUE(kept);
}

// A file that parses but whose section its owner cannot read is as damaged as one that does
// not parse; a section nobody owns is left alone.
TEST_F(EmulatedSystemTest, AStateFileOfTheWrongShapeIsSetAsideForTheDefaultMachine) {
    const json::Json state = json::parse_strict(test::read_text(machine->state_file())).value();
    // Each entry gives one section a value its owner cannot read. A new section with an owner of
    // its own belongs in this list.
    const std::pair<std::string, json::Json> damaged[] = {
        {"registry", 5},
        {"power", "x"},
        {"systemParameters", json::Json::array()},
        {"battery", "x"},
        {"broadcasts", 1},
        {"dns", 3},
        {"restorePoints", "no"},
        {std::string(kLaunchesSection), json::Json::object()},
        {std::string(kPowerRequestsSection), true},
    };
    // Removes the copies it has read, so each round finds only the copy its own damage produced.
    auto corrupt_copies = [&] {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(machine->folder()))
            if (entry.path().filename().string().starts_with("machine.json.corrupt-")) {
                texts.push_back(test::read_text(entry.path()));
                fs::remove(entry.path());
            }
        return texts;
    };
    for (const auto& [section, value] : damaged) {
        // Every round starts from the good state, so exactly one section is wrong at a time.
        json::Json broken = state;
        broken[section] = value;
        const std::string text = json::dump_pretty(broken);
        test::write_text(machine->state_file(), text);
        const auto plans = user->list_power_schemes();
        ASSERT_TRUE(plans) << section << ": " << app_error_debug(plans.error());
        EXPECT_EQ(plans->size(), 3u) << section;
        EXPECT_EQ(user->build_number(), 22631u) << section;
        // Exactly one copy with the exact damaged text: the first call sets the file aside, and
        // the second must already find a good one.
        EXPECT_EQ(corrupt_copies(), std::vector<std::string>{text}) << section;
    }

    json::Json unknown = state;
    unknown["someoneElses"] = 5;
    test::write_text(machine->state_file(), json::dump_pretty(unknown));
    // The write makes the machine save its state again, so the unknown section has to survive
    // being loaded and stored, not just being ignored.
    ASSERT_TRUE(user->write_registry_value(RegHive::CurrentUser, kTestKey, "X", RegDword{1}));
    EXPECT_TRUE(corrupt_copies().empty());
    EXPECT_EQ(json::parse_strict(test::read_text(machine->state_file())).value()["someoneElses"], 5);
}

TEST_F(EmulatedSystemTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 40;
    // The pipe is a starting gate: both children wait on it, so their writes overlap instead of
    // running one after the other.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes its own copy of the writing end, because its read cannot see the end of
        // the pipe while any copy is open. It must leave through _exit: returning would run the
        // fixture's cleanup, which owns the shared folder, and then the remaining tests a second
        // time.
        if (pid == 0) {
            ::close(gate[1]);
            char go;
            (void)::read(gate[0], &go, 1);  // returns when the parent closes the pipe
            // Each child opens the folder for itself, so the two share nothing but the files in
            // it.
            auto opened = EmulatedMachine::open(machine->folder(), "tester");
            bool ok = opened.has_value();
            for (int i = 0; ok && i < kWrites; ++i) {
                EmulatedSystem system(*opened, Elevation::Elevated);
                // Even rounds write to the user hive and odd ones to the machine hive, 20 each per
                // child; the second kind is why the system is elevated.
                const auto hive = i % 2 ? RegHive::LocalMachine : RegHive::CurrentUser;
                ok = system.write_registry_value(hive, kTestKey, fmt::format("p{}-{}", child, i), RegDword{1})
                         .has_value();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Waits for both children before counting. A child reports a failed open or write through its
    // exit status, because its own expectations would not reach the parent.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::size_t total = 0;
    for (auto hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
        total += user->list_registry_values(hive, kTestKey).value().size();
    }
    // The names carry child and round, as in p0-0 and p1-39, so none collide and 80 values must
    // exist. Fewer would mean that one process saved over the other's change.
    EXPECT_EQ(total, 2u * kWrites);
}

TEST(DefaultMachineFolderTest, FollowsTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // The values are copied into strings because a pointer from getenv may stop being valid once
    // setenv changes the variable.
    std::vector<Saved> saved;
    for (const char* name : {"VELTRA_MACHINE", "XDG_DATA_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        // An unset variable is remembered as having no value, so it can be unset again at the end
        // rather than set to something.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    // A null pointer stands for an unset variable, and setenv must not be given one.
    auto set = [](const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    struct Case {
        const char* machine;
        const char* data;
        const char* home;
        const char* expected;
    };
    // VELTRA_MACHINE is used as it stands and wins over the others. Next comes XDG_DATA_HOME with
    // veltra/machine added, but a relative path there is passed over. Last comes HOME, with
    // .local/share/veltra/machine below it.
    const Case cases[] = {
        {"/m", "/d", "/h", "/m"},
        {nullptr, "/d", "/h", "/d/veltra/machine"},
        {"", "relative", "/h", "/h/.local/share/veltra/machine"},
        {nullptr, nullptr, "/h", "/h/.local/share/veltra/machine"},
    };
    for (const auto& c : cases) {
        set("VELTRA_MACHINE", c.machine);
        set("XDG_DATA_HOME", c.data);
        set("HOME", c.home);
        // An EXPECT and not an ASSERT, so that a failed case still reaches the loop that restores
        // the environment.
        EXPECT_EQ(default_machine_folder(), fs::path(c.expected));
    }
    // The environment belongs to the whole process, so later tests would otherwise see the values
    // of the last case.
    for (const auto& s : saved)
        set(s.name, s.value ? s.value->c_str() : nullptr);
}

}  // namespace
}  // namespace veltra::platform::emulated
