#pragma once

// An in-memory SystemAccess for tests: a case-insensitive registry, system parameters and
// power schemes, a log of every change it made, and faults that can be set per operation.
// Not thread-safe; tests drive it from one thread.

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra {

// Readable failures in the tests that compare errors.
inline void PrintTo(const AppError& error, std::ostream* out) { *out << app_error_debug(error); }

}  // namespace veltra

namespace veltra::test {

enum class FakeOp {
    ReadRegistry,
    WriteRegistry,
    DeleteRegistry,
    ListRegistry,
    GetSpi,
    SetSpi,
    ListSchemes,
    ActiveScheme,
    SetActiveScheme,
    ReadPowerSetting,
    WritePowerSetting,
};

class FakeSystem : public sys::SystemAccess {
  public:
    // Balanced (active), High performance and Power saver, no power setting values.
    FakeSystem();

    // After `skip` successful calls of `op`, the next `times` calls fail with `error` (times
    // < 0: every call from then on). A failing call changes nothing.
    void fail(FakeOp op, AppError error, int skip = 0, int times = 1);
    // Faults only on calls that touch this registry value or system parameter.
    void fail_registry(std::string_view path, std::string_view name, FakeOp op, AppError error, int skip = 0,
                       int times = 1);
    void clear_faults() { m_faults.clear(); }

    // The changes made, in order: "write HKCU\{path}\{name}", "delete HKCU\{path}\{name}",
    // "spi {setting}", "scheme {guid}", "power {scheme} {setting}={value}".
    const std::vector<std::string>& log() const { return m_log; }
    void clear_log() { m_log.clear(); }

    // Direct access to the state, without faults or log.
    void put(sys::RegHive hive, std::string_view path, std::string_view name, sys::RegValue value);
    void erase(sys::RegHive hive, std::string_view path, std::string_view name);
    std::optional<sys::RegValue> get(sys::RegHive hive, std::string_view path, std::string_view name) const;
    void put_spi(sys::SpiSetting setting, sys::SpiValue value) { m_spi[setting] = std::move(value); }
    void put_power(std::string_view scheme, sys::PowerSettingKind kind, std::uint32_t value);
    std::optional<std::uint32_t> power(std::string_view scheme, sys::PowerSettingKind kind) const;
    void put_active(std::string_view guid) { m_active = lower(guid); }
    // Writes and deletes of this registry value report success and change nothing, as when a
    // policy keeps the value in place.
    void drop_writes(sys::RegHive hive, std::string_view path, std::string_view name);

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
    std::uint32_t build_number() const override { return 22631; }
    bool is_admin() const override { return false; }
    bool on_battery() const override { return false; }
    bool has_battery() const override { return false; }

    std::vector<sys::PowerPlan> plans;

  private:
    using RegKey = std::tuple<sys::RegHive, std::string, std::string>;
    struct Fault {
        FakeOp op;
        std::optional<std::string> value;  // "{path}\{name}" lower-cased, or any
        AppError error;
        int skip;
        int times;
    };

    static std::string lower(std::string_view text);
    static RegKey key(sys::RegHive hive, std::string_view path, std::string_view name);
    bool dropped(const RegKey& k) const { return std::ranges::find(m_dropped, k) != m_dropped.end(); }
    // The error of a fault that fires on this call, counting the call against it.
    std::optional<AppError> fault(FakeOp op, std::optional<std::string> value = std::nullopt) const;

    mutable std::map<RegKey, sys::RegValue> m_registry;
    std::vector<RegKey> m_dropped;
    mutable std::map<sys::SpiSetting, sys::SpiValue> m_spi;
    mutable std::string m_active;
    mutable std::map<std::pair<std::string, sys::PowerSettingKind>, std::uint32_t> m_power;
    mutable std::vector<Fault> m_faults;
    mutable std::vector<std::string> m_log;
};

}  // namespace veltra::test
