#pragma once

// One table of SystemAccess cases that every implementation must answer alike: the emulated
// machine (linux build) and WindowsSystem on the real registry (Windows build, under Wine in CI).
// Each backend's test file instantiates the suite with a factory of its worlds:
//
//   INSTANTIATE_TEST_SUITE_P(Emulated, SystemAccessContract,
//                            ::testing::Values(test::ContractBackend{"emulated", open_world}),
//                            test::contract_backend_name);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sys/system_access.h"

namespace veltra::test {

// What a case needs beyond the interface; one world per case.
class ContractWorld {
  public:
    virtual ~ContractWorld() = default;

    // May write both hives.
    virtual const sys::SystemAccess& system() const = 0;
    // The type and bytes exactly as given, and as stored.
    virtual Result<> write_raw(sys::RegHive hive, std::string_view path, std::string_view name,
                               const sys::RegData& data) const = 0;
    virtual Result<std::optional<sys::RegData>> read_raw(sys::RegHive hive, std::string_view path,
                                                         std::string_view name) const = 0;
    // A key path of each hive that no other case uses; the world removes it at the end.
    // Its "WOW6432Node" twin (see `wow64_key`) is removed as well.
    virtual std::string scratch_key() const = 0;
    // Why a group of cases cannot run on this backend (a system that does not implement it).
    virtual std::optional<std::string> skip_reason(std::string_view group) const {
        (void)group;
        return std::nullopt;
    }
};

struct ContractBackend {
    std::string name;
    std::function<std::unique_ptr<ContractWorld>()> open;
};

inline std::string contract_backend_name(const ::testing::TestParamInfo<ContractBackend>& info) {
    return info.param.name;
}

// The same key in the other registry view: "SOFTWARE\X" becomes "SOFTWARE\WOW6432Node\X".
std::string wow64_key(std::string_view native_key);

class SystemAccessContract : public ::testing::TestWithParam<ContractBackend> {
  protected:
    void SetUp() override;

    const sys::SystemAccess& system() const { return m_world->system(); }
    const ContractWorld& world() const { return *m_world; }
    // Why the backend cannot run `group`, if it cannot; printed when it is a reason.
    std::optional<std::string> skip_reason(std::string_view group) const;

  private:
    std::unique_ptr<ContractWorld> m_world;
};

}  // namespace veltra::test
