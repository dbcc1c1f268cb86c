/*
 * Records dialog requests and tracks open power requests, so that tests can inspect them
 * afterwards.
 */
#include "support/fake_host.h"

#include "shell/headless_host.h"

namespace veltra::test {

shell::DialogAnswer FakeHost::save_file_dialog(const shell::FileDialog& dialog) {
    asked.push_back(dialog);
    return shell::headless_dialog_answer(dialog, test_mode);
}

shell::DialogAnswer FakeHost::open_file_dialog(const shell::FileDialog& dialog) {
    asked.push_back(dialog);
    return shell::headless_dialog_answer(dialog, test_mode);
}

Result<> FakeHost::open_mini_monitor() {
    // A refused opening leaves the flag as it was.
    if (mini_fails)
        return fail(AppError::os("no display"));
    mini = true;
    return {};
}

Result<sys::PowerRequestHandle> FakePower::create_power_request(std::string_view) const {
    std::lock_guard lock(mutex);
    // Handles count up from 1 and are not reused, so whatever remains in the set was never closed.
    open.insert(next);
    return next++;
}

Result<> FakePower::close_power_request(sys::PowerRequestHandle request) const {
    std::lock_guard lock(mutex);
    // Closing an unknown or already closed handle also succeeds.
    open.erase(request);
    return {};
}

}  // namespace veltra::test
