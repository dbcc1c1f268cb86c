/*
 * Lists the monitors GDK knows, with their size in physical pixels, their refresh rate and which
 * one is primary. gdk_displays walks the monitors and turns the geometry of each into an Area;
 * xrandr_rates then looks for the XRandR output whose CRTC covers exactly that Area, since place
 * and size are all that links the two libraries here. Off X11, or when no output matches, an entry
 * keeps just what GDK gave.
 */
#include "platform/linux/gtk_displays.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

// Last: Xlib defines macros such as None, Bool and Status.
#include <X11/extensions/Xrandr.h>

namespace veltra::platform {

namespace {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// The rate is the pixel clock divided by the pixels of a whole frame, blanking included: 148500000
// / (2200 * 1125) gives 60. Double scan doubles the lines and interlace halves them; 0 means the
// timings allow no rate.
std::uint32_t mode_hz(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        lines *= 2;
    if (mode.modeFlags & RR_Interlace)
        lines /= 2;
    if (mode.hTotal == 0 || lines <= 0)
        return 0;
    return static_cast<std::uint32_t>(
        std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

// The current and the highest rate XRandR offers at the size of the output shown in `area`.
struct Rates {
    std::uint32_t current = 0;
    std::uint32_t highest = 0;
};

std::optional<Rates> xrandr_rates(GdkDisplay* display, const Area& area) {
    if (!GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!res)
        return std::nullopt;
    auto find_mode = [res](RRMode id) -> const XRRModeInfo* {
        for (int m = 0; m < res->nmode; ++m)
            if (res->modes[m].id == id)
                return &res->modes[m];
        return nullptr;
    };
    std::optional<Rates> found;
    // The first match ends the search, so of mirrored outputs at the same place and size only the
    // first is read.
    for (int o = 0; o < res->noutput && !found; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(x, res, res->outputs[o]);
        if (!output)
            continue;
        XRRCrtcInfo* crtc = output->crtc ? XRRGetCrtcInfo(x, res, output->crtc) : nullptr;
        if (crtc &&
            Area{crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)} == area) {
            Rates rates;
            if (const auto* current = find_mode(crtc->mode))
                rates.current = mode_hz(*current);
            for (int k = 0; k < output->nmode; ++k)
                if (const auto* mode = find_mode(output->modes[k]);
                    mode && mode->width == crtc->width && mode->height == crtc->height)
                    rates.highest = std::max(rates.highest, mode_hz(*mode));
            found = rates;
        }
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(res);
    return found;
}

}  // namespace

std::vector<sys::DisplayFacts> gdk_displays() {
    std::vector<sys::DisplayFacts> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        // GDK's units times the scale: 1920 x 1080 at scale 2 becomes 3840 x 2160, the size to
        // compare with a CRTC.
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        // Physical pixels, as XRandR and the display settings count them.
        const Area area{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
        sys::DisplayFacts d;
        if (const char* model = gdk_monitor_get_model(monitor))
            d.name = model;
        d.width = static_cast<std::uint32_t>(std::max(0, area.width));
        d.height = static_cast<std::uint32_t>(std::max(0, area.height));
        // GDK gives millihertz.
        d.hz = static_cast<std::uint32_t>(
            std::lround(std::max(0, gdk_monitor_get_refresh_rate(monitor)) / 1000.0));
        if (auto rates = xrandr_rates(display, area)) {
            // GDK gives 0 when it does not know the rate; only then does XRandR's current rate
            // fill in.
            if (d.hz == 0)
                d.hz = rates->current;
            d.max_hz = rates->highest;
        }
        // Where GDK names no primary monitor, the first one listed counts as primary.
        d.primary = primary ? monitor == primary : i == 0;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace veltra::platform
