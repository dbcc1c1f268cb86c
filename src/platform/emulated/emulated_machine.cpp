#include "platform/emulated/emulated_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "persistence/store.h"
#include "platform/emulated/machine_state.h"

namespace veltra::platform::emulated {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The passwd entry of the effective user, which stays right under a bare environment.
struct UserEntry {
    std::string name;
    std::string home;
};

std::optional<UserEntry> effective_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

}  // namespace

fs::path default_machine_folder() {
    if (auto machine = env("VELTRA_MACHINE"); !machine.empty())
        return machine;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (auto data = env("XDG_DATA_HOME"); !data.empty() && fs::path(data).is_absolute()) {
        return fs::path(data) / "veltra" / "machine";
    }
    std::string home = env("HOME");
    if (home.empty()) {
        if (auto user = effective_user())
            home = user->home;
    }
    return fs::path(home) / ".local" / "share" / "veltra" / "machine";
}

std::string linux_login_name() {
    if (auto user = effective_user(); user && !user->name.empty())
        return user->name;
    for (const char* name : {"USER", "LOGNAME"}) {
        if (auto value = env(name); !value.empty() && value.find('/') == std::string::npos)
            return value;
    }
    return "user";
}

// --- lock ---------------------------------------------------------------------------------

Result<MachineLock> MachineLock::acquire(const fs::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(AppError::io(last_error(), lock_file.string()));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        auto error = AppError::io(last_error(), lock_file.string());
        ::close(fd);
        return fail(std::move(error));
    }
    return MachineLock(fd);
}

MachineLock::MachineLock(MachineLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

MachineLock::~MachineLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

// --- machine ------------------------------------------------------------------------------

Result<std::shared_ptr<EmulatedMachine>> EmulatedMachine::open(fs::path folder, std::string login) {
    if (login.empty() || login.find('/') != std::string::npos || login == "." || login == "..") {
        return fail(AppError::invalid_input("invalid user name for the emulated machine"));
    }
    const fs::path drive = folder / kDriveFolder;
    const fs::path profile = drive / "Users" / login;
    const std::array<fs::path, 14> folders{
        drive / "Windows" / "Temp",
        drive / "Windows" / "System32",
        drive / "Program Files",
        drive / "Program Files (x86)",
        drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp",
        drive / "$Recycle.Bin",
        drive / "Users" / "Public",
        profile / "AppData" / "Local" / "Temp",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup",
        profile / "AppData" / "LocalLow",
        profile / "Desktop",
        profile / "Documents",
        profile / "Downloads",
        drive / "Users" / "Default",
    };
    for (const auto& path : folders) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec)
            return fail(AppError::io(ec, path.string()));
    }
    std::shared_ptr<EmulatedMachine> machine(new EmulatedMachine(std::move(folder), std::move(login)));
    // The first process to get here writes the default; the others find it written.
    auto lock = TRY(MachineLock::acquire(machine->m_folder / kMachineLockFile));
    std::error_code ec;
    if (!fs::exists(machine->state_file(), ec))
        TRY(machine->save_locked(default_machine_state()));
    return machine;
}

json::Json EmulatedMachine::load_locked() const {
    const fs::path file = state_file();
    auto text = persistence::read_store_text(file);
    if (text.kind != persistence::StoreTextKind::Text)
        return default_machine_state();
    auto parsed = json::parse_strict(text.text);
    if (!parsed || !parsed->is_object()) {
        persistence::report_corrupt_store(
            file, parsed ? AppError::data_format("the machine state is not an object") : parsed.error());
        return default_machine_state();
    }
    return std::move(*parsed);
}

Result<> EmulatedMachine::save_locked(const json::Json& state) const {
    return persistence::save_json_store(state_file(), state);
}

}  // namespace veltra::platform::emulated
