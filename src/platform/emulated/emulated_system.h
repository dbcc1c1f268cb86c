#pragma once

// `SystemAccess` on the emulated machine. Registry values are kept as Windows keeps them (a
// type number and raw bytes) and read back through the same conversion as on Windows, so
// short, odd and unterminated data behave as they would there.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_state.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

// The elevated helper started by our own launcher may write machine-wide state; no other
// process may.
enum class Elevation : std::uint8_t { Standard, Elevated };

// The fallible operations, for injected failures.
enum class Operation : std::uint8_t {
    ReadRegistryValue,
    WriteRegistryValue,
    DeleteRegistryValue,
    ListRegistryValues,
    GetSpi,
    SetSpi,
    ListPowerSchemes,
    ActivePowerScheme,
    SetActivePowerScheme,
    ReadPowerSetting,
    WritePowerSetting,
};

inline constexpr std::size_t kOperationCount = 11;

// The system's message text for a Windows error code, for the codes this machine produces.
std::string emulated_error_message(std::uint32_t code);
// windows_error with the emulated machine's message text.
AppError emulated_windows_error(std::uint32_t code, std::string_view context);

class HeldReads;

class EmulatedSystem final : public sys::SystemAccess {
  public:
    explicit EmulatedSystem(std::shared_ptr<const EmulatedMachine> machine,
                            Elevation elevation = Elevation::Standard);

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
    std::uint32_t build_number() const override;
    bool is_admin() const override { return m_elevation == Elevation::Elevated; }
    bool on_battery() const override;
    bool has_battery() const override;
    // Holds the machine for its whole life: one lock and one check of the state file for all
    // of its reads.
    Result<std::unique_ptr<const sys::SystemReads>> read_batch() const override;

    const EmulatedMachine& machine() const { return *m_machine; }

    // --- for tests ----------------------------------------------------------------------

    // The call of `op` after the next `skip` calls fails once with `error`, changing nothing.
    void fail_next(Operation op, AppError error, std::uint32_t skip = 0) const;
    // Every call of `op` fails with `error` until the failures are cleared.
    void fail_always(Operation op, AppError error) const;
    void clear_failures() const;
    // How many times `op` was called, failed calls included.
    std::uint32_t call_count(Operation op) const;

    // The stored type and bytes of a value, written or read as they are: no conversion, no
    // administrator check, no broadcast.
    Result<> write_raw_registry_value(sys::RegHive hive, std::string_view path, std::string_view name,
                                      const sys::RegData& data) const;
    Result<std::optional<sys::RegData>> read_raw_registry_value(sys::RegHive hive, std::string_view path,
                                                                std::string_view name) const;

    // The settings-change broadcasts sent so far.
    Result<BroadcastLog> broadcasts() const;
    Result<> clear_broadcasts() const;

    // What the power-status call answers; none makes it fail.
    Result<> set_power_status(const std::optional<sys::PowerStatus>& status) const;

  private:
    friend class HeldReads;

    // The reads, on `batch` when given, else each under a lock of its own.
    Result<std::optional<sys::RegValue>> read_registry_value_in(const HeldReads* batch, sys::RegHive hive,
                                                                std::string_view path,
                                                                std::string_view name) const;
    Result<sys::RegistryEntries> list_registry_values_in(const HeldReads* batch, sys::RegHive hive,
                                                         std::string_view path) const;
    Result<std::optional<sys::RegData>> read_raw_registry_value_in(const HeldReads* batch, sys::RegHive hive,
                                                                   std::string_view path,
                                                                   std::string_view name) const;
    Result<sys::SpiValue> get_spi_in(const HeldReads* batch, sys::SpiSetting setting) const;
    Result<std::vector<sys::PowerPlan>> list_power_schemes_in(const HeldReads* batch) const;
    Result<std::string> active_power_scheme_in(const HeldReads* batch) const;
    Result<std::uint32_t> read_power_setting_in(const HeldReads* batch, std::string_view scheme,
                                                sys::PowerSettingKind setting) const;
    std::uint32_t build_number_in(const HeldReads* batch) const;

    struct Injection {
        std::optional<AppError> error;
        std::uint32_t skip = 0;
        bool always = false;
    };

    // The injected failure for this call of `op`, if any; counts the call.
    std::optional<AppError> injected(Operation op) const;
    // Refuses a machine-wide change without elevation, as Windows answers access denied.
    Result<> check_write_access(sys::RegHive hive, std::string_view path) const;

    std::shared_ptr<const EmulatedMachine> m_machine;
    Elevation m_elevation;
    mutable std::mutex m_mutex;
    mutable std::array<Injection, kOperationCount> m_injections{};
    mutable std::array<std::uint32_t, kOperationCount> m_calls{};
};

}  // namespace veltra::platform::emulated
