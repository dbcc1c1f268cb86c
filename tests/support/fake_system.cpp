/*
 * Keeps registry values, system parameters and power settings in maps and serves the system
 * interface from them. An interface call first asks whether a planted fault fires, then reads or
 * changes the maps, and a change that succeeds adds a log line. The direct accessors skip both
 * faults and log, so tests can prepare and inspect state without disturbing either. Interface
 * methods are const, which is why the state they change is mutable.
 */
#include "support/fake_system.h"

#include <algorithm>

#include <fmt/format.h>

namespace veltra::test {

using namespace veltra::sys;

FakeSystem::FakeSystem() {
    plans = {
        {std::string(kBalancedScheme), "Balanced", false, false},
        {std::string(kHighPerformanceScheme), "High performance", false, true},
        {std::string(kPowerSaverScheme), "Power saver", false, false},
    };
    // The active scheme lives in this string; the flags in the plans are filled in when they are
    // listed.
    m_active = std::string(kBalancedScheme);
}

std::string FakeSystem::lower(std::string_view text) {
    std::string out(text);
    // Only A to Z are folded, so bytes of non-ASCII text pass through unchanged and two names
    // differing in the case of an accented letter stay distinct.
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// Lookups and stores in the registry map go through this key, which is what makes them ignore
// case.
FakeSystem::RegKey FakeSystem::key(RegHive hive, std::string_view path, std::string_view name) {
    return {hive, lower(path), lower(name)};
}

void FakeSystem::fail(FakeOp op, AppError error, int skip, int times) {
    // No value means that the fault matches every call of this operation.
    m_faults.push_back(Fault{op, std::nullopt, std::move(error), skip, times});
}

void FakeSystem::fail_registry(std::string_view path, std::string_view name, FakeOp op, AppError error,
                               int skip, int times) {
    // The text must be built just as the registry methods build theirs, path, backslash, name,
    // then lower-cased, or the fault would never match. The hive is not part of it.
    m_faults.push_back(Fault{op, lower(fmt::format("{}\\{}", path, name)), std::move(error), skip, times});
}

// Faults are tried in the order they were added, and the first one ready to fire wins. With skip 1
// and times 2, the first matching call passes, the second and third fail, and the fourth passes
// again.
std::optional<AppError> FakeSystem::fault(FakeOp op, std::optional<std::string> value) const {
    for (auto& f : m_faults) {
        // A spent fault stays in the list with times 0 and is passed over. A fault tied to a value
        // needs a call that names the same value.
        if (f.op != op || (f.value && f.value != value) || f.times == 0)
            continue;
        if (f.skip > 0) {
            // The skipped call counts against this fault, but the search goes on, so a later fault
            // can still fail the same call.
            --f.skip;
            continue;
        }
        // A negative count is left alone, so such a fault keeps firing until the faults are
        // cleared.
        if (f.times > 0)
            --f.times;
        return f.error;
    }
    return std::nullopt;
}

void FakeSystem::put(RegHive hive, std::string_view path, std::string_view name, RegValue value) {
    m_registry[key(hive, path, name)] = std::move(value);
}

void FakeSystem::erase(RegHive hive, std::string_view path, std::string_view name) {
    m_registry.erase(key(hive, path, name));
}

std::optional<RegValue> FakeSystem::get(RegHive hive, std::string_view path, std::string_view name) const {
    auto it = m_registry.find(key(hive, path, name));
    if (it == m_registry.end())
        return std::nullopt;
    return it->second;
}

void FakeSystem::drop_writes(RegHive hive, std::string_view path, std::string_view name) {
    // Kept apart from the stored values, so put and erase still work on a value whose writes are
    // dropped.
    m_dropped.push_back(key(hive, path, name));
}

void FakeSystem::put_power(std::string_view scheme, PowerSettingKind kind, std::uint32_t value) {
    m_power[{lower(scheme), kind}] = value;
}

std::optional<std::uint32_t> FakeSystem::power(std::string_view scheme, PowerSettingKind kind) const {
    auto it = m_power.find({lower(scheme), kind});
    if (it == m_power.end())
        return std::nullopt;
    return it->second;
}

Result<std::optional<RegValue>> FakeSystem::read_registry_value(RegHive hive, std::string_view path,
                                                                std::string_view name) const {
    // The namespace is spelled out because the member function fail would otherwise hide the free
    // one. An absent value is not an error: the result then succeeds with an empty optional.
    if (auto e = fault(FakeOp::ReadRegistry, lower(fmt::format("{}\\{}", path, name))))
        return veltra::fail(*e);
    return get(hive, path, name);
}

Result<> FakeSystem::write_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                          const RegValue& value) const {
    if (auto e = fault(FakeOp::WriteRegistry, lower(fmt::format("{}\\{}", path, name))))
        return veltra::fail(*e);
    // A dropped write still reaches the log and reports success, so only reading the value back
    // shows that nothing changed.
    if (!dropped(key(hive, path, name)))
        m_registry[key(hive, path, name)] = value;
    m_log.push_back(fmt::format("write {}\\{}", hive_path_text(hive, path), name));
    return {};
}

Result<> FakeSystem::delete_registry_value(RegHive hive, std::string_view path, std::string_view name) const {
    if (auto e = fault(FakeOp::DeleteRegistry, lower(fmt::format("{}\\{}", path, name))))
        return veltra::fail(*e);
    // Deleting a value that does not exist succeeds too and is logged.
    if (!dropped(key(hive, path, name)))
        m_registry.erase(key(hive, path, name));
    m_log.push_back(fmt::format("delete {}\\{}", hive_path_text(hive, path), name));
    return {};
}

Result<RegistryEntries> FakeSystem::list_registry_values(RegHive hive, std::string_view path) const {
    if (auto e = fault(FakeOp::ListRegistry))
        return veltra::fail(*e);
    RegistryEntries out;
    // Takes only values directly under this path, not those of its subkeys. Names come back
    // lower-cased, as the keys hold them, and an unknown path gives an empty list.
    for (const auto& [k, v] : m_registry)
        if (std::get<0>(k) == hive && std::get<1>(k) == lower(path))
            out.emplace_back(std::get<2>(k), v);
    return out;
}

Result<SpiValue> FakeSystem::get_spi(SpiSetting setting) const {
    if (auto e = fault(FakeOp::GetSpi))
        return veltra::fail(*e);
    // A stored value wins; a parameter never set reads as the default of its kind, so callers get
    // the right variant without any setup.
    if (auto it = m_spi.find(setting); it != m_spi.end())
        return it->second;
    switch (spi_setting_value_kind(setting)) {
        case SpiValueKind::Bool:
            return SpiBool{false};
        case SpiValueKind::Mouse:
            return SpiMouse{};
        case SpiValueKind::Flags:
            return SpiFlags{};
        case SpiValueKind::Number:
            return SpiNumber{};
    }
    return SpiBool{false};
}

Result<> FakeSystem::set_spi(SpiSetting setting, const SpiValue& value) const {
    if (auto e = fault(FakeOp::SetSpi))
        return veltra::fail(*e);
    // Checked before storing, so a rejected value leaves neither a change nor a log line.
    TRY(check_spi_value(setting, value));
    m_spi[setting] = value;
    m_log.push_back(fmt::format("spi {}", json::enum_name(setting)));
    return {};
}

Result<std::vector<PowerPlan>> FakeSystem::list_power_schemes() const {
    if (auto e = fault(FakeOp::ListSchemes))
        return veltra::fail(*e);
    // The flags are set on a copy, so the public plans stay as the test left them. If no plan
    // matches the active id, none is marked active.
    auto out = plans;
    for (auto& p : out)
        p.active = equals_ignoring_ascii_case(p.guid, m_active);
    return out;
}

Result<std::string> FakeSystem::active_power_scheme() const {
    if (auto e = fault(FakeOp::ActiveScheme))
        return veltra::fail(*e);
    return m_active;
}

Result<> FakeSystem::set_active_power_scheme(std::string_view guid) const {
    if (auto e = fault(FakeOp::SetActiveScheme))
        return veltra::fail(*e);
    // The id is only parsed, not looked up among the plans, so a scheme that is not listed can
    // become active.
    TRY(parse_power_guid(guid, "invalid power scheme id"));
    m_active = lower(guid);
    m_log.push_back(fmt::format("scheme {}", m_active));
    return {};
}

Result<std::uint32_t> FakeSystem::read_power_setting(std::string_view scheme,
                                                     PowerSettingKind setting) const {
    if (auto e = fault(FakeOp::ReadPowerSetting))
        return veltra::fail(*e);
    auto value = power(scheme, setting);
    // Unlike a missing registry value, a missing power setting is an error, so tests must put the
    // settings they expect to read.
    if (!value)
        return veltra::fail(AppError::unsupported(std::string(kMissingPowerSetting)));
    return *value;
}

// Like Windows: the value is written first, then the active scheme is activated again, and an
// error of that second step is returned with the value already changed.
Result<> FakeSystem::write_power_setting(std::string_view scheme, PowerSettingKind setting,
                                         std::uint32_t value) const {
    if (auto e = fault(FakeOp::WritePowerSetting))
        return veltra::fail(*e);
    m_power[{lower(scheme), setting}] = value;
    m_log.push_back(fmt::format("power {} {}={}", lower(scheme), json::enum_name(setting), value));
    // The helper is handed this object, so what it calls here meets the same faults and log as a
    // direct call.
    return reactivate_if_active(*this, scheme);
}

}  // namespace veltra::test
