#pragma once

// A desktop host without a screen and power requests without a system, for the command tests:
// both remember what they were asked.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/desktop.h"
#include "sys/power_requests.h"

namespace veltra::test {

// Its dialogs follow the headless rule (test mode switchable); the mini monitor is a flag,
// and opening it fails when told to.
class FakeHost final : public shell::DesktopHost {
  public:
    bool test_mode = true;
    bool mini_fails = false;
    std::vector<shell::FileDialog> asked;
    std::vector<std::pair<persistence::Theme, persistence::Backdrop>> looks;
    std::atomic<int> tray_refreshes{0};
    std::atomic<int> shown{0};
    std::atomic<bool> mini{false};
    std::vector<sys::DisplayFacts> displays;

    shell::DialogAnswer save_file_dialog(const shell::FileDialog& dialog) override;
    shell::DialogAnswer open_file_dialog(const shell::FileDialog& dialog) override;
    void show_main_window() override { ++shown; }
    void disable_main_window_shadow() override {}
    void apply_window_look(persistence::Theme theme, persistence::Backdrop backdrop) override {
        looks.emplace_back(theme, backdrop);
    }
    Result<> create_tray(std::string_view, std::string_view) override { return {}; }
    void set_tray_tooltip(std::string_view) override {}
    void refresh_tray() override { ++tray_refreshes; }
    void show_notification(std::string_view, std::string_view) override {}
    bool is_mini_monitor_open() override { return mini; }
    Result<> open_mini_monitor() override;
    void close_mini_monitor() override { mini = false; }
    std::vector<sys::DisplayFacts> list_displays() override { return displays; }
    void post(std::function<void()> work) override { work(); }
    void request_exit() override {}
};

// Hands out numbered requests and keeps the ones not closed yet.
class FakePower final : public sys::PowerRequests {
  public:
    mutable std::mutex mutex;
    mutable std::set<sys::PowerRequestHandle> open;
    mutable sys::PowerRequestHandle next = 1;

    Result<sys::PowerRequestHandle> create_power_request(std::string_view reason) const override;
    Result<> set_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> clear_power_request(sys::PowerRequestHandle, sys::PowerRequestType) const override { return {}; }
    Result<> close_power_request(sys::PowerRequestHandle request) const override;
};

}  // namespace veltra::test
