#include "platform/windows/windows_displays.h"

#include <windows.h>

#include <algorithm>

#include "base/log.h"
#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

auto logger() {
    return log::get("veltra_lib::monitoring::displays");
}

// Every mode the output `device` ("\\.\DISPLAY1") offers.
std::vector<DisplayMode> output_modes(const std::wstring& device) {
    std::vector<DisplayMode> modes;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; ::EnumDisplaySettingsW(device.c_str(), i, &mode); ++i)
        modes.push_back({mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency});
    return modes;
}

template <class Packet>
bool device_info(Packet& packet, DISPLAYCONFIG_DEVICE_INFO_TYPE type, LUID adapter, UINT32 id) {
    packet.header.type = type;
    packet.header.size = sizeof packet;
    packet.header.adapterId = adapter;
    packet.header.id = id;
    return ::DisplayConfigGetDeviceInfo(&packet.header) == ERROR_SUCCESS;
}

}  // namespace

std::uint32_t whole_hertz(std::uint32_t numerator, std::uint32_t denominator) {
    if (denominator == 0)
        return 0;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(numerator) + denominator / 2) /
                                      denominator);
}

std::uint32_t highest_rate_at(const std::vector<DisplayMode>& modes, std::uint32_t width,
                              std::uint32_t height) {
    std::uint32_t highest = 0;
    for (const auto& mode : modes)
        if (mode.width == width && mode.height == height)
            highest = std::max(highest, mode.hz);
    return highest;
}

sys::DisplayFacts display_facts(const DisplayPath& path) {
    sys::DisplayFacts facts;
    facts.name = path.name;
    facts.width = path.width;
    facts.height = path.height;
    facts.hz = whole_hertz(path.rate_numerator, path.rate_denominator);
    facts.max_hz = std::max(facts.hz, highest_rate_at(path.modes, path.width, path.height));
    facts.primary = path.x == 0 && path.y == 0;
    facts.hdr_supported = path.hdr_supported;
    facts.hdr_on = path.hdr_supported ? path.hdr_on : std::nullopt;
    return facts;
}

Result<std::vector<DisplayPath>> display_config_paths() {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    LONG status = ERROR_INSUFFICIENT_BUFFER;
    // The configuration may change between asking for the sizes and reading it.
    for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        UINT32 path_count = 0, mode_count = 0;
        status = ::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count);
        if (status != ERROR_SUCCESS)
            break;
        paths.resize(path_count);
        modes.resize(mode_count);
        status = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                      modes.data(), nullptr);
        paths.resize(path_count);
        modes.resize(mode_count);
    }
    if (status != ERROR_SUCCESS)
        return fail(
            windows_error(static_cast<std::uint32_t>(status), "could not query the display configuration"));

    std::vector<DisplayPath> out;
    for (const auto& path : paths) {
        const UINT32 source_index = path.sourceInfo.modeInfoIdx;
        if (source_index == DISPLAYCONFIG_PATH_MODE_IDX_INVALID || source_index >= modes.size() ||
            modes[source_index].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
            continue;
        const auto& source = modes[source_index].sourceMode;
        DisplayPath d;
        d.width = source.width;
        d.height = source.height;
        d.x = source.position.x;
        d.y = source.position.y;
        d.rate_numerator = path.targetInfo.refreshRate.Numerator;
        d.rate_denominator = path.targetInfo.refreshRate.Denominator;

        DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
        if (device_info(target, DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, path.targetInfo.adapterId,
                        path.targetInfo.id))
            d.name = from_wide(target.monitorFriendlyDeviceName);
        DISPLAYCONFIG_SOURCE_DEVICE_NAME gdi{};
        if (device_info(gdi, DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, path.sourceInfo.adapterId,
                        path.sourceInfo.id))
            d.modes = output_modes(gdi.viewGdiDeviceName);
        DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO colour{};
        if (device_info(colour, DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO, path.targetInfo.adapterId,
                        path.targetInfo.id)) {
            d.hdr_supported = colour.advancedColorSupported != 0;
            d.hdr_on = colour.advancedColorEnabled != 0;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DisplayPath> display_device_paths() {
    std::vector<DisplayPath> out;
    DISPLAY_DEVICEW adapter{};
    adapter.cb = sizeof adapter;
    for (DWORD i = 0; ::EnumDisplayDevicesW(nullptr, i, &adapter, 0); ++i, adapter.cb = sizeof adapter) {
        if (!(adapter.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEW current{};
        current.dmSize = sizeof current;
        if (!::EnumDisplaySettingsW(adapter.DeviceName, ENUM_CURRENT_SETTINGS, &current))
            continue;
        DisplayPath d;
        d.width = current.dmPelsWidth;
        d.height = current.dmPelsHeight;
        d.x = current.dmPosition.x;
        d.y = current.dmPosition.y;
        // 0 and 1 stand for the hardware's default rate, which is not known here.
        if (current.dmDisplayFrequency > 1) {
            d.rate_numerator = current.dmDisplayFrequency;
            d.rate_denominator = 1;
        }
        DISPLAY_DEVICEW monitor{};
        monitor.cb = sizeof monitor;
        if (::EnumDisplayDevicesW(adapter.DeviceName, 0, &monitor, 0))
            d.name = from_wide(monitor.DeviceString);
        d.modes = output_modes(adapter.DeviceName);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<sys::DisplayFacts> windows_displays() {
    auto paths = display_config_paths();
    if (!paths || paths->empty()) {
        if (!paths)
            logger()->info("{}; the display devices are listed instead", app_error_message(paths.error()));
        paths = display_device_paths();
    }
    std::vector<sys::DisplayFacts> out;
    for (const auto& path : *paths)
        out.push_back(display_facts(path));
    return out;
}

}  // namespace veltra::platform::windows
