#include "platform/linux/linux_launcher.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "veltra_lib::platform::launcher";

TEST(LinuxLauncherTest, AnOpenerThatFailsIsAnErrorAndItsOutputGoesToTheLog) {
    struct Case {
        const char* what;
        const char* script;
        bool opens;
        const char* logged;
    };
    const Case cases[] = {
        {"opens", "echo opened \"$1\"; exit 0", true, "opened /"},
        {"finds no file manager", "echo 'kde-open: not found' >&2; exit 3", false, "kde-open: not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path opener = dir / "opener.sh";
        test::write_text(opener, fmt::format("#!/bin/sh\n{}\n", c.script));
        fs::permissions(opener, fs::perms::owner_all);
        test::ScopedLogCapture capture;
        LinuxLauncher launcher({.opener = opener.string(), .machine = nullptr});

        auto opened = launcher.open_folder("/");
        EXPECT_EQ(opened.has_value(), c.opens);
        if (!opened) {
            EXPECT_EQ(opened.error().detail(),
                      fmt::format("{} failed (exit status 3); its output is in the log", opener.string()));
        }
        const std::string expected = fmt::format("{}: {}", opener.string(), c.logged);
        for (int i = 0; i < 200 && capture.sink->lines_of(kTarget).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(capture.sink->lines_of(kTarget), std::vector<std::string>{expected});
    }
}

}  // namespace
}  // namespace veltra::platform
