#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"

// The application's configuration, fixed at build time. Nothing here is read from disk.
namespace veltra::shell {

inline constexpr std::string_view kProductName = "Veltra";
// From the project version in CMakeLists.txt, the one place it is set.
inline constexpr std::string_view kVersion = VELTRA_VERSION;
// Names the per-user data folder: the AppData known folder joined with it.
inline constexpr std::string_view kIdentifier = "com.veltra.desktop";

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

inline constexpr PackageInfo kPackage{
    .name = "Veltra",
    .version = kVersion,
    .authors = "Veltra",
    .description = "Veltra - lightweight, secure Windows 10 and 11 performance manager",
    .package_name = "veltra",
};

struct WindowSize {
    std::uint32_t width;
    std::uint32_t height;

    bool operator==(const WindowSize&) const = default;
};

// A window the shell creates; sizes are logical pixels of the inner (page) area.
struct WindowConfig {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    WindowSize inner_size;
    std::optional<WindowSize> min_inner_size;
    std::optional<WindowSize> max_inner_size;
    bool centered;
    bool decorations;  // the system title bar and frame; off where the page draws its own
    bool transparent;  // lets the applied backdrop show through the page
    bool visible;      // when created
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool fullscreen;
    bool maximized;
    bool focused;  // when created
    bool focusable;
    bool always_on_top;
    bool always_on_bottom;
    bool visible_on_all_workspaces;
    bool skip_taskbar;
    bool shadow;
    bool content_protected;
};

// Created hidden; setup shows it once the look is applied.
inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "Veltra",
    .inner_size = {1280, 820},
    .min_inner_size = WindowSize{1000, 680},
    .max_inner_size = std::nullopt,
    .centered = true,
    .decorations = false,
    .transparent = true,
    .visible = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .focused = true,
    .focusable = true,
    .always_on_top = false,
    .always_on_bottom = false,
    .visible_on_all_workspaces = false,
    .skip_taskbar = false,
    .shadow = true,
    .content_protected = false,
};

// The configured windows: only the main one. The mini monitor is created at run time.
inline constexpr std::array<WindowConfig, 1> kWindows{kMainWindow};

// The mini monitor: a small always-on-top tile without frame or taskbar button, placed by the
// program and moved through the page's drag region. Its shadow is turned off on Windows 10.
inline constexpr WindowConfig kMiniWindow{
    .label = "mini",
    .page = "index.html",
    .title = "Veltra mini monitor",
    .inner_size = {232, 148},
    .min_inner_size = std::nullopt,
    .max_inner_size = std::nullopt,
    .centered = false,
    .decorations = false,
    .transparent = true,
    .visible = true,
    .resizable = false,
    .maximizable = false,
    .minimizable = false,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .focused = false,
    .focusable = true,
    .always_on_top = true,
    .always_on_bottom = false,
    .visible_on_all_workspaces = false,
    .skip_taskbar = true,
    .shadow = true,
    .content_protected = false,
};

// Sent with every page. The command channel is the desktop window's message handler (no
// connection at all) or the loopback server's WebSocket on the page's own origin, hence 'self'
// beside "ipc:".
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset:; "
    "font-src 'self' data:; "
    "connect-src ipc: 'self'; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "frame-ancestors 'none'; "
    "form-action 'none'";

// Where the updater fetches the update manifest. A build without an update server leaves this empty.
inline constexpr std::array<std::string_view, 1> kUpdateEndpoints{
    "https://updates.veltra.example/updates/latest.json",
};

// Base64 of the updater's public key file: an untrusted comment line, then the Ed25519 key line.
// Only the public half is ever in the repository; the release signing key is kept elsewhere.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IFZlbHRyYSB1cGRhdGVyIGtleSAyODVEMkQ0NjdDMkNBMDkxClJXU1JvQ3g4UmkxZEtNNXY2Z1VIYVlB"
    "UFBINUZsUHhVRWNUS3JwUld4Q1J3dEpTSE9UYjRORkN0Cg==";

// The installer runs without questions and shows only its progress.
inline constexpr std::string_view kUpdateInstallMode = "passive";

// A plug-in's settings section, or null when it has none. Only "updater" has one:
// {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}, with the
// endpoints and key the updater uses (shell/update_server.h).
json::Json plugin_config(std::string_view plugin);

}  // namespace veltra::shell
