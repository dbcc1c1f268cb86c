#pragma once

// Power requests: what keeps the machine from sleeping, and its display from turning off,
// while a request holds the matching requirement. Shaped after the Windows calls
// (PowerCreateRequest, PowerSetRequest, PowerClearRequest, CloseHandle) so that the Windows
// build maps one call to one call.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sys/system_access.h"

namespace veltra::sys {

enum class PowerRequestType : std::uint8_t { SystemRequired, DisplayRequired };

// An open request. Owned by whoever created it until it is closed.
using PowerRequestHandle = std::uintptr_t;

inline constexpr std::uint32_t kErrorInvalidHandle = 6;

// Every implementation may be called from several threads at once.
class PowerRequests {
  public:
    virtual ~PowerRequests() = default;

    // A request with a simple reason text; it requires nothing until set.
    virtual Result<PowerRequestHandle> create_power_request(std::string_view reason) const = 0;
    virtual Result<> set_power_request(PowerRequestHandle request, PowerRequestType type) const = 0;
    virtual Result<> clear_power_request(PowerRequestHandle request, PowerRequestType type) const = 0;
    // Whatever the request still requires ends with it.
    virtual Result<> close_power_request(PowerRequestHandle request) const = 0;
};

// A refused power call: the last Windows error taken as an HRESULT, so access denied is
// RequiresAdmin and anything else Os "{message} (0x{hresult:08X})".
inline AppError power_request_error(std::uint32_t last_error, std::string_view system_message) {
    return windows_hresult_error(hresult_from_win32(last_error), system_message);
}

}  // namespace veltra::sys
