#include "processes/protection.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "processes/journal_expiry.h"

namespace veltra::processes {

namespace {

constexpr std::array<std::string_view, 35> kCriticalNames{
    "system",
    "registry",
    "secure system",
    "memory compression",
    "idle",
    "smss.exe",
    "csrss.exe",
    "wininit.exe",
    "winlogon.exe",
    "services.exe",
    "lsass.exe",
    "lsaiso.exe",
    "svchost.exe",
    "fontdrvhost.exe",
    "dwm.exe",
    "sihost.exe",
    "ctfmon.exe",
    "explorer.exe",
    "spoolsv.exe",
    "wudfhost.exe",
    "audiodg.exe",
    "conhost.exe",
    "runtimebroker.exe",
    "taskhostw.exe",
    "searchindexer.exe",
    "wmiprvse.exe",
    "dllhost.exe",
    "startmenuexperiencehost.exe",
    "shellexperiencehost.exe",
    "textinputhost.exe",
    "logonui.exe",
    "userinit.exe",
    "trustedinstaller.exe",
    "tiworker.exe",
    "msiexec.exe",
};

constexpr std::array<std::string_view, 10> kSecurityNames{
    "msmpeng.exe",
    "nissrv.exe",
    "mpdefendercoreservice.exe",
    "securityhealthservice.exe",
    "securityhealthsystray.exe",
    "smartscreen.exe",
    "mssense.exe",
    "sgrmbroker.exe",
    "mpcmdrun.exe",
    "wscntfy.exe",
};

constexpr std::array<std::string_view, 13> kAntiCheatNames{
    "easyanticheat.exe",
    "easyanticheat_eos.exe",
    "beservice.exe",
    "beservice_x64.exe",
    "vgc.exe",
    "vgtray.exe",
    "faceit.exe",
    "faceitservice.exe",
    "eaanticheat.gameservice.exe",
    "gamemon.des",
    "xigncode.exe",
    "zakynthos.exe",
    "battleye.exe",
};

constexpr std::string_view kOwnName = "veltra.exe";

bool is_kernel_pid(std::uint32_t pid) {
    return pid == 0 || pid == 4;
}

std::string normalised_name(std::string_view name) {
    return ascii_lowered(trim_ascii_space(name));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::optional<std::string_view> classify_process_name(std::string_view exe_name) {
    const std::string name = normalised_name(exe_name);
    if (listed(kCriticalNames, name))
        return kReasonCritical;
    if (listed(kSecurityNames, name))
        return kReasonSecurity;
    if (listed(kAntiCheatNames, name))
        return kReasonAntiCheat;
    if (name == kOwnName)
        return kReasonItself;
    return std::nullopt;
}

OwnProcess own_process(const sys::ProcessAccess& access) {
    OwnProcess own{.pid = access.current_process_id(), .session_leader = std::nullopt};
#ifndef _WIN32
    if (auto self = access.process_identity(own.pid); self && self->session_id && *self->session_id != 0)
        own.session_leader = *self->session_id;
#endif
    return own;
}

std::optional<std::string_view> protection_reason(const sys::ProcessIdentity& identity,
                                                  const OwnProcess& own) {
    if (is_kernel_pid(identity.pid))
        return kReasonKernel;
    if (identity.pid == own.pid)
        return kReasonItself;
    if (own.session_leader && identity.pid == *own.session_leader)
        return kReasonOwnSession;
    if (auto reason = classify_process_name(identity.exe_name))
        return reason;
    if (identity.is_critical)
        return kReasonMarkedCritical;
    if (identity.owned_by_current_user) {
        if (identity.session_id && *identity.session_id == 0)
            return kReasonServicesSession;
        return std::nullopt;
    }
    return kReasonOtherOwner;
}

Result<sys::ProcessIdentity> check_process_protection(const sys::ProcessAccess& access, std::uint32_t pid,
                                                      std::optional<std::uint64_t> shown_start_time) {
    if (is_kernel_pid(pid))
        return fail(AppError::forbidden(std::string(kReasonKernel)));
    auto read = access.process_identity(pid);
    // The platform's own system processes (Linux kernel threads) are refused as pid 4 is.
    if (!read && read.error() == sys::system_process())
        return fail(AppError::forbidden(std::string(kReasonKernel)));
    auto identity = TRY(std::move(read));
    if (shown_start_time && unix_seconds_from_filetime(identity.start_time) != *shown_start_time)
        return fail(AppError::conflict(
            fmt::format("process {} has ended since it was shown; its id now names another process", pid)));
    if (auto reason = protection_reason(identity, own_process(access)))
        return fail(AppError::forbidden(fmt::format("{} is protected: {}", identity.exe_name, *reason)));
    return identity;
}

}  // namespace veltra::processes
