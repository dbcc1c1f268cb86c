// The shared SystemAccess cases on the emulated machine of the linux build.

#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "support/temp_dir.h"
#include "sys/system_access_contract.h"

namespace veltra::test {
namespace {

namespace emulated = platform::emulated;

class EmulatedWorld final : public ContractWorld {
  public:
    // A constructor cannot return an error, so a failed open is recorded as a test failure and
    // leaves `m_system` null. ok() has to be asked before system() or the raw calls, which
    // dereference it unchecked.
    EmulatedWorld() {
        auto machine = emulated::EmulatedMachine::open(m_dir / "machine", "tester");
        if (!machine) {
            ADD_FAILURE() << app_error_debug(machine.error());
            return;
        }
        m_system = std::make_unique<emulated::EmulatedSystem>(*machine, emulated::Elevation::Elevated);
    }

    bool ok() const { return m_system != nullptr; }
    const sys::SystemAccess& system() const override { return *m_system; }
    Result<> write_raw(sys::RegHive hive, std::string_view path, std::string_view name,
                       const sys::RegData& data) const override {
        return m_system->write_raw_registry_value(hive, path, name, data);
    }
    Result<std::optional<sys::RegData>> read_raw(sys::RegHive hive, std::string_view path,
                                                 std::string_view name) const override {
        return m_system->read_raw_registry_value(hive, path, name);
    }
    // Every world is a machine of its own.
    std::string scratch_key() const override { return "Software\\VeltraContract"; }

  private:
    // Declared before `m_system`, because members are destroyed in reverse order: the system goes
    // first, and the folder holding its machine after it.
    TempDir m_dir;
    std::unique_ptr<emulated::EmulatedSystem> m_system;
};

// Gives null when the machine did not open, so a half-built world is never handed out.
std::unique_ptr<ContractWorld> open_world() {
    auto world = std::make_unique<EmulatedWorld>();
    if (!world->ok())
        return nullptr;
    return world;
}

// The shared cases get the function and not a finished world, so they can open worlds of their
// own.
INSTANTIATE_TEST_SUITE_P(Emulated, SystemAccessContract,
                         ::testing::Values(ContractBackend{"emulated", open_world}), contract_backend_name);

}  // namespace
}  // namespace veltra::test
