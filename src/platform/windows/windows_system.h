#pragma once

// `SystemAccess` on the Windows functions. Every key is opened in the 64-bit registry view;
// the 32-bit view of a machine key is its "WOW6432Node" path. The power-scheme functions are
// looked up in powrprof.dll when first needed, so the program also starts on a Windows that
// lacks some of them; a missing one fails its operation only.

#include <cstdint>
#include <memory>

#include "sys/system_access.h"

namespace veltra::platform::windows {

class WindowsSystem final : public sys::SystemAccess {
  public:
    // Reads the build number once (sys::windows_build); 0 when it cannot be read.
    static std::shared_ptr<WindowsSystem> create();
    explicit WindowsSystem(std::uint32_t build = 0) : m_build(build) {}

    Result<std::optional<sys::RegValue>> read_registry_value(sys::RegHive hive, std::string_view path,
                                                             std::string_view name) const override;
    Result<> write_registry_value(sys::RegHive hive, std::string_view path, std::string_view name,
                                  const sys::RegValue& value) const override;
    Result<> delete_registry_value(sys::RegHive hive, std::string_view path,
                                   std::string_view name) const override;
    Result<sys::RegistryEntries> list_registry_values(sys::RegHive hive,
                                                      std::string_view path) const override;
    Result<sys::SpiValue> get_spi(sys::SpiSetting setting) const override;
    Result<> set_spi(sys::SpiSetting setting, const sys::SpiValue& value) const override;
    Result<std::vector<sys::PowerPlan>> list_power_schemes() const override;
    Result<std::string> active_power_scheme() const override;
    Result<> set_active_power_scheme(std::string_view guid) const override;
    Result<std::uint32_t> read_power_setting(std::string_view scheme,
                                             sys::PowerSettingKind setting) const override;
    Result<> write_power_setting(std::string_view scheme, sys::PowerSettingKind setting,
                                 std::uint32_t value) const override;
    std::uint32_t build_number() const override { return m_build; }
    bool is_admin() const override;
    bool on_battery() const override;
    bool has_battery() const override;

  private:
    std::uint32_t m_build;
};

// The stored type and bytes of a value, written as they are: no conversion, no broadcast.
// For tests of data that the value model never writes (short, odd, unterminated).
Result<> write_raw_registry_value(sys::RegHive hive, std::string_view path, std::string_view name,
                                  const sys::RegData& data);
// Deletes a key with everything under it; a missing key is success.
Result<> delete_registry_tree(sys::RegHive hive, std::string_view path);

}  // namespace veltra::platform::windows
