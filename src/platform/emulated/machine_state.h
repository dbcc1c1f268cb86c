#pragma once

// The sections of the emulated machine's state file as typed records, and the state of a
// freshly made machine. Sections that this file does not know are left to their owners.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::platform::emulated {

// --- registry -----------------------------------------------------------------------------

struct RegistryEntry {
    std::string name;  // as first written
    sys::RegData data;
};

struct RegistryKey {
    std::string path;  // parts joined by "\", each part as first written
    std::vector<RegistryEntry> values;

    // Names are compared ignoring ASCII case, as Windows does.
    const RegistryEntry* find(std::string_view name) const;
    // Replaces the data of an existing value in its place, or appends a new one.
    void set(std::string_view name, sys::RegData data);
    // False when there was no such value.
    bool remove(std::string_view name);
};

// One hive: every key by its whole path, parents before children.
struct RegistryHive {
    std::vector<RegistryKey> keys;

    const RegistryKey* find(std::string_view path) const;
    RegistryKey* find(std::string_view path);
    // The key, created with its missing parents.
    RegistryKey& create(std::string_view path);
};

Result<RegistryHive> read_hive(const json::Json& state, sys::RegHive hive);
void write_hive(json::Json& state, sys::RegHive hive, const RegistryHive& keys);

// A hive with its keys and their values found by name without a walk through the hive, under
// the same rules as RegistryHive::find and RegistryKey::find (ASCII case ignored, the first
// of equal names wins). It answers for the hive it was made from, which it keeps.
class RegistryIndex {
  public:
    explicit RegistryIndex(RegistryHive hive);

    const RegistryKey* find(std::string_view path) const;
    const RegistryEntry* find(std::string_view path, std::string_view name) const;

  private:
    // The key's position in m_hive.keys, or the number of keys when there is none.
    std::size_t key_at(std::string_view path) const;

    RegistryHive m_hive;
    // Lowered path -> position in m_hive.keys.
    std::unordered_map<std::string, std::size_t> m_keys;
    // Beside m_hive.keys: lowered value name -> position in the key's values.
    std::vector<std::unordered_map<std::string, std::size_t>> m_values;
};

// --- system parameters --------------------------------------------------------------------

// A Windows 11 default for each setting.
sys::SpiValue default_spi_value(sys::SpiSetting setting);
// The stored value, or the default when none is stored.
Result<sys::SpiValue> read_spi(const json::Json& state, sys::SpiSetting setting);
void write_spi(json::Json& state, sys::SpiSetting setting, const sys::SpiValue& value);

// --- power --------------------------------------------------------------------------------

struct PowerSettingEntry {
    std::string subgroup;
    std::string setting;
    std::uint32_t ac = 0;
};

struct PowerScheme {
    std::string guid;
    std::string name;
    // The personality GUID text; none when the scheme has no personality value.
    std::optional<std::string> personality;
    std::vector<PowerSettingEntry> settings;

    const PowerSettingEntry* find(std::string_view subgroup, std::string_view setting) const;
    PowerSettingEntry* find(std::string_view subgroup, std::string_view setting) {
        return const_cast<PowerSettingEntry*>(std::as_const(*this).find(subgroup, setting));
    }
};

struct PowerState {
    // None: the active scheme cannot be read.
    std::optional<std::string> active;
    std::vector<PowerScheme> schemes;

    const PowerScheme* find(std::string_view guid) const;
    PowerScheme* find(std::string_view guid) {
        return const_cast<PowerScheme*>(std::as_const(*this).find(guid));
    }
};

Result<PowerState> read_power(const json::Json& state);
void write_power(json::Json& state, const PowerState& power);

// None: the power-status call fails.
std::optional<sys::PowerStatus> read_power_status(const json::Json& state);
void write_power_status(json::Json& state, const std::optional<sys::PowerStatus>& status);

// --- settings-change broadcasts -----------------------------------------------------------

// The most recent setting names sent (the oldest are dropped beyond kBroadcastLogLimit, so
// the file does not grow without end), how many were sent in all, and how many association
// notices followed.
struct BroadcastLog {
    std::vector<std::string> settings;
    std::uint64_t settings_sent = 0;
    std::uint64_t association_changes = 0;
    bool operator==(const BroadcastLog&) const = default;
};

inline constexpr std::size_t kBroadcastLogLimit = 256;

Result<BroadcastLog> read_broadcasts(const json::Json& state);
void write_broadcasts(json::Json& state, const BroadcastLog& log);

// --- the whole machine --------------------------------------------------------------------

// A believable Windows 11 23H2 with the usual three power schemes and no battery.
json::Json default_machine_state();

}  // namespace veltra::platform::emulated
