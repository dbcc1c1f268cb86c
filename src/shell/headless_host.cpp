#include "shell/headless_host.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "base/log.h"
#include "shell/headless_server.h"

namespace veltra::shell {

namespace {
auto logger() {
    return log::get("veltra_lib::shell");
}
}  // namespace

bool test_mode_enabled() {
    const char* value = std::getenv(kTestModeVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

DialogAnswer headless_dialog_answer(const FileDialog& dialog, bool test_mode) {
    if (!test_mode)
        return fail(AppError::unsupported("file dialogs need the Veltra window"));
    if (!dialog.test_path)
        return std::optional<std::filesystem::path>{};
    std::filesystem::path path(*dialog.test_path);
    if (!path.is_absolute() || !path.has_filename())
        return fail(AppError::invalid_input(
            fmt::format("unusable file: {} is not an absolute file path", *dialog.test_path)));
    return std::optional<std::filesystem::path>(std::move(path));
}

DialogAnswer headless_open_dialog(const OpenDialog& dialog) {
    logger()->info("file-open dialog of the page (headless)");
    return headless_dialog_answer(FileDialog{.test_path = dialog.test_path}, test_mode_enabled());
}

DialogAnswer HeadlessHost::save_file_dialog(const FileDialog& dialog) {
    logger()->info("save dialog: {} (headless)", dialog.title);
    return headless_dialog_answer(dialog, test_mode_enabled());
}

DialogAnswer HeadlessHost::open_file_dialog(const FileDialog& dialog) {
    logger()->info("open dialog: {} (headless)", dialog.title);
    return headless_dialog_answer(dialog, test_mode_enabled());
}

void HeadlessHost::show_main_window() {
    logger()->info("main window: shown (headless)");
}

void HeadlessHost::disable_main_window_shadow() {}

void HeadlessHost::apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) {
    logger()->info("window look: {} / {}", json::enum_name(theme), json::enum_name(backdrop));
}

Result<> HeadlessHost::create_tray(std::string_view id, std::string_view tooltip) {
    logger()->info("tray {}: {} (headless, no icon)", id, tooltip);
    return {};
}

void HeadlessHost::set_tray_tooltip(std::string_view) {}

void HeadlessHost::refresh_tray() {}

bool HeadlessHost::is_mini_monitor_open() {
    return m_mini_open;
}

Result<> HeadlessHost::open_mini_monitor() {
    if (m_mini_open.exchange(true))
        return {};
    // No window to open here: a browser tab on this one-time address shows the mini view.
    auto address = m_server.new_address("mini");
    if (!address) {
        m_mini_open = false;
        return fail(std::move(address).error());
    }
    std::cout << "Mini monitor: open " << *address << std::endl;
    logger()->info("mini monitor: opened (headless)");
    return {};
}

void HeadlessHost::close_mini_monitor() {
    if (m_mini_open.exchange(false))
        logger()->info("mini monitor: closed (headless)");
}

void HeadlessHost::show_notification(std::string_view title, std::string_view body) {
    logger()->info("notification: {}: {}", title, body);
}

void HeadlessHost::post(std::function<void()> work) {
    m_server.post(std::move(work));
}

void HeadlessHost::request_exit() {
    m_server.stop();
}

}  // namespace veltra::shell
