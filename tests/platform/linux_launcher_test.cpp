/*
 * Runs small shell scripts through the launcher, as its folder opener or as a started program, and
 * checks for each case both the result of the start and the lines that reach the log. Every case
 * gets its own folder, script, log capture and launcher, so no case sees output of another. The
 * script is what fails or prints, so no desktop tools are needed.
 */
#include "platform/linux/linux_launcher.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "veltra_lib::platform::launcher";

TEST(LinuxLauncherTest, ALaunchThatFailsIsAnErrorAndItsOutputGoesToTheLog) {
    struct Case {
        const char* what;
        const char* script;
        bool as_opener;  // else started as a program
        bool executable;
        // The error's text, {} standing for the script's path; none: the start succeeds.
        std::optional<std::string> error;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"opener opens", "echo opened \"$1\"; exit 0", true, true, std::nullopt, {"opened /"}},
        {"opener finds no file manager",
         "echo 'kde-open: not found' >&2; exit 3",
         true,
         true,
         "{} failed (exit status 3); its output is in the log",
         {"kde-open: not found"}},
        // A program's own end is its starter's to watch (a game session does).
        {"program ends with a failure",
         "echo 'missing library' >&2; exit 3",
         false,
         true,
         std::nullopt,
         {"missing library"}},
        {"program cannot be run", "exit 0", false, false, "{}: Permission denied", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path script = dir / "launched.sh";
        test::write_text(script, fmt::format("#!/bin/sh\n{}\n", c.script));
        // With only the read bit set, exec is refused even for root, which also needs at least one
        // execute bit. That gives the last case its "Permission denied" whoever runs the test.
        fs::permissions(script, c.executable ? fs::perms::owner_all : fs::perms::owner_read);
        test::ScopedLogCapture capture;
        LinuxLauncher launcher({.opener = c.as_opener ? script.string() : "/bin/false", .machine = nullptr});

        auto started = c.as_opener ? launcher.open_folder("/") : launcher.start_program(script, dir.path());
        EXPECT_EQ(started.has_value(), !c.error);
        if (!started && c.error) {
            // The pattern comes from the table and not from a literal, so fmt cannot check it at
            // compile time and needs fmt::runtime.
            EXPECT_EQ(started.error().detail(), fmt::format(fmt::runtime(*c.error), script.string()));
        }
        std::vector<std::string> expected;
        for (const auto& line : c.logged)
            expected.push_back(fmt::format("{}: {}", script.string(), line));
        // The output may reach the log after the call has returned, so this polls for up to 200 x
        // 10 ms = 2 s and stops once enough lines are there. A case that expects no lines does not
        // wait.
        for (int i = 0; i < 200 && capture.sink->lines_of(kTarget).size() < expected.size(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(capture.sink->lines_of(kTarget), expected);
    }
}

}  // namespace
}  // namespace veltra::platform
