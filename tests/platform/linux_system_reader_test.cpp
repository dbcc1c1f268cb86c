// The Linux reader against small fake /proc and /sys trees, measured through the monitor's
// tick so that what the page sees is checked.

#include "platform/linux/linux_system_reader.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "monitoring/monitor_tick.h"
#include "platform/linux/proc_info.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using monitoring::SystemMonitor;
using test::write_text;

// GoogleTest builds a new fixture object for each test, so one test's tree does not reach the
// next. Within a test the tree persists: a file written for one tick is still there for the
// following ticks until it is overwritten or removed, and several tests rely on that for counters
// that must stand still.
class FixtureTree : public ::testing::Test {
  protected:
    fs::path proc() const { return dir / "proc"; }
    fs::path sys() const { return dir / "sys"; }

    // Parent folders are created on the way, so the first file put for a pid also makes that pid's
    // folder.
    void put(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        write_text(path, text);
    }

    // Writes one stat line in the kernel's field order. All processor time goes into the user-time
    // field and the system-time field stays 0, so `cpu_ticks` is the process's whole use. The
    // start time is field 22, in clock ticks since boot; after it come 8192000 bytes of virtual
    // size and 50 resident pages. Pid and start time together tell one run from another: a test
    // that keeps `start_ticks` continues the same run, and one that changes it makes a new
    // process.
    void process(std::uint32_t pid, std::string_view comm, char state, std::uint64_t cpu_ticks = 0,
                 std::uint64_t start_ticks = 100, std::uint32_t ppid = 1) {
        put(proc() / std::to_string(pid) / "stat",
            fmt::format("{} ({}) {} {} 1 1 0 -1 4194560 10 0 0 0 {} 0 0 0 20 0 1 0 {} 8192000 50 0\n", pid,
                        comm, state, ppid, cpu_ticks, start_ticks));
    }
    // Needs the pid's folder to exist, so `process` or another file of that pid comes first. The
    // target may be a path that does not exist, since the link's text is what the tests compare.
    void exe(std::uint32_t pid, const std::string& target) {
        const fs::path link = proc() / std::to_string(pid) / "exe";
        // Creating a symlink over an existing one throws, so a second call for the same pid has to
        // drop the old link first. Removing a link that is not there is no error.
        fs::remove(link);
        fs::create_symlink(target, link);
    }
    // The two `*_bytes` lines carry the values under test. `rchar` and `wchar` hold a constant 1,
    // so a reader that took them for disk traffic would report no change between ticks.
    void io(std::uint32_t pid, std::uint64_t read, std::uint64_t written) {
        put(proc() / std::to_string(pid) / "io",
            fmt::format("rchar: 1\nwchar: 1\nread_bytes: {}\nwrite_bytes: {}\n", read, written));
    }

    // The system-wide files of one reading; the counters grow with `step`.
    void system_files(std::uint64_t step, bool with_cores = true) {
        // Each step adds 10 user, 10 system and 80 idle ticks to the total line: 20 busy of 100.
        // cpu0 gains 10 busy of 50 and cpu1 40 of 80. The cores deliberately do not add up to the
        // total line: summing them would give 50 of 130, so a 20 % total can come from the first
        // line alone.
        put(proc() / "stat",
            fmt::format("cpu {0} 0 {0} {1} 0 0 0 0\n{2}btime 1700000000\n", 10 * step, 80 * step,
                        with_cores ? fmt::format("cpu0 {0} 0 {0} {1} 0 0 0 0\ncpu1 {1} 0 0 {1} 0 0 0 0\n",
                                                 5 * step, 40 * step)
                                   : ""));
        put(proc() / "uptime", "5000.5 100.0\n");
        // MemFree and MemAvailable differ so that a test can tell which one is used: 1000 - 250
        // gives 750 kB in use, while MemFree would give 900. CommitLimit is likewise different
        // from memory plus swap, which is 1064 kB.
        put(proc() / "meminfo",
            "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 250 kB\nSwapTotal: 64 kB\nSwapFree: 48 kB\n"
            "CommitLimit: 2000 kB\nCommitted_AS: 500 kB\n");
        // The first model name has extra spaces on both sides, which must be trimmed before the
        // brand is shown. The clock lines of about 2400 MHz differ from the values the cpufreq
        // files give in the snapshot test.
        put(proc() / "cpuinfo",
            "processor\t: 0\nvendor_id\t: GenuineTest\nmodel name\t:   Test CPU 9000  \ncpu MHz\t\t: "
            "2400.123\n\n"
            "processor\t: 1\nvendor_id\t: GenuineTest\nmodel name\t: Test CPU 9000\ncpu MHz\t\t: 2400.000\n");
        // Received bytes are the first number after the colon and sent bytes the ninth. One name
        // contains spaces and a digit, so the name has to be taken up to the colon and not up to
        // the first blank; `idle` has moved nothing in either direction.
        put(proc() / "net" / "dev",
            fmt::format("Inter-|   Receive |  Transmit\n face |bytes packets\n"
                        "    lo: {0} 1 0 0 0 0 0 0 {0} 1 0 0 0 0 0 0\n"
                        "  eth0: {1} 1 0 0 0 0 0 0 {2} 1 0 0 0 0 0 0\n"
                        "Loopback Pseudo-Interface 1: {0} 1 0 0 0 0 0 0 {0} 1 0 0 0 0 0 0\n"
                        "  idle: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                        1000 * step, 2000 * step, 500 * step));
        put(proc() / "vmstat", fmt::format("pgfault 1\npgmajfault {}\n", 7 * step));
        // Left empty, so no device has transfers by default. A test that needs some writes its own
        // diskstats after calling `system_files`, because this line would replace it.
        put(proc() / "diskstats", "");
    }

    // Three ticks over a tree whose processes change between them.
    void ticks_over_changing_processes(std::optional<std::size_t> kept_files) {
        SCOPED_TRACE(kept_files ? fmt::format("{} files kept", *kept_files) : "files kept up to the limit");
        // The same fixture runs this once per file limit, so what the previous round left in
        // /proc, such as pid 36's second life, must go before the first tick.
        fs::remove_all(proc());
        const std::string long_name(1100, 'n');
        system_files(1);
        process(30, "worker", 'S', 0);
        exe(30, "/usr/bin/worker");
        io(30, 1000, 500);
        // The name itself holds `) (`, giving the line `31 (a) (b c) S 1 ...`. The name ends at
        // the last closing parenthesis; stopping at the first would leave `(b` where the state
        // letter belongs.
        process(31, "a) (b c", 'S', 0);  // no exe link, no io file
        process(34, "leaver", 'S', 0);
        process(36, "reused", 'S', 0, 100);
        exe(36, "/usr/bin/reused-old");
        io(36, 1000, 1000);
        process(37, long_name, 'R', 0);
        // Gone between the listing and the reading: a folder without its files, and a name that
        // is no folder at all.
        fs::create_directories(proc() / "32");
        put(proc() / "33", "");

        // The reader is handed over to the monitor, which keeps it for all three ticks; a new one
        // per tick would have no earlier counters to compare with. Pid 30 stands in for the test's
        // own process, whose owner decides which processes count as the current user's.
        SystemMonitor monitor(std::make_unique<LinuxSystemReader>(LinuxSystemReaderOptions{
            .proc_root = proc(), .sys_root = sys(), .own_pid = 30, .kept_file_limit = kept_files}));
        // Copies the entries into a map, so that they outlive the tick that listed them and can be
        // compared after later ticks. The insertion result is checked because a map would
        // otherwise hide a pid listed twice.
        auto by_pid = [](const monitoring::ProcessList& list) {
            std::map<std::uint32_t, monitoring::ProcessInfo> out;
            for (const auto& p : list)
                EXPECT_TRUE(out.emplace(p.pid, p).second) << "pid " << p.pid << " listed twice";
            return out;
        };
        // The first argument is the number of seconds since the previous tick, by which
        // differences are divided to give rates. With 1.0 a rate equals the plain difference.
        auto first = by_pid(*monitor.measure(1.0, 0).processes);
        // Five are left of the seven names in the tree: 32 and 33 have no stat file to read and
        // are passed over without failing the tick.
        EXPECT_THAT(first, ::testing::SizeIs(5));
        EXPECT_EQ(first[31].name, "a) (b c");
        EXPECT_EQ(first[37].name, long_name) << "a stat line longer than the first read";

        // The machine's own counters move on as well, so that the processes' 50 ticks fall within
        // a span in which processor time has passed.
        system_files(2);
        process(30, "worker", 'S', 50);
        io(30, 3000, 500);
        process(31, "a) (b c", 'S', 50);
        fs::remove_all(proc() / "34");
        // Pid 36 is another process now, with the same command name.
        process(36, "reused", 'S', 70, 200);
        // The new program's file name differs from the command name, which stayed `reused`. A name
        // remembered from the first tick would therefore show up as `reused-old`.
        exe(36, "/usr/bin/reused-new");
        io(36, 9000, 9000);
        process(37, long_name, 'R', 50);
        auto second = by_pid(*monitor.measure(1.0, 0).processes);

        struct Expected {
            std::uint32_t pid;
            std::string name;
            std::optional<std::string> exe_path;
            bool busy;
            double read_bps;
            double write_bps;
        };
        // Pid 30 read 3000 - 1000 = 2000 bytes in one second and wrote 500 - 500 = 0. Pid 36 must
        // show zeros although its numbers are larger than before: matched by pid alone it would
        // have used 70 ticks and read 8000 bytes, but the start time moved from 100 to 200.
        // Without an io file, 31 and 37 report 0.
        const Expected expected[] = {
            {30, "worker", "/usr/bin/worker", true, 2000, 0},
            {31, "a) (b c", std::nullopt, true, 0, 0},
            {36, "reused-new", "/usr/bin/reused-new", false, 0, 0},
            {37, long_name, std::nullopt, true, 0, 0},
        };
        EXPECT_THAT(second, ::testing::SizeIs(std::size(expected)));
        for (const auto& e : expected) {
            SCOPED_TRACE(e.pid);
            // Asserted before the lookup below, since `operator[]` on a map would quietly add an
            // empty entry for a missing pid.
            ASSERT_TRUE(second.contains(e.pid));
            const auto& p = second[e.pid];
            EXPECT_EQ(p.name, e.name);
            EXPECT_EQ(p.exe_path, e.exe_path);
            // Compared as busy or not, without fixing a percentage.
            EXPECT_EQ(p.cpu_percent > 0, e.busy);
            EXPECT_EQ(p.disk_read_bps, e.read_bps);
            EXPECT_EQ(p.disk_write_bps, e.write_bps);
            EXPECT_TRUE(p.owned_by_current_user) << "the whole tree is ours, as our own pid 30 is";
        }
        EXPECT_EQ(second[36].start_time, first[36].start_time + 1) << "100 ticks later at 100 Hz";

        // Back with the same start time: the run it had before it was gone is not compared with.
        process(34, "leaver", 'S', 90);
        auto third = by_pid(*monitor.measure(1.0, 0).processes);
        ASSERT_TRUE(third.contains(34));
        EXPECT_EQ(third[34].cpu_percent, 0.0f);
        ASSERT_TRUE(third.contains(30));
        EXPECT_EQ(third[30].cpu_percent, 0.0f) << "no processor time since the second tick";
        EXPECT_EQ(third[30].disk_read_bps, 0.0) << "nothing read since the second tick";
    }

    test::TempDir dir;
};

// Four processes that could be dropped or garbled by mistake: an ordinary one, a zombie, one whose
// name is not valid UTF-8 and one in a state the reader has no word for. All four must be listed
// and counted. The name comes from the exe link's file name where there is a link, and from the
// command name otherwise.
TEST_F(FixtureTree, ProcessTableKeepsOddProcessesAndRepairsNames) {
    system_files(1);
    process(10, "plain", 'S');
    process(11, "gone", 'Z');
    // The byte 0xff cannot occur in UTF-8. In the listing it is replaced by U+FFFD, the three
    // bytes EF BF BD, and the rest of the name is kept. The blank after it also ends the hex
    // escape in the literal.
    process(12, "bad\xff name", 'D');
    process(13, "strange", 'q');
    // Only 10 has an exe link, and it is readable.
    fs::create_symlink("/usr/bin/plain-tool", proc() / "10" / "exe");
    // A link other than exe, with a target that does not exist: it must not be mistaken for the
    // program's path, so pid 11 still has none.
    fs::create_symlink("/nowhere/never", proc() / "11" / "cwd");

    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 10}));
    auto tick = monitor.measure(1.0, 0);
    std::map<std::uint32_t, monitoring::ProcessInfo> by_pid;
    for (const auto& p : *tick.processes)
        by_pid[p.pid] = p;
    ASSERT_EQ(by_pid.size(), 4u);
    EXPECT_EQ(by_pid[10].name, "plain-tool");
    EXPECT_EQ(by_pid[10].exe_path, "/usr/bin/plain-tool");
    EXPECT_EQ(by_pid[11].name, "gone") << "no exe link: the command name";
    EXPECT_EQ(by_pid[11].exe_path, std::nullopt);
    EXPECT_EQ(by_pid[11].status, "Zombie");
    EXPECT_EQ(by_pid[12].name, "bad\xEF\xBF\xBD name");
    EXPECT_EQ(by_pid[12].status, "UninterruptibleDiskSleep");
    // An unknown state letter is shown by its character code, 113 for `q` in ASCII, and the
    // process stays in the list.
    EXPECT_EQ(by_pid[13].status, fmt::format("Unknown({})", static_cast<int>('q')));
    EXPECT_TRUE(by_pid[13].owned_by_current_user) << "same owner as our own pid 10";
    EXPECT_EQ(tick.snapshot.process_count, 4u);
}

// The reader keeps what it knows of each process from one tick to the next, and some of its
// files open; every tick must still describe the processes as they are now, whether their
// files were kept, opened again, or some of each.
TEST_F(FixtureTree, ProcessTableFollowsEachRunAcrossTicks) {
    // Zero keeps no file open, three is too few for all the processes of the tree, and the empty
    // option leaves the reader's own limit in force. The first element has to spell out its type,
    // because the list's type cannot be deduced from `{3}` or `{}`.
    for (const std::optional<std::size_t> kept_files : {std::optional<std::size_t>(0), {3}, {}})
        ticks_over_changing_processes(kept_files);
}

// The monitor refills the reader's list and its own in place: an entry that held another
// process, or the same one before it ran another program, must show only what is read now.
TEST_F(FixtureTree, ReusedListsHoldOnlyThisTicksValues) {
    // The page size and the clock rate come from the running machine, not from the fake tree, so
    // the expected memory and start time are computed from them. At 100 Hz, 200 ticks give
    // 1700000002.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // Builds the entry a tick should show, leaving the remaining fields at their defaults.
    // Comparing the whole entry as JSON means that a processor load or disk rate left over from an
    // earlier process would show as a difference, without a check for each field.
    auto expected = [&](std::uint32_t pid, std::string name, std::optional<std::string> exe_path,
                        std::uint64_t start_ticks, std::string status, std::optional<std::uint32_t> parent) {
        monitoring::ProcessInfo p;
        p.pid = pid;
        p.parent_pid = parent;
        p.name = std::move(name);
        p.exe_path = std::move(exe_path);
        p.memory_bytes = 50 * page;
        p.virtual_bytes = 8192000;
        p.start_time = 1700000000 + start_ticks / hz;
        p.status = std::move(status);
        p.owned_by_current_user = true;
        return monitoring::process_list_to_json({p}).dump();
    };
    auto listed = [](const monitoring::SharedProcessList& list) {
        return monitoring::process_list_to_json(*list).dump();
    };
    system_files(1);
    // The longest name and path come first, so that the shorter ones written over them later would
    // show a leftover tail. The counters then stay the same for pid 60, which keeps its rates at
    // zero.
    process(60, "daemon-process", 'S', 10, 200);
    exe(60, "/usr/lib/daemon/daemon-process-with-a-long-name");
    io(60, 5000, 5000);
    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 60}));
    EXPECT_EQ(listed(monitor.measure(1.0, 0).processes),
              expected(60, "daemon-process-with-a-long-name",
                       "/usr/lib/daemon/daemon-process-with-a-long-name", 200, "Sleep", 1));

    // The same run execs a program with a shorter name; this tick's list is then kept.
    process(60, "sh", 'R', 10, 200);
    exe(60, "/bin/sh");
    // Holding this pointer is the point: from here on the monitor must leave this list alone and
    // fill another one.
    const auto held = monitor.measure(1.0, 0).processes;
    const std::string held_text = expected(60, "sh", "/bin/sh", 200, "Run", 1);
    EXPECT_EQ(listed(held), held_text);
    auto third = monitor.measure(1.0, 0).processes;
    // The bare address is kept for comparison and is not read through. Once `third` is reset the
    // test no longer owns a share of that list, so the monitor is free to use it again for the
    // next tick.
    const auto* third_storage = third.get();
    third.reset();

    // It ends and another process, without a program file, parent or io, takes its entry.
    fs::remove_all(proc() / "60");
    // Parent pid 0 means that there is none, so the entry expected below has no parent. Start tick
    // 300 marks another run than the 200 of pid 60.
    process(61, "z", 'Z', 0, 300, 0);
    const auto fourth = monitor.measure(1.0, 0).processes;
    EXPECT_EQ(listed(fourth), expected(61, "z", std::nullopt, 300, "Zombie", std::nullopt));

    EXPECT_EQ(listed(held), held_text) << "a list someone holds is never refilled";
    EXPECT_EQ(fourth.get(), third_storage) << "a list no one holds is refilled";
}

// The reader overwrites every field of an entry it reuses, and drops the entries beyond this
// reading: a list that held other processes reads the same as a new one.
TEST_F(FixtureTree, ReadingIntoAUsedListEqualsReadingIntoANewOne) {
    system_files(1);
    process(70, "plain", 'S', 0, 100, 0);  // no parent, exe or io
    process(71, "tool", 'R', 5, 150);
    exe(71, "/usr/bin/tool");
    io(71, 10, 20);
    process(72, "\xff", 'q', 7, 170);
    const LinuxSystemReaderOptions options{.proc_root = proc(), .sys_root = sys(), .own_pid = 70};

    // Every value here differs from what the tree holds, and the optional ones are set, so a field
    // that the reader skips when its file is missing would keep a visible stale value.
    const monitoring::ProcessReading stale{.pid = 9,
                                           .parent_pid = 8,
                                           .name = "a stale name longer than any of this reading",
                                           .exe_path = "/stale/program",
                                           .cpu_load_percent = 50,
                                           .memory_bytes = 7,
                                           .virtual_bytes = 7,
                                           .read_bytes = 7,
                                           .written_bytes = 7,
                                           .start_time = 7,
                                           .run_time_secs = 7,
                                           .status = "Stale",
                                           .user = "stale"};
    // Five stale entries meet three processes: three have to be overwritten and two removed.
    std::vector<monitoring::ProcessReading> used(5, stale);
    // Each reading uses a reader of its own. A single reader would have the first call's counters
    // at hand in the second, and the two lists could differ for that reason.
    LinuxSystemReader(options).read_processes(used);

    std::vector<monitoring::ProcessReading> fresh;
    LinuxSystemReader(options).read_processes(fresh);
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].run_time_secs, std::nullopt) << "started years before the uptime allows";
    EXPECT_TRUE(used == fresh);

    // The same check for the processors, with five stale entries against the two cores of
    // /proc/stat.
    monitoring::CpuReading used_cpu{
        .total_load_percent = 50,
        .processors = std::vector<monitoring::LogicalProcessor>(
            5, {.brand = "a stale brand longer than this one", .load_percent = 50})};
    LinuxSystemReader(options).read_cpu(used_cpu);
    monitoring::CpuReading fresh_cpu;
    LinuxSystemReader(options).read_cpu(fresh_cpu);
    ASSERT_EQ(fresh_cpu.processors.size(), 2u);
    EXPECT_EQ(used_cpu, fresh_cpu);
}

// Covers the whole way from the files to the snapshot. Two readings are needed for rates, and the
// second is given as 2 seconds after the first, so each rate is half the difference between steps
// 1 and 2.
TEST_F(FixtureTree, SnapshotFromTheSystemFiles) {
    system_files(1);
    put(sys() / "class" / "net" / "lo" / "type", "772\n");
    put(sys() / "class" / "net" / "eth0" / "type", "1\n");
    // Temperatures are in thousandths of a degree: 45500 is 45.5, and the two thermal zones read 0
    // and 150. Both zones are rejected, which leaves the hwmon sensor, labelled by its chip name
    // followed by its own label.
    put(sys() / "class" / "thermal" / "thermal_zone0" / "type", "acpitz\n");
    put(sys() / "class" / "thermal" / "thermal_zone0" / "temp", "0\n");
    put(sys() / "class" / "thermal" / "thermal_zone1" / "type", "hot\n");
    put(sys() / "class" / "thermal" / "thermal_zone1" / "temp", "150000\n");
    put(sys() / "class" / "hwmon" / "hwmon0" / "name", "coretemp\n");
    put(sys() / "class" / "hwmon" / "hwmon0" / "temp1_input", "45500\n");
    put(sys() / "class" / "hwmon" / "hwmon0" / "temp1_label", "Package id 0\n");
    // cpufreq counts in kHz, so these are 3000 and 1500 MHz. They take precedence over the roughly
    // 2400 MHz that cpuinfo gives.
    put(sys() / "devices" / "system" / "cpu" / "cpu0" / "cpufreq" / "base_frequency", "3000000\n");
    put(sys() / "devices" / "system" / "cpu" / "cpu0" / "cpufreq" / "scaling_cur_freq", "1500000\n");

    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 1}));
    (void)monitor.measure(1.0, 0);
    system_files(2);
    const auto s = monitor.measure(2.0, 0).snapshot;  // tick 2: the sensors are read

    EXPECT_EQ(s.cpu.brand, "Test CPU 9000");
    EXPECT_FLOAT_EQ(s.cpu.usage_percent, 20.0f);  // 20 busy of 100
    // 10 busy of 50 ticks on cpu0 and 40 of 80 on cpu1.
    EXPECT_THAT(s.cpu.per_core, ::testing::ElementsAre(20.0f, 50.0f));
    EXPECT_EQ(s.cpu.base_mhz, 3000u) << "the nominal clock from cpufreq";
    EXPECT_EQ(s.cpu.current_mhz, 1500.0);
    EXPECT_EQ(s.memory.total, 1000u * 1024);
    // Total minus available, 1000 - 250, not total minus free.
    EXPECT_EQ(s.memory.used, 750u * 1024);
    EXPECT_FLOAT_EQ(s.memory.usage_percent, 75.0f);
    EXPECT_EQ(s.memory.commit_used, 500u * 1024);
    EXPECT_EQ(s.memory.commit_limit, 1064u * 1024) << "memory and swap, without strict overcommit";
    EXPECT_EQ(s.memory.swap_used, 16u * 1024);
    EXPECT_EQ(s.page_reads_per_sec.has_value(), true);

    // Neither "lo" (by its device type) nor the pseudo-interface (by its name) counts.
    EXPECT_DOUBLE_EQ(s.network.rx_bps, 1000.0);
    // eth0 sent 1000 - 500 = 500 bytes in 2 seconds. Adding `lo` would bring in another 1000
    // bytes.
    EXPECT_DOUBLE_EQ(s.network.tx_bps, 250.0);
    ASSERT_EQ(s.network.interfaces.size(), 1u) << "an interface that never moved a byte is not listed";
    EXPECT_EQ(s.network.interfaces[0].name, "eth0");

    ASSERT_EQ(s.thermal_zones.size(), 1u) << "0 and 150 are not believable";
    EXPECT_EQ(s.thermal_zones[0].label, "coretemp Package id 0");
    EXPECT_EQ(s.cpu.temperature_c, 45.5f);
    EXPECT_TRUE(s.gpus.empty());
}

// Counters can restart while the reader runs. Going from step 5 to step 1 makes each difference
// negative, and in unsigned arithmetic it would wrap to an enormous rate; the expected answer is
// 0. The process keeps its start time, so it counts as the same run, and its drop from 500 to 100
// ticks has to be caught as well.
TEST_F(FixtureTree, CountersThatGoBackGiveNoNegativeRates) {
    system_files(5);
    process(20, "worker", 'R', 500);
    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 20}));
    (void)monitor.measure(1.0, 0);
    system_files(1);
    process(20, "worker", 'R', 100);
    const auto tick = monitor.measure(1.0, 0);
    EXPECT_EQ(tick.snapshot.cpu.usage_percent, 0.0f);
    EXPECT_EQ(tick.snapshot.network.rx_bps, 0.0);
    EXPECT_EQ(tick.snapshot.network.tx_bps, 0.0);
    // A reading of zero, not a missing one: the counter was there in both ticks but fell from 35
    // to 7.
    EXPECT_EQ(tick.snapshot.page_reads_per_sec, 0.0);
    ASSERT_EQ(tick.processes->size(), 1u);
    EXPECT_EQ((*tick.processes)[0].cpu_percent, 0.0f);
}

// /proc/stat lists no cores while cpuinfo still names the model, so the brand follows the listed
// processors and stays empty. The sample's busiest core must then be 0, not the maximum of an
// empty list.
TEST_F(FixtureTree, NoProcessorListedGivesAnEmptyBrandAndNoCores) {
    system_files(1, false);
    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 1}));
    const auto s = monitor.measure(1.0, 0).snapshot;
    EXPECT_EQ(s.cpu.brand, "");
    EXPECT_TRUE(s.cpu.per_core.empty());
    EXPECT_EQ(s.cpu.base_mhz, std::nullopt);
    EXPECT_EQ(monitoring::snapshot_to_sample(s).cpu_max_core, 0.0f);
}

// A card counts as an adapter when its device folder has a PCI vendor. The connector and the
// vendorless card are there to be passed over, and the remaining card must show the same memory
// size in the adapter list and in the snapshot.
TEST_F(FixtureTree, DrmCardsAreTheAdaptersWithTheirLoadMemoryAndTemperature) {
    system_files(1);
    const fs::path card = sys() / "class" / "drm" / "card1" / "device";
    put(card / "vendor", "0x1002\n");
    put(card / "device", "0x73bf\n");
    // 8 GiB in total and 1 GiB in use, in bytes. The temperature below is in thousandths of a
    // degree, so 61000 is 61.0.
    put(card / "mem_info_vram_total", "8589934592\n");
    put(card / "mem_info_vram_used", "1073741824\n");
    put(card / "gpu_busy_percent", "37\n");
    put(card / "hwmon" / "hwmon3" / "temp1_input", "61000\n");
    put(sys() / "class" / "drm" / "card1-DP-1" / "status", "connected\n");  // a connector
    put(sys() / "class" / "drm" / "card0" / "uevent", "");                  // no PCI vendor

    const auto adapters = list_drm_adapters(sys());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "AMD graphics 0x73bf");
    EXPECT_EQ(monitoring::luid_text(adapters[0]), "0x00000000_0x00000001");
    EXPECT_EQ(adapters[0].dedicated_video_memory, 8589934592u);

    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(
        LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 1}));
    // One tick is enough here, because load, memory and temperature are present values and not
    // differences between counters.
    const auto s = monitor.measure(1.0, 0).snapshot;
    ASSERT_EQ(s.gpus.size(), 1u);
    EXPECT_EQ(s.gpus[0].usage_percent, 37.0f);
    EXPECT_EQ(s.gpus[0].vram_used, 1073741824u);
    EXPECT_EQ(s.gpus[0].vram_total, 8589934592u);
    EXPECT_EQ(s.gpus[0].temperature_c, 61.0f);
}

// The kernel's CommitLimit is only a limit under strict overcommit; otherwise a machine that
// commits more than it has would read above 100 %.
TEST_F(FixtureTree, CommitLimitIsMemoryAndSwapUnlessOvercommitIsStrict) {
    // 9000 kB are committed. Against the CommitLimit of 6000 that would read as 150 %; against
    // 8000 + 2000 = 10000 it is 90 %.
    const std::string meminfo =
        "MemTotal: 8000 kB\nMemAvailable: 4000 kB\nSwapTotal: 2000 kB\nSwapFree: 2000 kB\n"
        "CommitLimit: 6000 kB\nCommitted_AS: 9000 kB\n";
    struct Case {
        const char* what;
        std::optional<std::string> mode;  // vm.overcommit_memory; none: no such file
        std::string meminfo;
        std::optional<std::uint64_t> limit;
    };
    // A missing setting counts as not strict, and a missing swap line as no swap. Without
    // MemTotal, or without CommitLimit in strict mode, there is no limit at all, since falling
    // back to another figure would mislead.
    const Case cases[] = {
        {"heuristic", "0\n", meminfo, 10000u * 1024},
        {"always", "1\n", meminfo, 10000u * 1024},
        {"strict", "2\n", meminfo, 6000u * 1024},
        {"no setting to read", std::nullopt, meminfo, 10000u * 1024},
        {"no swap line", "0\n", "MemTotal: 8000 kB\nCommitted_AS: 9000 kB\n", 8000u * 1024},
        {"no memory total", "0\n", "SwapTotal: 2000 kB\nCommitted_AS: 9000 kB\n", std::nullopt},
        {"strict without CommitLimit", "2", "MemTotal: 8000 kB\nCommitted_AS: 9000 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Removes the previous case's overcommit setting too. Otherwise the case without that file
        // would still find the `2` of the strict case before it and expect the wrong limit.
        fs::remove_all(proc());
        put(proc() / "meminfo", c.meminfo);
        if (c.mode)
            put(proc() / "sys" / "vm" / "overcommit_memory", *c.mode);
        LinuxSystemReader reader(
            LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 1});
        const auto memory = reader.read_memory();
        EXPECT_EQ(memory.commit_limit, c.limit) << c.what;
        // The used amount is given together with the limit or not at all, even though Committed_AS
        // is present in every case.
        EXPECT_EQ(memory.commit_used, c.limit ? std::optional<std::uint64_t>(9000u * 1024) : std::nullopt)
            << c.what;
    }
}

// Mounts and unmounts between ticks, over a fake mount table, devices and labels: the volumes
// follow each change, and a list refilled from tick to tick holds what a fresh reader reads.
TEST_F(FixtureTree, VolumesFollowTheMountTableFromTickToTick) {
    system_files(1);
    const fs::path dev = dir / "dev";
    const fs::path mountinfo = dir / "mountinfo";
    // vda is a whole SSD; sdb1 a partition nothing in /sys knows.
    fs::create_directories(sys() / "devices" / "virtual" / "block" / "vda");
    fs::create_directories(sys() / "dev" / "block");
    // The link's target is relative to sys/dev/block, so two levels up is the fake sys folder.
    // Through it the device number 254:0 leads to the name vda, and vda's `rotational` value of 0
    // makes it an SSD.
    fs::create_directory_symlink("../../devices/virtual/block/vda", sys() / "dev" / "block" / "254:0");
    put(sys() / "block" / "vda" / "queue" / "rotational", "0\n");
    put(dev / "vda", "");
    put(dev / "sdb1", "");
    const fs::path a = dir / "a", b = dir / "b", c = dir / "c";
    // The mount points have to be real folders: their space is asked of the file system they lie
    // on, and the test expects a total above zero.
    for (const auto& m : {a, b, c})
        fs::create_directories(m);
    const auto line = [](int id, std::string_view device, const fs::path& mount, std::string_view source) {
        return fmt::format("{} 1 {} / {} rw - ext4 {} rw\n", id, device, mount.string(), source);
    };
    const std::string vda_on_a = line(30, "254:0", a, "/dev/vda");
    const std::string sdb1_on_b = line(31, "8:17", b, "/dev/sdb1");
    // With the same id, device and path length, the table changes its content but not its size, so
    // a reader that compared sizes would miss the move.
    const std::string sdb1_on_c = line(31, "8:17", c, "/dev/sdb1");  // as long as on b
    put(proc() / "diskstats", "254 0 vda 1 0 100 0 1 0 40 0 0 5 0\n8 17 sdb1 1 0 8 0 1 0 8 0 0 5 0\n");

    struct Step {
        const char* what;
        std::string table;
        bool labelled = false;                                  // sdb1 labelled "Stick" from this step on
        std::vector<std::pair<fs::path, std::string>> volumes;  // mount and name
    };
    // The steps build on each other, since one reader and one list go through all of them. The
    // volumes come in the order of the mount table, which is why c stands before a in the sixth
    // step.
    const Step steps[] = {
        {"one volume", vda_on_a, false, {{a, ""}}},
        {"another mounted", vda_on_a + sdb1_on_b, false, {{a, ""}, {b, ""}}},
        {"the first unmounted", sdb1_on_b, false, {{b, ""}}},
        {"moved, the table as long as before", sdb1_on_c, false, {{c, ""}}},
        {"labelled, the table as it was", sdb1_on_c, true, {{c, "Stick"}}},
        {"the first mounted again", sdb1_on_c + vda_on_a, true, {{c, "Stick"}, {a, ""}}},
        {"nothing mounted", "", true, {}},
    };
    const LinuxSystemReaderOptions options{.proc_root = proc(),
                                           .sys_root = sys(),
                                           .disks = {.mountinfo = mountinfo, .sys = sys(), .dev = dev},
                                           .own_pid = 1};
    // As in the process test, each field is set to something that no volume in the table has.
    const monitoring::VolumeReading stale{.name = "a stale name longer than any of this reading",
                                          .mount = "/stale",
                                          .kind = "Stale",
                                          .file_system = "stalefs",
                                          .total = 7,
                                          .available = 7,
                                          .read_bytes = 7,
                                          .written_bytes = 7};
    // What a refilled list and a fresh one must agree on; the free space moves meanwhile.
    const auto fields = [](const monitoring::VolumeReading& v) {
        return std::tie(v.name, v.mount, v.kind, v.file_system, v.total, v.read_bytes, v.written_bytes);
    };
    // Kept across the steps, while a new reader is made for comparison in each. The diskstats file
    // does not change meanwhile, so the transfers are zero for both and can be compared.
    LinuxSystemReader kept_reader(options);
    std::vector<monitoring::VolumeReading> kept(3, stale);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        write_text(mountinfo, step.table);
        // `exists` follows the link to dev/sdb1, which was created above. Once made, the label
        // stays, so the later steps are labelled too and must not try to create it a second time.
        if (step.labelled && !fs::exists(dev / "disk" / "by-label" / "Stick")) {
            fs::create_directories(dev / "disk" / "by-label");
            fs::create_symlink("../../sdb1", dev / "disk" / "by-label" / "Stick");
        }
        kept_reader.read_volumes(kept);
        std::vector<monitoring::VolumeReading> fresh;
        LinuxSystemReader(options).read_volumes(fresh);

        ASSERT_EQ(kept.size(), step.volumes.size());
        ASSERT_EQ(fresh.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].mount, step.volumes[i].first.string());
            EXPECT_EQ(kept[i].name, step.volumes[i].second);
            EXPECT_EQ(kept[i].file_system, "ext4");
            // sdb1 has no entry in the fake sys folder, so its kind cannot be told and is shown as
            // unknown.
            EXPECT_EQ(kept[i].kind, kept[i].mount == a.string() ? "SSD" : "Unknown(-1)");
            EXPECT_GT(kept[i].total, 0u);
            EXPECT_TRUE(fields(kept[i]) == fields(fresh[i])) << kept[i].mount;
        }
    }

    // The device's transfers since the previous tick; none for a device mounted only now.
    write_text(mountinfo, vda_on_a);
    // Sets the starting point for vda, 100 sectors read and 40 written. The last step had nothing
    // mounted, so there was no earlier tick of vda to compare with.
    kept_reader.read_volumes(kept);
    write_text(mountinfo, vda_on_a + sdb1_on_b);
    put(proc() / "diskstats", "254 0 vda 1 0 103 0 1 0 50 0 0 5 0\n8 17 sdb1 1 0 9 0 1 0 9 0 0 5 0\n");
    kept_reader.read_volumes(kept);
    ASSERT_EQ(kept.size(), 2u);
    // Sectors count 512 bytes: 103 - 100 = 3 read and 50 - 40 = 10 written.
    EXPECT_EQ(kept[0].read_bytes, 3u * 512);
    EXPECT_EQ(kept[0].written_bytes, 10u * 512);
    // sdb1 went from 8 to 9 sectors, but it was not mounted in the call before, so that sector is
    // not reported.
    EXPECT_EQ(kept[1].read_bytes, 0u);
    EXPECT_EQ(kept[1].written_bytes, 0u);

    // Through the tick, as the page sees them.
    SystemMonitor monitor(std::make_unique<LinuxSystemReader>(options));
    write_text(mountinfo, sdb1_on_c);
    const auto disks = monitor.measure(1.0, 0).snapshot.disks;
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].mount, c.string());
    EXPECT_EQ(disks[0].name, "Stick");
}

// Interfaces that come, go and come back: a list refilled from call to call holds what a fresh
// reader reads, and an interface back after a call without it has nothing to compare with.
TEST_F(FixtureTree, InterfacesRefilledFromCallToCall) {
    system_files(1);
    put(sys() / "class" / "net" / "lo" / "type", "772\n");
    // Replaces the table that `system_files` wrote, so that each call sees exactly the interfaces
    // given here.
    const auto net_dev = [&](std::string_view lines) {
        put(proc() / "net" / "dev",
            fmt::format("Inter-|   Receive |  Transmit\n face |bytes packets\n{}", lines));
    };
    const auto row = [](std::string_view name, std::uint64_t received, std::uint64_t sent) {
        return fmt::format("{}: {} 1 0 0 0 0 0 0 {} 1 0 0 0 0 0 0\n", name, received, sent);
    };
    const LinuxSystemReaderOptions options{.proc_root = proc(), .sys_root = sys(), .own_pid = 1};
    LinuxSystemReader reader(options);
    // Four stale entries for two interfaces, marked as loopback so that eth0, which has no type
    // file, must have the flag cleared.
    std::vector<monitoring::InterfaceReading> kept(4, {.name = "a stale name longer than any here",
                                                       .loopback = true,
                                                       .received_bytes = 7,
                                                       .sent_bytes = 7,
                                                       .total_received = 7,
                                                       .total_sent = 7});
    const auto fields = [](const monitoring::InterfaceReading& i) {
        return std::tie(i.name, i.loopback, i.received_bytes, i.sent_bytes, i.total_received, i.total_sent);
    };
    net_dev(row("lo", 100, 100) + row("eth0", 1000, 500));
    reader.read_interfaces(kept);
    std::vector<monitoring::InterfaceReading> fresh;
    LinuxSystemReader(options).read_interfaces(fresh);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(fresh.size(), 2u);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(fields(kept[i]) == fields(fresh[i])) << kept[i].name;
    EXPECT_TRUE(kept[0].loopback);
    EXPECT_FALSE(kept[1].loopback);

    net_dev(row("lo", 150, 120));  // eth0 gone
    reader.read_interfaces(kept);
    ASSERT_EQ(kept.size(), 1u);
    // lo was there in both calls: 150 - 100 received and 120 - 100 sent.
    EXPECT_EQ(kept[0].received_bytes, 50u);
    EXPECT_EQ(kept[0].sent_bytes, 20u);

    net_dev(row("lo", 150, 120) + row("eth0", 4000, 600));  // back, another run of its counters
    reader.read_interfaces(kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].name, "eth0");
    // Compared with the first call it would be 4000 - 1000 = 3000 bytes. The gap in between makes
    // the earlier value useless as a base, while the total is still passed on as read.
    EXPECT_EQ(kept[1].received_bytes, 0u);
    EXPECT_EQ(kept[1].sent_bytes, 0u);
    EXPECT_EQ(kept[1].total_received, 4000u);
}

// Only whole hardware disks count towards the system's disk rates: not loop devices, not
// partitions of a counted disk.
TEST_F(FixtureTree, DiskRatesCountTheHardwareDisksOnly) {
    system_files(1);
    // vda has a `device` entry and loop0 does not, which is what sets a hardware disk apart here.
    fs::create_directories(sys() / "block" / "vda" / "device");
    fs::create_directories(sys() / "block" / "loop0");
    const auto diskstats = [&](std::uint64_t step) {
        // loop0 gets huge read and busy figures, so that counting it would be obvious; vda's busy
        // time stays at 0.
        put(proc() / "diskstats", fmt::format("7 0 loop0 1 0 {0} 0 1 0 0 0 0 {0} 0\n"
                                              "254 0 vda 1 0 {1} 0 1 0 {2} 0 0 0 0\n"
                                              "254 1 vda1 1 0 {1} 0 1 0 {2} 0 0 0 0\n",
                                              1000000 * step, 100 * step, 300 * step));
    };
    LinuxSystemReader reader(LinuxSystemReaderOptions{.proc_root = proc(), .sys_root = sys(), .own_pid = 1});
    diskstats(1);
    (void)reader.collect_counters();
    diskstats(2);
    const auto counters = reader.collect_counters();
    ASSERT_TRUE(counters.disk_read_bps.has_value());
    ASSERT_TRUE(counters.disk_write_bps.has_value());
    // `collect_counters` is not told how much time has passed, so the rates themselves cannot be
    // foreseen. Their ratio can, because the time cancels out: 300 / 100 = 3. With loop0's million
    // sectors among the reads it would be close to 0.
    EXPECT_DOUBLE_EQ(*counters.disk_write_bps / *counters.disk_read_bps, 3.0) << "vda's 100 and 300 sectors";
    EXPECT_EQ(counters.disk_idle_percent, 100.0) << "vda was not busy; loop0 was";
}

TEST(ProcInfo, ParsersSkipWhatDoesNotParse) {
    // A value that is no number leaves its field empty and does not stop the lines after it; 2 kB
    // becomes 2048 bytes.
    EXPECT_EQ(parse_meminfo("MemTotal: x kB\nSwapTotal: 2 kB\n"),
              (MemInfo{.total = std::nullopt, .swap_total = 2048}));
    // A line with too few numbers and one without a colon are both dropped, and the good line
    // after them is still read.
    EXPECT_EQ(parse_net_dev("eth0: 1 2\nbroken line\nwlan0: 5 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"),
              (std::vector<NetDevLine>{{"wlan0", 5, 9}}));
    EXPECT_EQ(parse_diskstats("   8       0 sda 1 0 10 0 2 0 20 0 0 30 0\n 8 1 short\n"),
              (std::vector<DiskStatLine>{{8, 0, "sda", 10, 20, 30}}));
    // Refilled over longer lists, the same lines.
    std::vector<NetDevLine> net_lines(3, {"a stale name longer than any here", 7, 7});
    parse_net_dev("wlan0: 5 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n", net_lines);
    EXPECT_EQ(net_lines, (std::vector<NetDevLine>{{"wlan0", 5, 9}}));
    std::vector<DiskStatLine> disk_lines(3, {7, 7, "a stale name longer than any here", 7, 7, 7});
    parse_diskstats("   8       0 sda 1 0 10 0 2 0 20 0 0 30 0\n", disk_lines);
    EXPECT_EQ(disk_lines, (std::vector<DiskStatLine>{{8, 0, "sda", 10, 20, 30}}));
    // The name has to match as a whole. The first line merely begins with it, and a prefix match
    // would return 3.
    EXPECT_EQ(vmstat_value("pgmajfault_x 3\npgmajfault 4\n", "pgmajfault"), 4u);
    // Busy time fell by 5 while the total grew by 100; the load is 0, not a negative or wrapped
    // number.
    EXPECT_EQ(cpu_load_between({.busy = 10, .total = 100}, {.busy = 5, .total = 200}), 0.0f);
}

}  // namespace
}  // namespace veltra::platform
