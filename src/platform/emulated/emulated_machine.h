#pragma once

// The emulated Windows machine of the linux build: one folder holding the machine's Windows
// state (`machine.json`) and its `C:` drive (`C/`). The desktop process and the elevated
// helper share it, so every access locks the folder, reads the state, changes it and writes
// it back whole before unlocking. The parsed state is kept between accesses and read again
// only when the file changed: every save advances a generation number kept in the lock file,
// and a file written by other means shows in its identity, size or times. Each registry hive
// of the kept state is indexed on its first read, so a registry read costs the same whatever
// the file's size.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "platform/emulated/machine_state.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform::emulated {

inline constexpr std::string_view kMachineStateFile = "machine.json";
inline constexpr std::string_view kMachineLockFile = "machine.lock";
inline constexpr std::string_view kDriveFolder = "C";

// $VELTRA_MACHINE, else $XDG_DATA_HOME/veltra/machine, else ~/.local/share/veltra/machine.
std::filesystem::path default_machine_folder();
// The Linux user's login name, which is also the Windows profile's name.
std::string linux_login_name();

// An exclusive flock on the machine's lock file, held while it lives.
class MachineLock {
  public:
    static Result<MachineLock> acquire(const std::filesystem::path& lock_file);
    MachineLock(MachineLock&& other) noexcept;
    MachineLock& operator=(MachineLock&&) = delete;
    ~MachineLock();

    // How many saves the machine has had; 0 for a fresh lock file.
    std::uint64_t generation() const;
    Result<> set_generation(std::uint64_t generation) const;

  private:
    explicit MachineLock(int fd) : m_fd(fd) {}
    int m_fd;
};

class EmulatedMachine;

// The machine locked for many reads in a row, its state checked once when taken. Others
// wait until it is dropped; nothing else may reach the machine on this thread meanwhile.
class HeldMachine {
  public:
    const json::Json& state() const { return *m_state; }
    // The index of one hive of the held state; fails when the hive cannot be read.
    Result<const RegistryIndex*> registry(sys::RegHive hive) const;

  private:
    friend class EmulatedMachine;
    HeldMachine(const EmulatedMachine& machine, MachineLock lock, std::unique_lock<std::mutex> guard,
                const json::Json& state)
        : m_machine(&machine), m_lock(std::move(lock)), m_guard(std::move(guard)), m_state(&state) {}

    const EmulatedMachine* m_machine;
    MachineLock m_lock;
    std::unique_lock<std::mutex> m_guard;
    const json::Json* m_state;
};

class EmulatedMachine {
  public:
    // Creates the folder, the C: drive's folders and a default `machine.json` where missing.
    static Result<std::shared_ptr<EmulatedMachine>> open(std::filesystem::path folder,
                                                         std::string login = linux_login_name());

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path state_file() const { return m_folder / kMachineStateFile; }
    std::filesystem::path drive() const { return m_folder / kDriveFolder; }
    const std::string& login() const { return m_login; }

    // Runs `look(const Json& state) -> Result<T>` on the current state.
    template <class F>
    auto read(F&& look) const -> std::invoke_result_t<F, const json::Json&> {
        auto lock = TRY(MachineLock::acquire(m_folder / kMachineLockFile));
        std::lock_guard guard(m_cache_mutex);
        return look(std::as_const(current_locked(lock)));
    }

    // Runs `look(const RegistryIndex& keys) -> Result<T>` on one hive of the current state.
    template <class F>
    auto read_registry(sys::RegHive hive, F&& look) const -> std::invoke_result_t<F, const RegistryIndex&> {
        auto lock = TRY(MachineLock::acquire(m_folder / kMachineLockFile));
        std::lock_guard guard(m_cache_mutex);
        return look(*TRY(registry_locked(lock, hive)));
    }

    // The current state, locked until the result is dropped.
    Result<HeldMachine> hold() const;

    // Runs `change(Json& state) -> Result<T>` and, when it succeeds, writes the changed state;
    // a failed change leaves the machine as it was. Sections that `change` does not touch are
    // written back unchanged.
    template <class F>
    auto update(F&& change) const -> std::invoke_result_t<F, json::Json&> {
        auto lock = TRY(MachineLock::acquire(m_folder / kMachineLockFile));
        std::lock_guard guard(m_cache_mutex);
        json::Json& state = current_locked(lock);
        // The change may touch the registry in any way.
        m_cache->registry = {};
        // A change that failed half-way may have left part of its work in the kept state.
        DropUnlessKept dropper{m_cache};
        auto result = change(state);
        if (!result)
            return result;
        TRY(save_locked(lock));
        dropper.keep = true;
        return result;
    }

    // A section of the state file that its owner cannot read, naming the file and, where
    // given, the section.
    AppError damaged_state(const AppError& read_error, std::string_view section = {}) const;
    // What a section's reader gave, its error as a damaged section's.
    template <class T>
    Result<T> from_state(Result<T> read, std::string_view section = {}) const {
        if (read)
            return read;
        return fail(damaged_state(read.error(), section));
    }

  private:
    friend class HeldMachine;
    EmulatedMachine(std::filesystem::path folder, std::string login)
        : m_folder(std::move(folder)), m_login(std::move(login)) {}

    // What tells one version of the state file from another.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{};
        std::timespec changed{};
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp stamp_of(const struct stat& st);
    struct Cache {
        std::uint64_t generation = 0;
        std::optional<FileStamp> stamp;  // none: there was no file
        // Held open so that the file's inode number cannot pass to a new file meanwhile.
        UniqueFd pinned;
        json::Json state;
        // Each hive of `state` by sys::RegHive, indexed on first use.
        std::array<std::optional<RegistryIndex>, 2> registry;
    };

    struct DropUnlessKept {
        std::optional<Cache>& cache;
        bool keep = false;
        ~DropUnlessKept() {
            if (!keep)
                cache.reset();
        }
    };

    // Opens the state file as it is now and records its stamp in `cache`.
    void pin_state_file(Cache& cache) const;
    // The kept state when the file is still the one it was read from, else the state read anew.
    json::Json& current_locked(const MachineLock& lock) const;
    // The index of one hive of the current state; fails when the hive cannot be read.
    Result<const RegistryIndex*> registry_locked(const MachineLock& lock, sys::RegHive hive) const;
    // The same of the kept state, which the caller has just made current.
    Result<const RegistryIndex*> kept_registry_locked(sys::RegHive hive) const;
    // The stored state; a missing file gives the default machine, and one that does not
    // parse is set aside (as every store is) and also gives the default.
    json::Json load_locked() const;
    // Writes the kept state and advances the generation; a failed write drops what is kept.
    Result<> save_locked(const MachineLock& lock) const;

    std::filesystem::path m_folder;
    std::string m_login;
    // Taken after the machine lock; it orders this process's threads around the kept state.
    mutable std::mutex m_cache_mutex;
    mutable std::optional<Cache> m_cache;
};

}  // namespace veltra::platform::emulated
