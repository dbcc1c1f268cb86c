#pragma once

// The emulated Windows machine of the linux build: one folder holding the machine's Windows
// state (`machine.json`) and its `C:` drive (`C/`). The desktop process and the elevated
// helper share it, so every access locks the folder, reads the state, changes it and writes
// it back whole before unlocking.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json.h"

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

  private:
    explicit MachineLock(int fd) : m_fd(fd) {}
    int m_fd;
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
        const json::Json state = load_locked();
        return look(state);
    }

    // Runs `change(Json& state) -> Result<T>` and, when it succeeds, writes the changed state;
    // a failed change leaves the machine as it was. Sections that `change` does not touch are
    // written back unchanged.
    template <class F>
    auto update(F&& change) const -> std::invoke_result_t<F, json::Json&> {
        auto lock = TRY(MachineLock::acquire(m_folder / kMachineLockFile));
        json::Json state = load_locked();
        auto result = change(state);
        if (result)
            TRY(save_locked(state));
        return result;
    }

  private:
    EmulatedMachine(std::filesystem::path folder, std::string login)
        : m_folder(std::move(folder)), m_login(std::move(login)) {}

    // The stored state; a missing file gives the default machine, and one that does not
    // parse is set aside (as every store is) and also gives the default.
    json::Json load_locked() const;
    Result<> save_locked(const json::Json& state) const;

    std::filesystem::path m_folder;
    std::string m_login;
};

}  // namespace veltra::platform::emulated
