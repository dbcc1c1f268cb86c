/*
 * Checks that a machine object which keeps its state in memory between accesses still answers with
 * what the state file holds. The fixture stores a value, reads it once so that it is kept, and
 * notes the file's size and times; the tests then change the value by other routes while making
 * the file look untouched. Other tests follow changes made through the machine itself, a change
 * that fails half-way, and sections that cannot be read. The broadcast log is tested apart from
 * this, on a plain JSON value.
 */
#include "platform/emulated/emulated_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/store.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/emulated/emulated_network.h"
#include "platform/emulated/emulated_power_requests.h"
#include "platform/emulated/emulated_restore_points.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/machine_state.h"
#include "support/temp_dir.h"

namespace veltra::platform::emulated {
namespace {

namespace fs = std::filesystem;
using namespace sys;

constexpr std::string_view kKey = R"(Software\Veltra\Cache)";
constexpr std::uint32_t kBefore = 0x11223344;
constexpr std::uint32_t kAfter = 0x11223355;  // as many hex digits: the file keeps its size

// A failed read, a missing value and a value of another type all come back empty, so a comparison
// with kBefore or kAfter fails for each of them.
std::optional<std::uint32_t> read_value(const SystemReads& reads) {
    auto found = reads.read_registry_value(RegHive::CurrentUser, kKey, "V");
    if (!found || !*found)
        return std::nullopt;
    const auto* dword = std::get_if<RegDword>(&**found);
    return dword ? std::optional<std::uint32_t>(dword->data) : std::nullopt;
}

// Builds a new system for each read, so what lasts from one read to the next is the shared machine
// and its kept state.
std::optional<std::uint32_t> read_value(const std::shared_ptr<EmulatedMachine>& machine) {
    return read_value(EmulatedSystem(machine));
}

// The value as a batch of reads sees it.
std::optional<std::uint32_t> batch_read_value(const std::shared_ptr<EmulatedMachine>& machine) {
    const EmulatedSystem system(machine);
    auto batch = system.read_batch();
    // The message, and with it batch.error(), is evaluated only if the check fails.
    EXPECT_TRUE(batch) << app_error_debug(batch.error());
    return batch ? read_value(**batch) : std::nullopt;
}

// The file keeps registry data as hex bytes, lowest first.
std::string with_value_changed(std::string text) {
    // 0x11223344 with the lowest byte first is 44 33 22 11. Changing the last byte to 0x55 changes
    // the first pair only, giving 55332211, so the text keeps its length.
    const std::string from = "44332211";
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, from.size(), "55332211");
    return text;
}

// Restores access and modification time to the nanosecond. The change time cannot be set this way;
// the call itself moves it forward.
void set_times(const fs::path& file, const struct stat& from) {
    const timespec times[2] = {from.st_atim, from.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class EmulatedMachineCacheTest : public ::testing::Test {
  protected:
    // The order counts: the write, then a read so that the machine keeps the value, then the stat
    // of the file as that write left it.
    void SetUp() override {
        machine = EmulatedMachine::open(dir / "machine", "tester").value();
        ASSERT_TRUE(
            EmulatedSystem(machine).write_registry_value(RegHive::CurrentUser, kKey, "V", RegDword{kBefore}));
        ASSERT_EQ(read_value(machine), kBefore);  // now kept by `machine`
        ASSERT_EQ(::stat(machine->state_file().c_str(), &before), 0);
    }

    struct OtherWrite {
        const char* what;
        std::function<void()> write;
    };
    // Each writes kAfter where `machine` keeps kBefore, by means other than `machine`.
    std::vector<OtherWrite> other_writes();

    test::TempDir dir;
    std::shared_ptr<EmulatedMachine> machine;
    struct stat before {};
};

// The functions reach `before` through `this` when they run, not when the list is built, so a test
// can take a new stat ahead of each one. `file` is a local and is therefore copied.
std::vector<EmulatedMachineCacheTest::OtherWrite> EmulatedMachineCacheTest::other_writes() {
    const fs::path file = dir / "machine" / kMachineStateFile;
    return {
        {"another process writes through its own machine",
         [this, file] {
             const pid_t pid = ::fork();
             ASSERT_GE(pid, 0);
             // The child leaves through _exit, so it neither goes on with the tests nor tears down
             // the folder it shares with the parent.
             if (pid == 0) {
                 auto other = EmulatedMachine::open(dir / "machine", "tester");
                 const bool ok =
                     other && EmulatedSystem(*other, Elevation::Elevated)
                                  .write_registry_value(RegHive::CurrentUser, kKey, "V", RegDword{kAfter})
                                  .has_value();
                 ::_exit(ok ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
             // The write may cross a second; with the times put back only the generation tells.
             set_times(file, before);
         }},
        {"another machine object writes the same size and the times are put back",
         [this, file] {
             // Shares the file with `machine` but no memory, although both live in this process.
             auto other = EmulatedMachine::open(dir / "machine", "tester").value();
             ASSERT_TRUE(EmulatedSystem(other).write_registry_value(RegHive::CurrentUser, kKey, "V",
                                                                    RegDword{kAfter}));
             set_times(file, before);
         }},
        {"the file is replaced by hand with the same size and times",
         [this, file] {
             // An atomic write puts a new file under the old name. Size and times match again
             // afterwards and the text differs in the value alone, but the inode is another one.
             ASSERT_TRUE(persistence::write_atomic(file, with_value_changed(test::read_text(file))));
             set_times(file, before);
         }},
        {"the file is rewritten in place with the same size and times",
         [this, file] {
             // Past the file system's time step, so the change time differs.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             // Size and modification time end up equal here too; what still gives the rewrite away
             // is its change time, which utimensat cannot put back.
             test::write_text(file, with_value_changed(test::read_text(file)));
             set_times(file, before);
         }},
    };
}

// A batch of reads checks the state file once, when it is taken, so it must see all that a
// single read sees.
TEST_F(EmulatedMachineCacheTest, AWriteByAnyOtherMeansIsSeenByTheNextRead) {
    const fs::path file = dir / "machine" / kMachineStateFile;
    struct Reader {
        const char* what;
        std::optional<std::uint32_t> (*read)(const std::shared_ptr<EmulatedMachine>&);
    };
    // read_value is overloaded; the pointer type in Reader picks the version that takes a machine.
    for (const Reader reader : {Reader{"a single read", read_value}, Reader{"a batch", batch_read_value}}) {
        SCOPED_TRACE(reader.what);
        for (const auto& c : other_writes()) {
            SCOPED_TRACE(c.what);
            // The case before left kAfter in the file, so each one starts by writing kBefore and
            // reading it, to have the old value kept again.
            ASSERT_TRUE(EmulatedSystem(machine).write_registry_value(RegHive::CurrentUser, kKey, "V",
                                                                     RegDword{kBefore}));
            ASSERT_EQ(reader.read(machine), kBefore);
            // Taken after that write, since the functions put back the times held in `before`.
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            c.write();
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            // These checks prove that the case hid its write: the same size and the same second of
            // modification. Without them a reader that compares no more than that could pass.
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(reader.read(machine), kAfter);
        }
    }
}

TEST_F(EmulatedMachineCacheTest, AFailedChangeLeavesNothingOfItsWorkBehind) {
    auto failed = machine->update([](json::Json& state) -> Result<> {
        // The change has already altered the state it was handed when it fails, so the machine
        // must drop that state and not keep it for the next read.
        state.erase("registry");
        return fail(AppError::os("refused half-way"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_value(machine), kBefore);
    // Nor in what the next change writes.
    ASSERT_TRUE(EmulatedSystem(machine).write_registry_value(RegHive::CurrentUser, kKey, "W", RegDword{2}));
    // A new machine object has nothing kept and reads the file. Had the erased registry leaked
    // into the write of "W", "V" would be missing here.
    auto other = EmulatedMachine::open(dir / "machine", "tester").value();
    EXPECT_EQ(read_value(other), kBefore);
}

// Registry reads answer from what the machine keeps between accesses, so every change this
// process makes to the kept state must show in the next read, hive by hive.
TEST_F(EmulatedMachineCacheTest, RegistryReadsFollowEveryChangeOfTheKeptState) {
    // Turns an error, a missing value and a found value into text, so one comparison covers all
    // three.
    const auto read_in = [&](RegHive hive) {
        auto found = EmulatedSystem(machine).read_registry_value(hive, kKey, "V");
        if (!found)
            return "error: " + app_error_message(found.error());
        return *found ? json::dump_compact(json::to_json(**found)) : std::string("none");
    };
    const auto shown = [](std::uint32_t value) {
        return json::dump_compact(json::to_json(RegValue{RegDword{value}}));
    };
    // A damaged hive fails the read, naming the file.
    const std::string damaged = "error: Data format error: " + machine->state_file().string() + ": ";
    struct Case {
        const char* what;
        std::function<Result<>()> change;
        std::string user;
        std::string local_machine;
    };
    const Case cases[] = {
        {"the hive rewritten by a change of the state",
         [&] {
             return machine->update([](json::Json& state) -> Result<> {
                 RegistryHive keys;
                 // Stored as "v" but read as "V": value names match without regard to case. The
                 // case that deletes "v" relies on this as well.
                 keys.create(kKey).set("v", reg_value_to_data(RegDword{kAfter}));
                 write_hive(state, RegHive::CurrentUser, keys);
                 return {};
             });
         },
         shown(kAfter), "none"},
        {"the same key and name written in the other hive",
         [&] {
             // The other hive belongs to the whole machine, and this write is made with an
             // elevated system.
             return EmulatedSystem(machine, Elevation::Elevated)
                 .write_registry_value(RegHive::LocalMachine, kKey, "V", RegDword{kAfter});
         },
         shown(kBefore), shown(kAfter)},
        {"the value deleted",
         [&] { return EmulatedSystem(machine).delete_registry_value(RegHive::CurrentUser, kKey, "v"); },
         "none", "none"},
        {"the hive left unreadable by a change of the state",
         [&] {
             return machine->update([](json::Json& state) -> Result<> {
                 // The change itself succeeds, because it only stores a string where the hive's
                 // data belongs. The damage shows when the hive is next read.
                 state["registry"][std::string(json::enum_name(RegHive::CurrentUser))] = "x";
                 return {};
             });
         },
         damaged, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the other hive, then sets the user's value again, so no case sees the result of
        // the one before. The case that damages the user's hive comes last.
        ASSERT_TRUE(machine->update([](json::Json& state) -> Result<> {
            state["registry"].erase(std::string(json::enum_name(RegHive::LocalMachine)));
            return {};
        }));
        ASSERT_TRUE(
            EmulatedSystem(machine).write_registry_value(RegHive::CurrentUser, kKey, "V", RegDword{kBefore}));
        // These two reads also make the machine hold both hives as they were, so an answer that is
        // out of date would show after the change.
        ASSERT_EQ(read_in(RegHive::CurrentUser), shown(kBefore));
        ASSERT_EQ(read_in(RegHive::LocalMachine), "none");
        ASSERT_TRUE(c.change());
        // Only as much as is expected gets compared, because the damaged case knows the start of
        // the message and not the reader's own text after it.
        EXPECT_EQ(read_in(RegHive::CurrentUser).substr(0, c.user.size()), c.user);
        EXPECT_EQ(read_in(RegHive::LocalMachine), c.local_machine);
    }
}

// A section that its reader refuses fails each call that reads it with the reader's text,
// naming the file, and the section where the reader's text does not.
TEST_F(EmulatedMachineCacheTest, ADamagedSectionFailsItsCallsNamingTheFile) {
    // An error of another kind is returned as its debug text, which cannot match the expected
    // "DataFormat: " text and shows what happened instead.
    const auto error_of = [](const auto& result) {
        if (result)
            return std::string("no error");
        if (result.error().kind() != ErrorKind::DataFormat)
            return app_error_debug(result.error());
        return "DataFormat: " + result.error().detail();
    };
    // `call` goes through the machine and its file, while `read` runs the section's reader on bare
    // JSON. The second gives the text that the first must repeat behind the file name.
    struct Case {
        std::string section;
        bool named;  // the error names the section
        std::function<std::string()> call;
        std::function<std::string(const json::Json&)> read;
    };
    const Case cases[] = {
        {"launches", false, [&] { return error_of(list_launches(*machine)); },
         [&](const json::Json& state) { return error_of(read_launches(state)); }},
        {"powerRequests", false, [&] { return error_of(list_power_requests(*machine)); },
         [&](const json::Json& state) { return error_of(read_power_requests(state)); }},
        {"dns", true, [&] { return error_of(list_adapters(*machine)); },
         [&](const json::Json& state) { return error_of(read_adapters(state)); }},
        {"restorePoints", true, [&] { return error_of(restore_points(*machine)); },
         [&](const json::Json& state) { return error_of(read_restore_points(state)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // Sections damaged in earlier rounds stay damaged, so each call must also get by without
        // reading the others.
        ASSERT_TRUE(machine->update([&](json::Json& state) -> Result<> {
            state[c.section] = "x";
            return {};
        }));
        json::Json damaged = json::Json::object();
        damaged[c.section] = "x";
        const std::string read = c.read(damaged);
        const std::string kind = "DataFormat: ";
        // Makes sure that the prefix is there before substr cuts it off below.
        ASSERT_TRUE(read.starts_with(kind)) << read;
        // For "dns" the result is "DataFormat: ", the file, ": dns: " and the reader's text. For
        // "launches" the section is not added.
        EXPECT_EQ(c.call(), kind + machine->state_file().string() + ": " + (c.named ? c.section + ": " : "") +
                                read.substr(kind.size()));
    }
}

TEST(BroadcastLogTest, KeepsTheNewestNamesAndCountsEveryOne) {
    BroadcastLog many;
    // Goes 44 names over the limit, S0 onwards. Writing drops the oldest, S0 to S43, so the list
    // that is read back starts at S44.
    for (std::size_t i = 0; i < kBroadcastLogLimit + 44; ++i)
        many.settings.push_back(fmt::format("S{}", i));
    // The count covers every name sent and must survive the shortening of the list.
    many.settings_sent = many.settings.size();
    json::Json state = json::Json::object();
    write_broadcasts(state, many);
    const BroadcastLog kept = read_broadcasts(state).value();
    ASSERT_EQ(kept.settings.size(), kBroadcastLogLimit);
    EXPECT_EQ(kept.settings.front(), "S44");
    EXPECT_EQ(kept.settings.back(), many.settings.back());
    EXPECT_EQ(kept.settings_sent, kBroadcastLogLimit + 44);

    // A machine written before the count was kept counts what its list holds.
    state["broadcasts"].erase("settingsSent");
    // Without the stored count the reader falls back to the length of the list, which is the
    // limit; the 44 dropped names can no longer be known.
    EXPECT_EQ(read_broadcasts(state).value().settings_sent, kBroadcastLogLimit);
}

}  // namespace
}  // namespace veltra::platform::emulated
