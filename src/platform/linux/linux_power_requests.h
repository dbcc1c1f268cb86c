#pragma once

// Power requests on Linux.
//
// Where logind can be asked, a request is held as a logind inhibitor lock: a child
// `systemd-inhibit --what=sleep[:idle] --who=Veltra --why={reason} --mode=block sleep infinity`
// holds the lock for as long as it runs ("sleep" for the system requirement, "idle" for the
// display one). Each change of what the request requires starts a new child before the old
// one is ended, so the machine is never left unguarded in between.
//
// Choice of the mechanism, made when a request is created: `systemd-inhibit` found on PATH
// and a system bus that accepts a connection mean the inhibitor; otherwise there is no logind
// to ask, and the request is recorded in the emulated machine's "powerRequests" section, as
// the rest of the Windows-only state is. Once chosen, a request keeps its mechanism; an
// inhibitor that cannot take its lock fails the call instead of falling back, so the user is
// never told the PC is kept awake when it is not.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/emulated/emulated_machine.h"
#include "sys/power_requests.h"

namespace veltra::platform {

enum class PowerRequestBackend : std::uint8_t { Automatic, Inhibitor, Emulated };

struct LinuxPowerRequestOptions {
    PowerRequestBackend backend = PowerRequestBackend::Automatic;
    // Empty: "systemd-inhibit" looked up on PATH.
    std::filesystem::path inhibit_program;
    // Where requests are recorded when no inhibitor is used.
    std::shared_ptr<const emulated::EmulatedMachine> machine;
    // How long a new inhibitor may take to hold its lock before it counts as failed.
    std::chrono::milliseconds start_timeout{3000};
};

// An executable file of that name in a folder of $PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
// Whether the system bus of $DBUS_SYSTEM_BUS_ADDRESS (or the standard socket) accepts a
// connection. Addresses that cannot be probed cheaply count as reachable.
bool system_bus_reachable();

class LinuxPowerRequests final : public sys::PowerRequests {
  public:
    explicit LinuxPowerRequests(LinuxPowerRequestOptions options);
    // Requests still open are closed, as the system does for a process that ends.
    ~LinuxPowerRequests() override;
    LinuxPowerRequests(const LinuxPowerRequests&) = delete;
    LinuxPowerRequests& operator=(const LinuxPowerRequests&) = delete;

    Result<sys::PowerRequestHandle> create_power_request(std::string_view reason) const override;
    Result<> set_power_request(sys::PowerRequestHandle request, sys::PowerRequestType type) const override;
    Result<> clear_power_request(sys::PowerRequestHandle request, sys::PowerRequestType type) const override;
    Result<> close_power_request(sys::PowerRequestHandle request) const override;

    // --- for tests ----------------------------------------------------------------------

    // The mechanism chosen for an open request.
    std::optional<PowerRequestBackend> backend_of(sys::PowerRequestHandle request) const;
    // The inhibitor child holding an open request, if one does.
    std::optional<pid_t> inhibitor_pid(sys::PowerRequestHandle request) const;

  private:
    struct Request;

    std::shared_ptr<Request> find(sys::PowerRequestHandle request) const;
    Result<> change(sys::PowerRequestHandle request, sys::PowerRequestType type, bool required) const;

    LinuxPowerRequestOptions m_options;
    mutable std::mutex m_mutex;
    mutable std::map<sys::PowerRequestHandle, std::shared_ptr<Request>> m_requests;
    mutable sys::PowerRequestHandle m_next = 1;
};

}  // namespace veltra::platform
