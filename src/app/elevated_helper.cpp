#include "app/elevated_helper.h"

#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/json.h"
#include "platform/elevation.h"
#include "startup/startup.h"

namespace veltra::app {

namespace fs = std::filesystem;
using sys::RegHive;

namespace {

constexpr std::string_view kRestorePointRequested =
    "Restore point requested. Windows skips creating a new one if another restore point was created in the "
    "last 24 hours.";
constexpr std::string_view kSystemProtectionOff =
    "System Protection is turned off for the system drive. Turn it on in System Properties › System "
    "Protection to create restore points.";

Result<sys::ElevatedAction> decode_action(std::string_view encoded) {
    if (encoded.size() > sys::kMaxEncodedAction)
        return fail(AppError::invalid_input("action too long"));
    auto bytes = base64url_decode(encoded);
    if (!bytes)
        return fail(AppError::invalid_input("malformed action"));
    const auto value = TRY(json::parse_strict(*bytes));
    auto action = TRY(json::read_elevated_action(value));
    TRY(sys::validate_elevated_action(action));
    return action;
}

// SRSetRestorePointW's status 1058 (ERROR_SERVICE_DISABLED): System Protection is off.
constexpr std::uint32_t kServiceDisabled = 1058;

Result<std::string> create_restore_point(const platform::ElevatedMachine& machine,
                                         std::string_view description) {
    const std::uint32_t status = TRY(machine.request_restore_point(description));
    if (status == 0)
        return std::string(kRestorePointRequested);
    if (status == kServiceDisabled)
        return fail(AppError::unsupported(std::string(kSystemProtectionOff)));
    return fail(AppError::os(fmt::format("System Restore returned error {}", status)));
}

Result<std::string> perform(const sys::ElevatedAction& action) {
    const auto machine = TRY(platform::open_elevated_machine());
    const sys::SystemAccess& system = *machine.system;
    return std::visit(
        [&](const auto& a) -> Result<std::string> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, sys::CreateRestorePointAction>) {
                return create_restore_point(machine, a.description);
            } else if constexpr (std::is_same_v<T, sys::DisableMachineRunAction>) {
                return disable_machine_run(system, a.view, a.name);
            } else if constexpr (std::is_same_v<T, sys::RestoreMachineRunAction>) {
                return restore_machine_run(system, a.view, a.name);
            } else {
                TRY(machine.set_dns_servers(a.adapter, a.ipv4, a.ipv6));
                return std::string("DNS servers changed");
            }
        },
        action);
}

}  // namespace

std::string_view disabled_startup_backup_key(sys::RegView view) {
    return view == sys::RegView::Native ? "SOFTWARE\\Veltra\\DisabledStartup\\Native"
                                        : "SOFTWARE\\Veltra\\DisabledStartup\\Wow64";
}

Result<std::string> disable_machine_run(const sys::SystemAccess& system, sys::RegView view,
                                        std::string_view name) {
    const auto run_key = startup::machine_run_key(view);
    const auto backup_key = disabled_startup_backup_key(view);
    const auto value = TRY(system.read_registry_value(RegHive::LocalMachine, run_key, name));
    if (!value)
        return fail(AppError::not_found(fmt::format("startup entry '{}'", name)));
    // An earlier disable of the same name may still hold its backup; that one is the only copy
    // of the value it took away, so it is never replaced by another.
    const auto earlier = TRY(system.read_registry_value(RegHive::LocalMachine, backup_key, name));
    if (earlier && *earlier != *value)
        return fail(AppError::conflict(fmt::format(
            "a backup of another startup entry named '{}' is already kept; nothing was changed", name)));
    if (!earlier)
        TRY(system.write_registry_value(RegHive::LocalMachine, backup_key, name, *value));
    const auto backup = TRY(system.read_registry_value(RegHive::LocalMachine, backup_key, name));
    if (!backup || *backup != *value)
        return fail(AppError::os("backup verification failed; nothing was changed"));
    TRY(system.delete_registry_value(RegHive::LocalMachine, run_key, name));
    if (TRY(system.read_registry_value(RegHive::LocalMachine, run_key, name)))
        return fail(AppError::os("startup entry could not be removed"));
    return fmt::format("Disabled startup entry '{}'", name);
}

Result<std::string> restore_machine_run(const sys::SystemAccess& system, sys::RegView view,
                                        std::string_view name) {
    const auto run_key = startup::machine_run_key(view);
    const auto backup_key = disabled_startup_backup_key(view);
    const auto backup = TRY(system.read_registry_value(RegHive::LocalMachine, backup_key, name));
    if (!backup)
        return fail(AppError::not_found(fmt::format("backup of '{}'", name)));
    const auto current = TRY(system.read_registry_value(RegHive::LocalMachine, run_key, name));
    if (!current) {
        TRY(system.write_registry_value(RegHive::LocalMachine, run_key, name, *backup));
    } else if (*current != *backup) {
        return fail(
            AppError::conflict(fmt::format("a different startup entry named '{}' already exists", name)));
    }
    const auto again = TRY(system.read_registry_value(RegHive::LocalMachine, run_key, name));
    if (!again || *again != *backup)
        return fail(AppError::os("restore verification failed"));
    TRY(system.delete_registry_value(RegHive::LocalMachine, backup_key, name));
    return fmt::format("Restored startup entry '{}'", name);
}

Result<std::string> perform_encoded_action(std::string_view encoded) {
    const auto action = TRY(decode_action(encoded));
    if (!platform::helper_has_admin_rights())
        return fail(AppError::requires_admin("helper is not elevated"));
    return perform(action);
}

int run_elevated_helper(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1] != sys::kResultSwitch)
        return 2;
    const fs::path reply = args[2];
    if (!sys::check_result_path(reply))
        return 2;
    auto folder = platform::ReplyFolder::open(reply.parent_path());
    if (!folder)
        return 2;
    // The caller could never learn what an action did without its reply file.
    if (!folder->create_reply(reply.filename().string()))
        return 2;

    Result<std::string> outcome = fail(AppError::other("the action did not run"));
    try {
        outcome = perform_encoded_action(args[0]);
    } catch (const std::exception& e) {
        outcome = fail(AppError::other(fmt::format("elevated helper failed: {}", e.what())));
    }
    const sys::ElevatedResult result = outcome
                                           ? sys::ElevatedResult{true, *outcome}
                                           : sys::ElevatedResult{false, app_error_message(outcome.error())};
    folder->write_reply(json::dump_compact(json::to_json(result)));
    return outcome ? 0 : 1;
}

}  // namespace veltra::app
