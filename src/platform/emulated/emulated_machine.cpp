/*
 * Keeps an emulated Windows machine as a folder tree for its drive and one JSON state file that
 * several processes can share. Each access takes the lock file first and the cache mutex second,
 * then asks current_locked for the state, which reloads the file only when its generation or stamp
 * has moved. A save writes the cached state, raises the generation in the lock file and stamps the
 * new file. State that cannot be read is set aside and replaced by the default machine.
 */
#include "platform/emulated/emulated_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "persistence/store.h"
#include "platform/emulated/emulated_launches.h"
#include "platform/emulated/emulated_network.h"
#include "platform/emulated/emulated_power_requests.h"
#include "platform/emulated/emulated_restore_points.h"
#include "platform/emulated/machine_state.h"

namespace veltra::platform::emulated {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one look the same to callers, which treat both as not given.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Must run right after the failed call, before another library call can change errno.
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
    // sysconf answers -1 when it has no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    // The entry's pointers lead into `buffer`, which ends with this function, so the strings are
    // copied out.
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

// Every section as its owner reads it. A file that parses but holds a section its owner cannot
// read would fail every operation on that section until edited by hand, so it is damaged.
Result<> check_machine_shape(const json::Json& state) {
    if (!state.is_object())
        return fail(AppError::data_format("the machine state is not an object"));
    // The readers run only for their errors; their results are dropped here and read again when
    // needed.
    for (const auto hive : {sys::RegHive::LocalMachine, sys::RegHive::CurrentUser})
        TRY(read_hive(state, hive));
    for (std::size_t i = 0; i < sys::kSpiSettingCount; ++i)
        TRY(read_spi(state, static_cast<sys::SpiSetting>(i)));
    TRY(read_power(state));
    // A missing or null battery section is accepted; only one that is present must read as a power
    // status.
    if (const auto battery = state.find("battery");
        battery != state.end() && !battery->is_null() && !read_power_status(state))
        return fail(AppError::data_format("the battery section is not a power status"));
    TRY(read_broadcasts(state));
    TRY(read_adapters(state));
    TRY(read_restore_points(state));
    TRY(read_launches(state));
    TRY(read_power_requests(state));
    return {};
}

}  // namespace

fs::path default_machine_folder() {
    // An explicit folder is used exactly as given, without the "veltra/machine" tail that the
    // other two choices get.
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
        // The name becomes a folder under "Users", and EmulatedMachine::open refuses one with a
        // slash, so such a value is passed over.
        if (auto value = env(name); !value.empty() && value.find('/') == std::string::npos)
            return value;
    }
    return "user";
}

// --- lock ---------------------------------------------------------------------------------

Result<MachineLock> MachineLock::acquire(const fs::path& lock_file) {
    // The file is opened without truncation because it also carries the generation. O_CLOEXEC
    // keeps a program started meanwhile from inheriting the descriptor and with it the lock.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(AppError::io(last_error(), lock_file.string()));
    // Waits until the holder lets go; a signal only restarts the wait. Each acquire opens the file
    // anew, so threads of one process shut each other out as well, and a thread that already holds
    // the lock would block itself here.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // Built before close, which could overwrite errno.
        auto error = AppError::io(last_error(), lock_file.string());
        ::close(fd);
        return fail(std::move(error));
    }
    return MachineLock(fd);
}

// The generation is the lock file's whole content, as decimal digits.
std::uint64_t MachineLock::generation() const {
    char text[32];
    ssize_t n;
    do {
        n = ::pread(m_fd, text, sizeof text, 0);
    } while (n < 0 && errno == EINTR);
    // A newly created lock file is empty, so its generation is 0.
    std::uint64_t generation = 0;
    if (n > 0)
        std::from_chars(text, text + n, generation);
    return generation;
}

Result<> MachineLock::set_generation(std::uint64_t generation) const {
    // Ample room: the largest 64-bit number has 20 digits.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, generation).ptr;
    const auto size = static_cast<std::size_t>(end - text);
    ssize_t n;
    do {
        n = ::pwrite(m_fd, text, size, 0);
    } while (n < 0 && errno == EINTR);
    // Never shorter than before, as the number only grows; trimmed all the same.
    if (n != static_cast<ssize_t>(size) || ::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        return fail(AppError::io(last_error(), "the machine's lock file"));
    return {};
}

// The moved-from lock is left with -1, so the descriptor is closed once, by the last owner.
MachineLock::MachineLock(MachineLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

MachineLock::~MachineLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

// --- machine ------------------------------------------------------------------------------

Result<std::shared_ptr<EmulatedMachine>> EmulatedMachine::open(fs::path folder, std::string login) {
    // The login is used as one path component below "Users"; a slash, "." or ".." would put the
    // profile somewhere else.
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
    // Folders that already exist are no error, so opening the same machine again leaves their
    // content alone.
    for (const auto& path : folders) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec)
            return fail(AppError::io(ec, path.string()));
    }
    // `folder` and `login` are moved from here, which is why the drive and profile paths are built
    // earlier.
    std::shared_ptr<EmulatedMachine> machine(new EmulatedMachine(std::move(folder), std::move(login)));
    // The first process to get here writes the default; the others find it written.
    auto lock = TRY(MachineLock::acquire(machine->m_folder / kMachineLockFile));
    std::lock_guard guard(machine->m_cache_mutex);
    std::error_code ec;
    if (!fs::exists(machine->state_file(), ec)) {
        (void)machine->current_locked(lock);  // the default, for there is no file yet
        // save_locked writes what the cache holds, so the cache has to be filled by the call
        // before it.
        TRY(machine->save_locked(lock));
    }
    return machine;
}

// The change time is compared too, so an edit that puts the old size and modification time back
// still shows.
bool EmulatedMachine::FileStamp::operator==(const FileStamp& other) const {
    const auto same_time = [](const std::timespec& a, const std::timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

EmulatedMachine::FileStamp EmulatedMachine::stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Ties the cache to the file now at the path. While the descriptor stays open its inode cannot be
// reused, so a replacement file cannot pass for this one by getting the same number. With no file
// the stamp stays empty.
void EmulatedMachine::pin_state_file(Cache& cache) const {
    // O_PATH: opening a FIFO put in the file's place must not wait for a writer.
    cache.pinned = UniqueFd(::open(state_file().c_str(), O_PATH | O_CLOEXEC));
    cache.stamp.reset();
    struct stat st {};
    if (cache.pinned.get() >= 0 && ::fstat(cache.pinned.get(), &st) == 0)
        cache.stamp = stamp_of(st);
}

// Needs the file lock and the cache mutex. The returned reference points into the cache and holds
// only until the next reload replaces it.
json::Json& EmulatedMachine::current_locked(const MachineLock& lock) const {
    const std::uint64_t generation = lock.generation();
    struct stat st {};
    const bool exists = ::stat(state_file().c_str(), &st) == 0;
    // The generation reveals saves made through save_locked, the stamp edits made by other means.
    // Two empty stamps are equal as well, so default state stays cached while there is no file.
    if (m_cache && m_cache->generation == generation) {
        const auto now = exists ? std::optional<FileStamp>(stamp_of(st)) : std::nullopt;
        if (m_cache->stamp == now)
            return m_cache->state;
    }
    // Stamped before reading: a write in between shows as a change next time, never as none.
    Cache fresh{
        .generation = generation, .stamp = std::nullopt, .pinned = UniqueFd(), .state = {}, .registry = {}};
    pin_state_file(fresh);
    fresh.state = load_locked();
    m_cache = std::move(fresh);
    return m_cache->state;
}

// Brings the cache up to date first, so the index belongs to the state now in the file.
Result<const RegistryIndex*> EmulatedMachine::registry_locked(const MachineLock& lock,
                                                              sys::RegHive hive) const {
    (void)current_locked(lock);
    return kept_registry_locked(hive);
}

// Hands both locks to the returned object, which keeps the state reference valid: nobody can
// reload or save while it lives.
Result<HeldMachine> EmulatedMachine::hold() const {
    auto lock = TRY(MachineLock::acquire(m_folder / kMachineLockFile));
    std::unique_lock guard(m_cache_mutex);
    const json::Json& state = current_locked(lock);
    return HeldMachine(*this, std::move(lock), std::move(guard), state);
}

// No check for a newer file is needed, since the held lock keeps other holders from saving in
// between.
Result<const RegistryIndex*> HeldMachine::registry(sys::RegHive hive) const {
    return m_machine->kept_registry_locked(hive);
}

// Builds a hive's index on first use and keeps it beside the state it was read from, so a reload
// drops both together. The cache must already be filled, and the pointer is good only as long as
// that cache.
Result<const RegistryIndex*> EmulatedMachine::kept_registry_locked(sys::RegHive hive) const {
    auto& index = m_cache->registry[static_cast<std::size_t>(hive)];
    if (!index) {
        auto keys = read_hive(m_cache->state, hive);
        if (!keys)
            return fail(damaged_state(keys.error()));
        index.emplace(std::move(*keys));
    }
    return &*index;
}

AppError EmulatedMachine::damaged_state(const AppError& read_error, std::string_view section) const {
    if (section.empty())
        return AppError::data_format(fmt::format("{}: {}", state_file().string(), read_error.detail()));
    return AppError::data_format(
        fmt::format("{}: {}: {}", state_file().string(), section, read_error.detail()));
}

// Always yields a usable state: a missing or unreadable file gives the default, and so does one
// that fails to parse or has a section its reader rejects, after it has been reported and set
// aside.
json::Json EmulatedMachine::load_locked() const {
    const fs::path file = state_file();
    auto text = persistence::read_store_text(file);
    if (text.kind != persistence::StoreTextKind::Text)
        return default_machine_state();
    auto parsed = json::parse_strict(text.text);
    const auto shaped = parsed ? check_machine_shape(*parsed) : Result<>(fail(parsed.error()));
    if (!shaped) {
        persistence::report_corrupt_store(file, shaped.error());
        return default_machine_state();
    }
    return std::move(*parsed);
}

// Expects the change already made in the cached state and the lock still held. The file is written
// before the generation is raised, so a failed write leaves the number as it was.
Result<> EmulatedMachine::save_locked(const MachineLock& lock) const {
    DropUnlessKept guard{m_cache};
    TRY(persistence::save_json_store(state_file(), m_cache->state));
    // For example, 7 becomes 8: a process that cached generation 7 finds the difference on its
    // next access and reloads.
    const std::uint64_t generation = lock.generation() + 1;
    TRY(lock.set_generation(generation));
    Cache& kept = *m_cache;
    kept.generation = generation;
    // The save renamed a new file into place, so the old stamp no longer fits; without a fresh one
    // the next access would reload what was just written.
    pin_state_file(kept);
    // Reached only when file, generation and stamp agree; both early returns above leave it unset.
    guard.keep = true;
    return {};
}

}  // namespace veltra::platform::emulated
