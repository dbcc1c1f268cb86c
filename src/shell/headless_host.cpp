#include "shell/headless_host.h"

#include "base/log.h"
#include "shell/headless_server.h"

namespace veltra::shell {

namespace {
auto logger() {
    return log::get("veltra_lib::shell");
}
}  // namespace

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
