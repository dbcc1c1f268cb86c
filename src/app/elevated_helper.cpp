#include "app/elevated_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/json.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_network.h"
#include "platform/emulated/emulated_restore_points.h"
#include "platform/emulated/emulated_system.h"
#include "sys/startup.h"

namespace veltra::app {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using sys::RegHive;

namespace {

constexpr std::string_view kRestorePointRequested =
    "Restore point requested. Windows skips creating a new one if another restore point was created in the "
    "last 24 hours.";
constexpr std::string_view kSystemProtectionOff =
    "System Protection is turned off for the system drive. Turn it on in System Properties › System "
    "Protection to create restore points.";

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// The reply folder, opened once: a real folder, no link, of this user. The reply is created
// inside this very folder, whatever happens to its path meanwhile.
std::optional<Fd> open_reply_folder(const fs::path& reply) {
    Fd dir(::open(reply.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return dir;
}

// A new file only: a name already taken (a planted file or link) is not written through.
void write_reply(const Fd& dir, const std::string& name, const ElevatedResult& result) {
    const std::string text = json::dump_compact(json::to_json(result));
    Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

Result<ElevatedAction> decode_action(std::string_view encoded) {
    if (encoded.size() > kMaxEncodedAction)
        return fail(AppError::invalid_input("action too long"));
    auto bytes = base64url_decode(encoded);
    if (!bytes)
        return fail(AppError::invalid_input("malformed action"));
    const auto value = TRY(json::parse_strict(*bytes));
    auto action = TRY(json::read_elevated_action(value));
    TRY(validate_elevated_action(action));
    return action;
}

Result<std::string> create_restore_point(const emulated::EmulatedMachine& machine,
                                         std::string_view description) {
    const auto request =
        TRY(emulated::request_restore_point(machine, emulated::Elevation::Elevated, description));
    if (request.status == emulated::kRestoreStatusOk)
        return std::string(kRestorePointRequested);
    if (request.status == emulated::kRestoreStatusServiceDisabled)
        return fail(AppError::unsupported(std::string(kSystemProtectionOff)));
    return fail(AppError::os(fmt::format("System Restore returned error {}", request.status)));
}

Result<std::string> perform(const ElevatedAction& action) {
    auto machine = TRY(emulated::EmulatedMachine::open(emulated::default_machine_folder()));
    const emulated::EmulatedSystem system(machine, emulated::Elevation::Elevated);
    return std::visit(
        [&](const auto& a) -> Result<std::string> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, CreateRestorePointAction>) {
                return create_restore_point(*machine, a.description);
            } else if constexpr (std::is_same_v<T, DisableMachineRunAction>) {
                return disable_machine_run(system, a.view, a.name);
            } else if constexpr (std::is_same_v<T, RestoreMachineRunAction>) {
                return restore_machine_run(system, a.view, a.name);
            } else {
                TRY(emulated::set_dns_servers(*machine, emulated::Elevation::Elevated, a.adapter, a.ipv4,
                                              a.ipv6));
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
    const auto run_key = sys::machine_run_key(view);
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
    const auto run_key = sys::machine_run_key(view);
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
    if (!started_by_elevation_launcher())
        return fail(AppError::requires_admin("helper is not elevated"));
    return perform(action);
}

int run_elevated_helper(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1] != kResultSwitch)
        return 2;
    const fs::path reply = args[2];
    if (!check_result_path(reply))
        return 2;
    const auto folder = open_reply_folder(reply);
    if (!folder)
        return 2;

    Result<std::string> outcome = fail(AppError::other("the action did not run"));
    try {
        outcome = perform_encoded_action(args[0]);
    } catch (const std::exception& e) {
        outcome = fail(AppError::other(fmt::format("elevated helper failed: {}", e.what())));
    }
    const ElevatedResult result =
        outcome ? ElevatedResult{true, *outcome} : ElevatedResult{false, app_error_message(outcome.error())};
    write_reply(*folder, reply.filename().string(), result);
    return outcome ? 0 : 1;
}

}  // namespace veltra::app
