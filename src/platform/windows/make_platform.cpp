#include "platform/make_platform.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_disks.h"
#include "platform/windows/windows_hardware.h"
#include "platform/windows/windows_launcher.h"
#include "platform/windows/windows_network.h"
#include "platform/windows/windows_ping.h"
#include "platform/windows/windows_power_requests.h"
#include "platform/windows/windows_processes.h"
#include "platform/windows/windows_recycle_bin.h"
#include "platform/windows/windows_sockets.h"
#include "platform/windows/windows_system.h"
#include "platform/windows/windows_system_reader.h"

namespace veltra::platform {

namespace {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = windows::to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // Too small: the answer is the size needed, NUL included.
        if (length >= value.size()) {
            value.resize(length);
            continue;
        }
        value.resize(length);
        return windows::from_wide(value);
    }
}

Result<std::filesystem::path> local_app_data_folder() {
    wchar_t* folder = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(hr) || !folder) {
        ::CoTaskMemFree(folder);
        return fail(AppError::not_found("the local application data folder"));
    }
    std::filesystem::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace

// Windows: every interface on the real system. Administrator rights are the token's own, so
// `elevated` changes nothing here.
Result<Platform> make_platform(bool) {
    Platform p;
    p.system = windows::WindowsSystem::create();
    p.processes = std::make_shared<windows::WindowsProcesses>();
    p.power_requests = std::make_shared<windows::WindowsPowerRequests>();
    p.recycle_bin = std::make_shared<windows::WindowsRecycleBin>();
    p.disks = std::make_shared<windows::WindowsDisks>();
    p.hardware = std::make_shared<windows::WindowsHardware>();
    p.make_system_reader = [] { return std::make_unique<windows::WindowsSystemReader>(); };
    p.launcher = std::make_shared<windows::WindowsLauncher>();
    p.network = std::make_shared<windows::WindowsNetwork>();
    p.sockets = std::make_shared<windows::WindowsSocketTable>();
    p.pinger = std::make_shared<windows::WindowsPinger>();
    p.on_local_subnet = [](const boost::asio::ip::address& address) {
        return windows::on_local_subnet(address);
    };
    p.environment = [](std::string_view name) { return environment_variable(name); };
    p.resolve_path = sys::native_paths();
    p.local_app_data = TRY(local_app_data_folder());
    return p;
}

}  // namespace veltra::platform
