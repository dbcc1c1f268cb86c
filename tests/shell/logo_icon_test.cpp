// The logo drawn as icon pixels: the rounded square's shape, its colours and the white mark.

#include "shell/logo_icon.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace veltra::shell {
namespace {

std::uint32_t alpha(std::uint32_t pixel) {
    return pixel >> 24;
}
std::uint32_t red(std::uint32_t pixel) {
    return pixel >> 16 & 0xFF;
}
std::uint32_t green(std::uint32_t pixel) {
    return pixel >> 8 & 0xFF;
}
std::uint32_t blue(std::uint32_t pixel) {
    return pixel & 0xFF;
}

TEST(LogoIcon, SizeBelowOneGivesNoPixels) {
    EXPECT_TRUE(draw_logo_icon(0).empty());
    EXPECT_TRUE(draw_logo_icon(-4).empty());
}

// Points of the 512-unit logo, looked up at several icon sizes.
TEST(LogoIcon, ShapeColoursAndMarkAtEverySize) {
    for (int size : {16, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const auto pixels = draw_logo_icon(size);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size));
        auto at = [&](double x, double y) {
            const int column = static_cast<int>(x / 512.0 * size), row = static_cast<int>(y / 512.0 * size);
            return pixels[static_cast<std::size_t>(row * size + column)];
        };
        // The rounded corners stay clear; the square's inside is opaque.
        for (auto corner : {at(1, 1), at(510, 1), at(1, 510), at(510, 510)})
            EXPECT_EQ(alpha(corner), 0u);
        // Background beside the mark: purple (blue over red over green), lighter at the top left.
        const auto top_left = at(100, 90), bottom_right = at(420, 430);
        for (auto p : {top_left, bottom_right}) {
            EXPECT_EQ(alpha(p), 255u);
            EXPECT_GT(blue(p), red(p));
            EXPECT_GT(red(p), green(p));
        }
        EXPECT_GT(red(top_left) + green(top_left) + blue(top_left),
                  red(bottom_right) + green(bottom_right) + blue(bottom_right));
        // On the mark's first upright, its diagonal and its last upright: near white.
        for (auto p : {at(151, 300), at(256, 256), at(361, 200)}) {
            EXPECT_EQ(alpha(p), 255u);
            EXPECT_GT(red(p), 190u);
            EXPECT_GT(green(p), 180u);
        }
        // The hollow under the first arch is background again.
        EXPECT_LT(green(at(192, 300)), 140u);
    }
}

TEST(LogoIcon, EdgesAreSmoothed) {
    const auto pixels = draw_logo_icon(32);
    bool partial = false;
    for (auto p : pixels)
        partial = partial || (alpha(p) > 0 && alpha(p) < 255);
    EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace veltra::shell
