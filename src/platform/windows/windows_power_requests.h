#pragma once

// Power requests on the Windows functions of the same names. They are looked up in
// kernel32.dll when first needed, so a Windows without them fails the calls only.

#include <cstdint>
#include <mutex>
#include <set>

#include "sys/power_requests.h"

namespace veltra::platform::windows {

class WindowsPowerRequests final : public sys::PowerRequests {
  public:
    WindowsPowerRequests() = default;
    // Requests still open are closed, as the system does for a process that ends.
    ~WindowsPowerRequests() override;
    WindowsPowerRequests(const WindowsPowerRequests&) = delete;
    WindowsPowerRequests& operator=(const WindowsPowerRequests&) = delete;

    Result<sys::PowerRequestHandle> create_power_request(std::string_view reason) const override;
    Result<> set_power_request(sys::PowerRequestHandle request, sys::PowerRequestType type) const override;
    Result<> clear_power_request(sys::PowerRequestHandle request, sys::PowerRequestType type) const override;
    Result<> close_power_request(sys::PowerRequestHandle request) const override;

  private:
    // Only handles this object created are used, so a stale number never reaches another handle.
    Result<> check_open(sys::PowerRequestHandle request) const;

    mutable std::mutex m_mutex;
    mutable std::set<sys::PowerRequestHandle> m_open;
};

}  // namespace veltra::platform::windows
