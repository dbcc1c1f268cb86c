#pragma once

// What the application asks of its desktop host: the windows, the tray, notifications and
// the main loop. The headless host answers the window and tray calls without a screen.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "persistence/settings.h"
#include "shell/tray_menu.h"
#include "sys/devices.h"

namespace veltra::shell {

// A native file dialog: its title, the proposed file name (save only) and its one filter.
struct FileDialog {
    std::string title;
    std::string default_name;
    std::string filter_name;
    std::string filter_extension;
    // The path the page handed in with the call; only a host in test mode answers with it.
    std::optional<std::string> test_path;
};

// One named filter of the page's file-open dialog: the files ending in "." and one of the
// extensions, in any letter case.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The page's file-open dialog: one file (or one folder), shown with its filters.
struct OpenDialog {
    bool directory = false;
    std::vector<FileFilter> filters;
    // As for `FileDialog`: only a host in test mode answers with it.
    std::optional<std::string> test_path;
};

// What a dialog answered: none when the user cancelled, else the chosen file. A choice that is
// no file-system path is the invalid-input kind "unusable file: {}".
using DialogAnswer = Result<std::optional<std::filesystem::path>>;
// Takes a dialog's answer, once, on any thread.
using DialogDone = std::function<void(DialogAnswer)>;

class DesktopHost {
  public:
    virtual ~DesktopHost() = default;

    virtual void show_main_window() = 0;
    // Windows 10 look: the main window without its shadow.
    virtual void disable_main_window_shadow() = 0;
    virtual void apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) = 0;
    // The tray icon with its id, tooltip and menu.
    virtual Result<> create_tray(std::string_view id, std::string_view tooltip) = 0;
    virtual void set_tray_tooltip(std::string_view tooltip) = 0;
    // Menu and tooltip anew from the application's state. Any thread.
    virtual void refresh_tray() = 0;
    virtual void show_notification(std::string_view title, std::string_view body) = 0;

    // The mini monitor window, labelled "mini". Any thread but the main loop's own for
    // opening and closing, which wait for the loop to do the window work.
    virtual bool is_mini_monitor_open() = 0;
    // Opens it unless it is open ("mini" true is emitted); the failure is the other kind with
    // "could not open the mini monitor: {}".
    virtual Result<> open_mini_monitor() = 0;
    // Saves its position and closes it ("mini" false is emitted); nothing when it is closed.
    virtual void close_mini_monitor() = 0;

    // The native dialogs. They wait for the user, so call them from a blocking-pool thread,
    // never from the main loop. A host without dialogs answers the unsupported kind.
    virtual DialogAnswer save_file_dialog(const FileDialog& dialog) { return no_dialogs(dialog); }
    virtual DialogAnswer open_file_dialog(const FileDialog& dialog) { return no_dialogs(dialog); }

    // The active displays with their current modes. Any thread but the main loop's own
    // waits for the loop. A host without a screen has none.
    virtual std::vector<sys::DisplayFacts> list_displays() { return {}; }

    // Runs `work` on the main loop's thread.
    virtual void post(std::function<void()> work) = 0;
    // Ends the main loop; `run` then returns.
    virtual void request_exit() = 0;

  protected:
    static DialogAnswer no_dialogs(const FileDialog&) {
        return fail(AppError::unsupported("file dialogs are not available here"));
    }
};

// What a desktop host asks of the application. Each call may come before setup has made the
// services object; the answers are then the defaults given here.
class DesktopApp {
  public:
    virtual ~DesktopApp() = default;

    // Closing the main window hides it instead; false without services.
    virtual bool minimize_to_tray() const = 0;
    // Keep-awake off and no game session without services.
    virtual TrayStatus tray_status() const = 0;
    // The tray's "Keep PC awake": stops keep-awake, or starts it without an end when none
    // ran; then emits its state and refreshes the tray. Nothing without services.
    virtual void tray_toggle_keep_awake() = 0;
    // The tray's "End Gaming Mode session": returns at once, the work runs on its own thread
    // and refreshes the tray. Nothing without services.
    virtual void tray_stop_gaming() = 0;
    // Where `mini-monitor.json` lives; none without services.
    virtual std::optional<std::filesystem::path> data_folder() const = 0;
    // The Windows build number; 0 without services.
    virtual std::uint32_t windows_build() const = 0;
};

}  // namespace veltra::shell
