/*
 * Tests KeepAwake first over an in-memory power interface with a clock the test moves, then over
 * LinuxPowerRequests with its emulated and inhibitor backends. A start creates a power request and
 * sets the system type and, if asked, the display type; stop, restart, expiry and destruction
 * release it. The fake's call log pins the order of those steps. Most inhibitor tests run shell
 * scripts in place of systemd-inhibit, which leave their arguments and pids in a temporary
 * directory, and the last one uses the real program if it can.
 */
#include "services/keep_awake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "platform/emulated/emulated_power_requests.h"
#include "platform/linux/linux_power_requests.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace veltra::services {
namespace {

using namespace std::chrono_literals;
using sys::PowerRequestHandle;
using sys::PowerRequestType;
using test::TempDir;

// A fixed start, 2024-05-01T12:00:00Z, so that since and until can be compared exactly.
const UtcTime kStart = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

// Power requests in memory, with a log of every call and a failure that can be set for the
// n-th set call.
class FakePower : public sys::PowerRequests {
  public:
    // What one open request holds at the moment; both flags are false straight after create.
    struct Held {
        bool system = false;
        bool display = false;
    };

    // Mutable, like the other state here, because the interface's methods are const and the fake
    // still has to record them.
    mutable std::vector<std::string> log;
    // Requests created and not yet closed, so anything left after a release is a leak.
    mutable std::map<PowerRequestHandle, Held> open;
    // While this is set, create fails before it logs or takes a handle number.
    std::optional<AppError> create_error;
    // Fails the set call after `set_skip` successful ones.
    std::optional<AppError> set_error;
    // Counts down per set call, but only while set_error is present. With 1, the first call passes
    // and the second fails; with 0, the first fails already. Later calls keep failing, as the
    // count goes below zero.
    mutable int set_skip = 0;

    Result<PowerRequestHandle> create_power_request(std::string_view reason) const override {
        if (create_error)
            return fail(*create_error);
        const PowerRequestHandle handle = m_next++;
        log.push_back(fmt::format("create {} {}", handle, reason));
        open[handle] = {};
        return handle;
    }
    Result<> set_power_request(PowerRequestHandle request, PowerRequestType type) const override {
        // Logged before the failure check, so a refused attempt shows in the log too.
        log.push_back(fmt::format("set {} {}", request, name(type)));
        if (set_error && set_skip-- <= 0)
            return fail(*set_error);
        flag(request, type) = true;
        return {};
    }
    Result<> clear_power_request(PowerRequestHandle request, PowerRequestType type) const override {
        log.push_back(fmt::format("clear {} {}", request, name(type)));
        flag(request, type) = false;
        return {};
    }
    Result<> close_power_request(PowerRequestHandle request) const override {
        log.push_back(fmt::format("close {}", request));
        // Erasing a handle that is not open does nothing, so a double close can be seen only in
        // the log.
        open.erase(request);
        return {};
    }

  private:
    static std::string_view name(PowerRequestType type) {
        return type == PowerRequestType::SystemRequired ? "system" : "display";
    }
    bool& flag(PowerRequestHandle request, PowerRequestType type) const {
        // Throws for a handle that is not open, so a set or clear after close fails the test
        // instead of quietly making a new entry.
        Held& held = open.at(request);
        return type == PowerRequestType::SystemRequired ? held.system : held.display;
    }
    // Handles count up from 1 and are not reused, which lets the tests name the first request 1
    // and the second 2.
    mutable PowerRequestHandle m_next = 1;
};

// The test shares power with keep_awake and can read its log at any time. The clock lambda reads
// now through this, so adding to now moves time. keep_awake is declared last and so destroyed
// first, while the power object and clock it may still use exist.
struct Fixture {
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    UtcTime now = kStart;
    KeepAwake keep_awake{power, [this] { return now; }};
};

// Both ends of the range are allowed: 1 and 1440 minutes pass, 0 and 1441 do not. No minutes at
// all means a session without an end.
TEST(KeepAwakeTest, MinutesOutsideOneToFourteenFortyAreRefusedBeforeAnyRequest) {
    struct Case {
        std::optional<std::uint32_t> minutes;
        bool accepted;
        std::optional<UtcTime> until;
    };
    const Case cases[] = {
        {0, false, {}},
        {1, true, kStart + 60s},
        {1440, true, kStart + 24h},
        {1441, false, {}},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes ? std::to_string(*c.minutes) : "none");
        // A new fixture for each case, so the log starts empty and the handle is 1 every time.
        Fixture f;
        auto status = f.keep_awake.start_keep_awake(c.minutes, false);
        if (!c.accepted) {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), AppError::invalid_input("choose between 1 minute and 24 hours"));
            // The check comes before create, so a refused start leaves no trace in the power
            // interface.
            EXPECT_TRUE(f.power->log.empty());
            EXPECT_FALSE(f.keep_awake.keep_awake_state().on);
            continue;
        }
        ASSERT_TRUE(status) << app_error_debug(status.error());
        EXPECT_EQ(*status,
                  (KeepAwakeStatus{.on = true, .since = kStart, .until = c.until, .display = false}));
        EXPECT_EQ(f.keep_awake.keep_awake_state(), *status);
        EXPECT_EQ(f.power->log,
                  (std::vector<std::string>{"create 1 Keep awake was turned on in Veltra", "set 1 system"}));
    }
}

TEST(KeepAwakeTest, StatusJsonHasItsFourKeysInOrder) {
    Fixture f;
    // With no session the times are written as null instead of being left out.
    EXPECT_EQ(json::dump_compact(keep_awake_status_to_json(f.keep_awake.keep_awake_state())),
              R"({"on":false,"since":null,"until":null,"display":false})");
    ASSERT_TRUE(f.keep_awake.start_keep_awake(30, true));
    EXPECT_EQ(json::dump_compact(keep_awake_status_to_json(f.keep_awake.keep_awake_state())),
              R"({"on":true,"since":"2024-05-01T12:00:00Z","until":"2024-05-01T12:30:00Z","display":true})");
}

// The new request is fully set before the old one is cleared, so there is no moment without a
// request in which the machine could go to sleep.
TEST(KeepAwakeTest, RestartSetsTheNewRequestBeforeReleasingTheOld) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake.start_keep_awake(std::nullopt, true));
    f.now += 10s;
    auto second = f.keep_awake.start_keep_awake(5, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->display);
    // The restart begins a new session with its own start time, 10 seconds after the first.
    EXPECT_EQ(second->since, kStart + 10s);

    EXPECT_EQ(f.power->log,
              (std::vector<std::string>{"create 1 Keep awake was turned on in Veltra", "set 1 system",
                                        "set 1 display", "create 2 Keep awake was turned on in Veltra",
                                        "set 2 system", "clear 1 display", "clear 1 system", "close 1"}));
    // Only the second request is left, and it keeps the display free to turn off.
    ASSERT_EQ(f.power->open.size(), 1u);
    EXPECT_TRUE(f.power->open.at(2).system);
    EXPECT_FALSE(f.power->open.at(2).display);
}

TEST(KeepAwakeTest, FailedStartLeavesTheEarlierSessionAndReleasesTheNewRequest) {
    struct Case {
        const char* name;
        AppError error;
        int set_skip;  // which set call of the second start fails
        bool display;
    };
    const Case cases[] = {
        {"system refused", sys::power_request_error(5, "Access is denied."), 0, false},
        {"display refused", sys::power_request_error(6, "The handle is invalid."), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto first = f.keep_awake.start_keep_awake(60, false);
        ASSERT_TRUE(first);
        // Armed only after the first start, so the skip count applies to the second start alone: 0
        // refuses its system call, 1 lets that through and refuses its display call.
        f.power->set_error = c.error;
        f.power->set_skip = c.set_skip;
        f.now += 1min;

        auto second = f.keep_awake.start_keep_awake(std::nullopt, c.display);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), c.error);
        // The whole status is compared, so the earlier since and until must survive although the
        // clock has moved on by a minute.
        EXPECT_EQ(f.keep_awake.keep_awake_state(), *first);
        ASSERT_EQ(f.power->open.size(), 1u);
        EXPECT_TRUE(f.power->open.at(1).system);
        // The new request is closed in both cases, also where its system type had already been
        // set.
        EXPECT_EQ(f.power->log.back(), "close 2");
    }
}

// Code 5 becomes the requires_admin error with the bare message. Other codes are shown as an
// HRESULT, which is 0x80070000 plus the Windows error code, so 6 gives 0x80070006.
TEST(KeepAwakeTest, PowerErrorsAreWindowsHresultErrors) {
    EXPECT_EQ(sys::power_request_error(5, "Access is denied."),
              AppError::requires_admin("Access is denied."));
    EXPECT_EQ(sys::power_request_error(6, "The handle is invalid."),
              AppError::os("The handle is invalid. (0x80070006)"));
}

TEST(KeepAwakeTest, FailedCreateChangesNothing) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake.start_keep_awake(10, false));
    f.power->create_error = sys::power_request_error(8, "Not enough memory resources are available.");
    EXPECT_FALSE(f.keep_awake.start_keep_awake(20, true));
    // The end stays at the first session's 10 minutes, not the 20 of the failed start.
    EXPECT_EQ(f.keep_awake.keep_awake_state().until, kStart + 10min);
    EXPECT_EQ(f.power->open.size(), 1u);
}

// The return value tells whether a session was held: false before any start, true for the first
// stop and false for the next.
TEST(KeepAwakeTest, StopReleasesOnceAndReportsWhetherOneWasHeld) {
    Fixture f;
    EXPECT_FALSE(f.keep_awake.stop_keep_awake());
    EXPECT_TRUE(f.power->log.empty());

    ASSERT_TRUE(f.keep_awake.start_keep_awake(std::nullopt, true));
    EXPECT_TRUE(f.keep_awake.stop_keep_awake());
    EXPECT_FALSE(f.keep_awake.stop_keep_awake());
    EXPECT_TRUE(f.power->open.empty());
    // The fake accepts a second close without complaint, so the count in the log is what proves
    // there was just one.
    EXPECT_EQ(std::ranges::count(f.power->log, std::string("close 1")), 1);
    EXPECT_EQ(f.keep_awake.keep_awake_state(), KeepAwakeStatus{});
}

TEST(KeepAwakeTest, ExpiresAtItsEndTimeAndNeverWithoutOne) {
    Fixture f;
    ASSERT_TRUE(f.keep_awake.start_keep_awake(1, false));
    // The time to test against is passed in, and the end itself counts as due: one nanosecond
    // before 60 seconds is too early, 60 seconds exactly is not.
    EXPECT_FALSE(f.keep_awake.expire_if_due(kStart + 60s - 1ns));
    EXPECT_TRUE(f.keep_awake.keep_awake_state().on);
    EXPECT_TRUE(f.keep_awake.expire_if_due(kStart + 60s));
    EXPECT_FALSE(f.keep_awake.keep_awake_state().on);
    EXPECT_TRUE(f.power->open.empty());
    // The session has already ended, so a later check reports nothing more and a caller that acts
    // on true does so once.
    EXPECT_FALSE(f.keep_awake.expire_if_due(kStart + 120s));

    ASSERT_TRUE(f.keep_awake.start_keep_awake(std::nullopt, false));
    EXPECT_FALSE(f.keep_awake.expire_if_due(kStart + std::chrono::days(365)));
    EXPECT_TRUE(f.keep_awake.keep_awake_state().on);
}

TEST(KeepAwakeTest, DestructionReleasesTheSession) {
    // Held outside the inner scope, so it outlives keep_awake and can still be inspected after the
    // destructor has run.
    auto power = std::make_shared<FakePower>();
    {
        KeepAwake keep_awake(power);
        ASSERT_TRUE(keep_awake.start_keep_awake(std::nullopt, true));
    }
    EXPECT_TRUE(power->open.empty());
}

// --- the linux power requests ------------------------------------------------------------------

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // A null result means the variable was not set, which is remembered as no old value so
        // that it is unset again later and not left empty. The text is copied because the setenv
        // below may invalidate the pointer.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Marks the file executable as well, so that it can be started directly through its #! line.
void write_script(const std::filesystem::path& path, std::string_view text) {
    test::write_text(path, text);
    ::chmod(path.c_str(), 0755);
}

// Stands in for systemd-inhibit: writes its arguments, then runs the command given after its
// options as its own child (as the real one does once it holds the lock) and waits for it.
std::filesystem::path fake_inhibitor(const TempDir& dir) {
    const auto path = dir / "fake-inhibit";
    // The loop drops leading arguments that begin with --, so "--what=sleep ... sleep infinity"
    // leaves "sleep infinity" to run. Starting that in the background keeps the script alive as
    // its parent, $! gives the command's pid for the tests, and wait holds the script until the
    // command ends.
    write_script(path, fmt::format(R"(#!/bin/sh
printf '%s\n' "$@" > '{0}/args'
while [ $# -gt 0 ]; do case "$1" in --*) shift ;; *) break ;; esac; done
"$@" &
echo $! > '{0}/command-pid'
wait
)",
                                   dir.path().string()));
    return path;
}

// Signal 0 delivers nothing and only asks whether the pid exists. Just ESRCH counts as gone, since
// a permission error would mean that the process is there.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A grandchild whose parent ended may wait as a zombie for a slow init to reap it.
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    // No line to read means the process disappeared between the two checks.
    if (!std::getline(stat, line))
        return true;
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the search runs from the end. In "42 (sleep) Z 1" the state letter is two characters after
    // the last parenthesis.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The command's pid, once the fake inhibitor has written it.
pid_t command_pid(const TempDir& dir) {
    const auto file = dir / "command-pid";
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        long pid = 0;
        // The shell creates the file before echo fills it, so an empty read is normal and the loop
        // tries again.
        if (in >> pid && pid > 0)
            return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the fake inhibitor wrote no command pid";
    // Callers have to check for a positive pid before using it, because kill takes -1 to mean
    // every process it may signal.
    return -1;
}

// Polls because the command is a grandchild of the test process, which cannot wait for it
// directly. A process that ends between two looks is noticed within about 10 ms.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<platform::emulated::PowerRequestRecord> machine_requests(
    const platform::emulated::EmulatedMachine& m) {
    auto list = platform::emulated::list_power_requests(m);
    // A failed read is recorded as a test failure here, so the empty list returned below cannot
    // pass for a machine without requests.
    EXPECT_TRUE(list) << app_error_debug(list.error());
    return list ? *list : std::vector<platform::emulated::PowerRequestRecord>{};
}

TEST(LinuxPowerRequestsTest, EmulatedFallbackShowsTheRequestInTheMachineUntilReleased) {
    TempDir dir;
    auto machine = platform::emulated::EmulatedMachine::open(dir / "machine", "tester");
    ASSERT_TRUE(machine);
    auto power = std::make_shared<platform::LinuxPowerRequests>(platform::LinuxPowerRequestOptions{
        .backend = platform::PowerRequestBackend::Emulated, .machine = *machine});
    KeepAwake keep_awake(power);

    ASSERT_TRUE(keep_awake.start_keep_awake(std::nullopt, true));
    auto held = machine_requests(**machine);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].reason, "Keep awake was turned on in Veltra");
    EXPECT_EQ(held[0].process_id, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(held[0].system_required);
    EXPECT_TRUE(held[0].display_required);
    // The request is written to the machine's state file, not just kept in memory.
    EXPECT_NE(test::read_text((*machine)->state_file()).find("\"powerRequests\""), std::string::npos);

    // The restart replaces the request, so the machine shows one entry again, now without the
    // display.
    ASSERT_TRUE(keep_awake.start_keep_awake(5, false));
    held = machine_requests(**machine);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].system_required);
    EXPECT_FALSE(held[0].display_required);

    EXPECT_TRUE(keep_awake.stop_keep_awake());
    EXPECT_TRUE(machine_requests(**machine).empty());
    // A closed request is gone for the machine too.
    EXPECT_EQ(power->close_power_request(1).error(), AppError::os("The handle is invalid. (0x80070006)"));
}

// The first case has both the program and the bus; the other two each take one away and must fall
// back to the emulated backend.
TEST(LinuxPowerRequestsTest, InhibitorIsChosenOnlyWithTheProgramAndAReachableSystemBus) {
    TempDir dir;
    auto machine = platform::emulated::EmulatedMachine::open(dir / "machine", "tester");
    ASSERT_TRUE(machine);
    const auto program = fake_inhibitor(dir);

    // A listening socket is all the reachability probe asks of a bus.
    const auto bus_path = dir / "bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above and at most its size minus one is copied, so the path stays
    // null terminated.
    std::strncpy(address.sun_path, bus_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing accepts here: a connect to a listening Unix socket already succeeds once it is
    // queued in the backlog.
    ASSERT_EQ(::listen(listener, 4), 0);

    struct Case {
        std::string bus;
        std::filesystem::path program;
        platform::PowerRequestBackend expected;
    };
    const Case cases[] = {
        {"unix:path=" + bus_path.string(), program, platform::PowerRequestBackend::Inhibitor},
        {"unix:path=" + (dir / "no-bus").string(), program, platform::PowerRequestBackend::Emulated},
        {"unix:path=" + bus_path.string(), dir / "no-such-program", platform::PowerRequestBackend::Emulated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bus + " " + c.program.string());
        ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", c.bus.c_str());
        // A program named explicitly is used as found; a missing one is looked up on an empty PATH.
        const bool exists = std::filesystem::exists(c.program);
        // This directory is not created, so a systemd-inhibit installed on the test machine cannot
        // be found and change the outcome.
        ScopedEnv path("PATH", (dir / "empty").c_str());
        platform::LinuxPowerRequests power(
            {.inhibit_program = exists ? c.program : std::filesystem::path(), .machine = *machine});
        auto handle = power.create_power_request(kKeepAwakeReason);
        ASSERT_TRUE(handle) << app_error_debug(handle.error());
        EXPECT_EQ(power.backend_of(*handle), c.expected);
        // An emulated request appears in the machine as soon as it is created, before any type is
        // set. An inhibitor request does not appear there at all.
        EXPECT_EQ(machine_requests(**machine).size(),
                  c.expected == platform::PowerRequestBackend::Emulated ? 1u : 0u);
        // The machine is shared by all cases, so each request must be closed for the next count to
        // start from zero.
        EXPECT_TRUE(power.close_power_request(*handle));
    }
    ::close(listener);
}

TEST(LinuxPowerRequestsTest, InhibitorChildHoldsTheRequestAndIsReapedOnRelease) {
    TempDir dir;
    auto power = std::make_shared<platform::LinuxPowerRequests>(platform::LinuxPowerRequestOptions{
        .backend = platform::PowerRequestBackend::Inhibitor, .inhibit_program = fake_inhibitor(dir)});
    KeepAwake keep_awake(power);

    ASSERT_TRUE(keep_awake.start_keep_awake(std::nullopt, false));
    auto pid = power->inhibitor_pid(1);
    ASSERT_TRUE(pid);
    // The system type alone maps to sleep. The command, "sleep infinity", does not end by itself,
    // so the lock lasts until the inhibitor is ended.
    EXPECT_EQ(test::read_text(dir / "args"),
              "--what=sleep\n--who=Veltra\n--why=Keep awake was turned on in Veltra\n--mode=block\nsleep\n"
              "infinity\n");
    const pid_t command = command_pid(dir);
    ASSERT_GT(command, 0);
    // Removed so that the next command_pid call waits for the second inhibitor's file instead of
    // reading this pid again.
    std::filesystem::remove(dir / "command-pid");
    EXPECT_FALSE(process_gone(*pid));
    EXPECT_FALSE(process_gone(command));

    // Keeping the display on too takes a new inhibitor; the first one is ended and reaped.
    ASSERT_TRUE(keep_awake.start_keep_awake(std::nullopt, true));
    auto second = power->inhibitor_pid(2);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *pid);
    // The 18 characters are the whole first line with its newline; asking for the display adds
    // idle to the lock.
    EXPECT_EQ(test::read_text(dir / "args").substr(0, 18), "--what=sleep:idle\n");
    // The inhibitor has to be gone as soon as the restart returns, while its command is given up
    // to 2 seconds because it may end a little later.
    EXPECT_TRUE(process_gone(*pid));
    EXPECT_TRUE(gone_within(command, 2s));

    const pid_t second_command = command_pid(dir);
    ASSERT_GT(second_command, 0);
    EXPECT_TRUE(keep_awake.stop_keep_awake());
    EXPECT_TRUE(process_gone(*second));
    EXPECT_TRUE(gone_within(second_command, 2s));
    EXPECT_FALSE(power->inhibitor_pid(2));
}

TEST(LinuxPowerRequestsTest, ALookAtARequestDoesNotWaitForItsInhibitorToStart) {
    TempDir dir;
    const auto gate = dir / "gate";
    // Opening a FIFO for reading blocks until somebody opens it for writing, which lets the test
    // decide when the script goes on.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Holds its start until the test opens the gate; waiting in `read` starts no child, so the
    // lock does not count as held meanwhile.
    const auto program = dir / "slow-inhibit";
    // The started file tells the test that the script is running. The exec then replaces the shell
    // under the same pid with the fake inhibitor and passes on the original arguments.
    write_script(program,
                 fmt::format("#!/bin/sh\n: > '{0}/started'\nread line < '{0}/gate'\nexec '{1}' \"$@\"\n",
                             dir.path().string(), fake_inhibitor(dir).string()));
    platform::LinuxPowerRequests power(
        {.backend = platform::PowerRequestBackend::Inhibitor, .inhibit_program = program});
    const auto handle = power.create_power_request(kKeepAwakeReason);
    ASSERT_TRUE(handle);

    std::atomic<bool> set_done = false;
    // The set call returns only after the inhibitor's start, so it needs a thread of its own. The
    // jthread also joins if an assertion below leaves the test early, and it is declared after the
    // objects it uses, so they are still there then.
    std::jthread setter([&] {
        EXPECT_TRUE(power.set_power_request(*handle, sys::PowerRequestType::SystemRequired));
        set_done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!std::filesystem::exists(dir / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::exists(dir / "started"));

    // These two calls run while the set call is still busy. If they waited for it they would be
    // stuck, because the gate is opened only further down.
    EXPECT_EQ(power.backend_of(*handle), platform::PowerRequestBackend::Inhibitor);
    // The pid is not given out until the start has finished.
    EXPECT_FALSE(power.inhibitor_pid(*handle));
    EXPECT_FALSE(set_done) << "the look waited for the inhibitor's start";

    // No reader left (the start gave up): nothing to open.
    if (const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        // The newline completes the script's read, so it goes on to start the fake inhibitor and
        // its command.
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    setter.join();
    // After the join the set call has returned, so the pid must be visible now.
    EXPECT_TRUE(power.inhibitor_pid(*handle));
    EXPECT_TRUE(power.close_power_request(*handle));
}

TEST(LinuxPowerRequestsTest, InhibitorThatEndsAtOnceFailsTheStart) {
    TempDir dir;
    const auto program = dir / "refusing-inhibit";
    write_script(program,
                 "#!/bin/sh\necho 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n");
    auto power = std::make_shared<platform::LinuxPowerRequests>(platform::LinuxPowerRequestOptions{
        .backend = platform::PowerRequestBackend::Inhibitor, .inhibit_program = program});
    KeepAwake keep_awake(power);

    auto status = keep_awake.start_keep_awake(10, false);
    ASSERT_FALSE(status);
    // The error is put together from the program's file name, the text it wrote to stderr and its
    // exit status.
    EXPECT_EQ(status.error(),
              AppError::os("refusing-inhibit could not hold the lock: Failed to connect to bus: "
                           "No such file or directory (it ended at once with exit status 1)"));
    EXPECT_FALSE(keep_awake.keep_awake_state().on);
    // The request that could not be set was closed again.
    EXPECT_FALSE(power->backend_of(1));
}

TEST(LinuxPowerRequestsTest, RealSystemdInhibitHoldsTheLock) {
    if (!platform::find_on_path("systemd-inhibit") || !platform::system_bus_reachable())
        GTEST_SKIP() << "systemd-inhibit or a system bus is not available here";
    // Default options leave the choice of backend and the search for the program to the class.
    auto power = std::make_shared<platform::LinuxPowerRequests>(platform::LinuxPowerRequestOptions{});
    KeepAwake keep_awake(power);
    auto status = keep_awake.start_keep_awake(1, false);
    // The program and the bus can both be there and the lock still be refused, so this skips
    // instead of failing.
    if (!status)
        GTEST_SKIP() << "logind refused the inhibitor: " << app_error_message(status.error());
    // The emulated fallback would let the start succeed as well, so this makes sure the real
    // inhibitor is in use.
    ASSERT_EQ(power->backend_of(1), platform::PowerRequestBackend::Inhibitor);
    auto pid = power->inhibitor_pid(1);
    ASSERT_TRUE(pid);
    EXPECT_FALSE(process_gone(*pid));
    EXPECT_TRUE(keep_awake.stop_keep_awake());
    // Checked without polling, as stop has to return only after the inhibitor has ended.
    EXPECT_TRUE(process_gone(*pid));
}

}  // namespace
}  // namespace veltra::services
