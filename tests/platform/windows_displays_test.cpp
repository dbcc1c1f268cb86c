// The displays of the Windows build: the rate, primary and name rules as tables, then the
// real calls under Wine's virtual display, checked against the screen's own metrics.

#include <windows.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/windows_displays.h"

namespace veltra::platform::windows {
namespace {

// The rate is a fraction rounded to the nearest whole number, not cut off: 59940/1000 is 59.94 and
// gives 60, 23976/1000 is 23.976 and gives 24. A denominator of 0 has to give 0 instead of being
// divided by, so 0 stands for a rate that is not known.
TEST(WindowsDisplays, WholeHertz) {
    struct Case {
        std::uint32_t numerator, denominator, hz;
    };
    // The row 1485000000/24750000 is exactly 60, but three times its numerator no longer fits in
    // 32 bits, so scaling before the division would show up here.
    for (const auto& c : std::vector<Case>{
             {60, 1, 60},
             {59940, 1000, 60},  // 59.94 Hz
             {143856, 1000, 144},
             {119880, 1000, 120},
             {23976, 1000, 24},
             {1485000000, 24750000, 60},
             {60, 0, 0},  // not known
             {0, 1, 0},
         })
        EXPECT_EQ(whole_hertz(c.numerator, c.denominator), c.hz) << c.numerator << "/" << c.denominator;
}

// The other sizes carry higher rates on purpose: the maximum of the whole list is 240, while
// 1920x1080 has 144. That entry stands between 60 and 120, so taking the first or the last match
// fails too.
TEST(WindowsDisplays, HighestRateAtTheCurrentSize) {
    const std::vector<DisplayMode> modes{
        {1920, 1080, 60}, {1920, 1080, 144}, {1920, 1080, 120}, {2560, 1440, 165}, {1920, 1200, 240},
    };
    EXPECT_EQ(highest_rate_at(modes, 1920, 1080), 144u);
    EXPECT_EQ(highest_rate_at(modes, 2560, 1440), 165u);
    // Only the exact size counts, not a larger one of the same width.
    EXPECT_EQ(highest_rate_at(modes, 1280, 720), 0u);
    // An empty list gives the same 0 as a size that is not listed.
    EXPECT_EQ(highest_rate_at({}, 1920, 1080), 0u);
}

// Combines the two rules above with the position. In the first row 59940/1000 gives 60 Hz, and the
// modes of 1920x1080 give a maximum of 144; the 240 Hz mode has another size and does not count.
TEST(WindowsDisplays, Facts) {
    const std::vector<DisplayMode> modes{{1920, 1080, 60}, {1920, 1080, 144}, {3840, 2160, 240}};
    struct Case {
        const char* what;
        DisplayPath path;
        sys::DisplayFacts facts;
    };
    // A display is primary when both coordinates are 0: the second row fails on x, the third on y.
    // The third row's size is in no mode, so its maximum is 0. In the last row the current 165 Hz
    // exceeds the listed 144 and becomes the maximum itself, and an HDR state of "on" is dropped
    // because support for it is unknown.
    const std::vector<Case> cases{
        {"primary at the origin, HDR on",
         {.name = "DELL U2720Q",
          .width = 1920,
          .height = 1080,
          .x = 0,
          .y = 0,
          .rate_numerator = 59940,
          .rate_denominator = 1000,
          .hdr_supported = true,
          .hdr_on = true,
          .modes = modes},
         {.name = "DELL U2720Q",
          .width = 1920,
          .height = 1080,
          .hz = 60,
          .max_hz = 144,
          .primary = true,
          .hdr_supported = true,
          .hdr_on = true}},
        {"right of the primary, HDR off",
         {.name = "",
          .width = 1920,
          .height = 1080,
          .x = 1920,
          .y = 0,
          .rate_numerator = 144,
          .rate_denominator = 1,
          .hdr_supported = true,
          .hdr_on = false,
          .modes = modes},
         {.name = "",
          .width = 1920,
          .height = 1080,
          .hz = 144,
          .max_hz = 144,
          .primary = false,
          .hdr_supported = true,
          .hdr_on = false}},
        {"above the primary, the rate unknown",
         {.name = "TV",
          .width = 1280,
          .height = 720,
          .x = 0,
          .y = -720,
          .rate_numerator = 0,
          .rate_denominator = 0,
          .hdr_supported = std::nullopt,
          .hdr_on = std::nullopt,
          .modes = modes},
         {.name = "TV",
          .width = 1280,
          .height = 720,
          .hz = 0,
          .max_hz = 0,
          .primary = false,
          .hdr_supported = std::nullopt,
          .hdr_on = std::nullopt}},
        {"current rate above every listed mode",
         {.name = "Panel",
          .width = 1920,
          .height = 1080,
          .x = 0,
          .y = 0,
          .rate_numerator = 165,
          .rate_denominator = 1,
          .hdr_supported = std::nullopt,
          .hdr_on = true,
          .modes = modes},
         {.name = "Panel",
          .width = 1920,
          .height = 1080,
          .hz = 165,
          .max_hz = 165,
          .primary = true,
          .hdr_supported = std::nullopt,
          .hdr_on = std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_facts(c.path), c.facts) << c.what;
}

// --- Wine's virtual display ---------------------------------------------------------------

void expect_the_screen(const std::vector<DisplayPath>& paths) {
    // The assertion ends just this helper, not the test that calls it, so callers keep it as their
    // last step.
    ASSERT_FALSE(paths.empty());
    int primaries = 0;
    for (const auto& path : paths) {
        const auto facts = display_facts(path);
        if (!facts.primary)
            continue;
        ++primaries;

        // These metrics describe the primary monitor alone, which is why the other paths are
        // skipped above.
        EXPECT_EQ(facts.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
        EXPECT_EQ(facts.height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN)));
        EXPECT_GE(facts.max_hz, facts.hz);
        // The current size is among the output's modes (Wine's virtual display gives them no
        // rate, so the rates themselves are checked by the tables above).
        EXPECT_TRUE(std::ranges::any_of(path.modes, [&](const DisplayMode& m) {
            return m.width == facts.width && m.height == facts.height;
        }));
    }
    // The checks in the loop run just for a primary path, so without this count a list that has
    // none at the origin would pass unchecked.
    EXPECT_EQ(primaries, 1);
}

TEST(WindowsDisplays, DisplayConfigurationShowsTheScreen) {
    // A failed query and an empty list both skip the test, as not every system it runs on offers
    // this call. The empty case has to be caught here, because the helper treats it as a failure.
    auto paths = display_config_paths();
    if (!paths)
        GTEST_SKIP() << "QueryDisplayConfig failed here: " << app_error_message(paths.error());
    if (paths->empty())
        GTEST_SKIP() << "QueryDisplayConfig lists no active path here";
    expect_the_screen(*paths);
}

// Unlike the configuration query, this listing has no way out: an empty list is a failure.
TEST(WindowsDisplays, DisplayDevicesShowTheScreen) {
    expect_the_screen(display_device_paths());
}

TEST(WindowsDisplays, ListedDisplaysMatchTheCurrentMode) {
    const auto displays = windows_displays();
    ASSERT_FALSE(displays.empty());
    DEVMODEW current{};
    // EnumDisplaySettingsW requires the structure's size to be filled in before the call.
    current.dmSize = sizeof current;
    ASSERT_TRUE(::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
    const auto primary = std::ranges::find_if(displays, [](const auto& d) { return d.primary; });
    // Has to be fatal, since the iterator is dereferenced below.
    ASSERT_NE(primary, displays.end());
    EXPECT_EQ(primary->width, current.dmPelsWidth);
    EXPECT_EQ(primary->height, current.dmPelsHeight);
    // Windows uses 0 and 1 here for the hardware's default rate, not for a number of hertz, so
    // there is nothing to compare then.
    if (current.dmDisplayFrequency > 1) {
        EXPECT_EQ(primary->hz, current.dmDisplayFrequency);
    }
}

}  // namespace
}  // namespace veltra::platform::windows
