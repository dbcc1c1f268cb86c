/*
 * Rasterises the logo by testing sample points against its geometry. The mark is flattened once
 * into a polyline; then each pixel is split into a 4 by 4 grid of points in the logo's 512-unit
 * space. A point outside the outline adds nothing, one close enough to the polyline takes the
 * mark's gradient, and the rest take the background's. The points inside set the pixel's colour by
 * their average and its alpha by their share.
 */
#include "shell/logo_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace veltra::shell {

namespace {

// The logo's own geometry, in the 512-unit square of logo.svg.
constexpr double kUnits = 512.0;
constexpr double kCentre = 256.0;
// Leaves 16 units clear on each side, which is one pixel at size 32.
constexpr double kHalfSide = 240.0;
constexpr double kSquircleExponent = 5.0;  // the outline's corners fit |x|^5 + |y|^5 = 1
constexpr double kStrokeHalfWidth = 27.5;
constexpr int kSamples = 4;  // per pixel and axis

struct Point {
    double x;
    double y;
};

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The background's diagonal gradient: #9184ff, #5e4bea half way, #2c1d9c.
Colour background_at(Point p) {
    // Projecting the point onto this diagonal gives t, clamped beyond either end; the centre (256,
    // 256) gives 0.5, the middle colour.
    const Point from{0.1 * kUnits, 0.0}, to{0.9 * kUnits, kUnits};
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double t = std::clamp(((p.x - from.x) * dx + (p.y - from.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    constexpr Colour first{0x91, 0x84, 0xff}, middle{0x5e, 0x4b, 0xea}, last{0x2c, 0x1d, 0x9c};
    return t < 0.5 ? mix(first, middle, t / 0.5) : mix(middle, last, (t - 0.5) / 0.5);
}

// The mark's gradient: white to #cbc3ff from its top left to its bottom right.
Colour mark_at(Point p) {
    const Point from{140, 150}, to{380, 370};
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double t = std::clamp(((p.x - from.x) * dx + (p.y - from.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return mix({0xff, 0xff, 0xff}, {0xcb, 0xc3, 0xff}, t);
}

bool inside_outline(Point p) {
    const double x = std::abs(p.x - kCentre) / kHalfSide, y = std::abs(p.y - kCentre) / kHalfSide;
    return std::pow(x, kSquircleExponent) + std::pow(y, kSquircleExponent) <= 1.0;
}

// Leaves out the starting point, so the line must already end there. With y growing downwards,
// rising angles turn clockwise on screen: 180 to 341 passes over the top.
void add_arc(std::vector<Point>& line, Point centre, double radius, double from_degrees, double to_degrees) {
    constexpr int kSteps = 24;
    for (int i = 1; i <= kSteps; ++i) {
        const double a = (from_degrees + (to_degrees - from_degrees) * i / kSteps) * std::numbers::pi / 180.0;
        line.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
}

// The mark "M151 363 V196 A41 41 0 0 1 230.77 182.66 L281.23 329.34 A41 41 0 0 0 361 316 V149"
// as a polyline: up, over the first arch, down the diagonal, round the bowl, up again.
std::vector<Point> mark_line() {
    std::vector<Point> line{{151, 363}, {151, 196}};
    add_arc(line, {192, 196}, 41, 180, 341);
    line.push_back({281.23, 329.34});
    add_arc(line, {320, 316}, 41, 161, 0);
    line.push_back({361, 149});
    return line;
}

double distance_to_segment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    // Clamping t to the segment rounds the stroke's ends and joins. `length` is the squared
    // length; zero means a and b coincide.
    const double t = length == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool on_mark(Point p, const std::vector<Point>& line) {
    for (std::size_t i = 1; i < line.size(); ++i)
        if (distance_to_segment(p, line[i - 1], line[i]) <= kStrokeHalfWidth)
            return true;
    return false;
}

// Rounds and clamps to 0..255, so a shifted value cannot spill into the neighbouring channel.
std::uint32_t channel(double value) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint32_t> draw_logo_icon(int size) {
    if (size < 1)
        return {};
    const auto line = mark_line();
    // Starts as zeros, so pixels with no covered sample stay fully transparent.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const double unit = kUnits / size;
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // Coverage-weighted colour of the samples inside the outline.
            Colour sum{0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Point p{(column + (sx + 0.5) / kSamples) * unit,
                                  (row + (sy + 0.5) / kSamples) * unit};
                    if (!inside_outline(p))
                        continue;
                    const Colour c = on_mark(p, line) ? mark_at(p) : background_at(p);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++covered;
                }
            }
            if (covered == 0)
                continue;
            // At size 16, the pixel in column 0, row 8 has samples at x = 4, 12, 20 and 28; only
            // the last two lie inside, so 8 of 16 give 127.5, rounded to 128. The colour sums are
            // divided by `covered`, not 16, so edges fade without darkening.
            const double alpha = 255.0 * covered / (kSamples * kSamples);
            pixels[static_cast<std::size_t>(row) * size + column] =
                channel(alpha) << 24 | channel(sum.r / covered) << 16 | channel(sum.g / covered) << 8 |
                channel(sum.b / covered);
        }
    }
    return pixels;
}

}  // namespace veltra::shell
