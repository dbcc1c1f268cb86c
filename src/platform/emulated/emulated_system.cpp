/*
 * Answers registry, system-parameter, power, battery and build-number calls from the JSON state of
 * an emulated machine. The reads that a batch also offers are written once, in methods ending in
 * `_in`: with a batch they use the state it holds, and with a null batch the machine is read for
 * that one call. A write loads its section inside the machine's update callback, changes it and
 * puts it back into the same JSON. The calls listed in Operation pass through injected() before
 * anything else, which counts them and may make them fail. Those counters and failures are the
 * object's own shared state, guarded by m_mutex.
 */
#include "platform/emulated/emulated_system.h"

#include <fmt/format.h>

namespace veltra::platform::emulated {

using json::Json;
using namespace sys;

namespace {

// Parsing and formatting again gives one spelling for each GUID, so ids can be compared as plain
// text. Text that is not a GUID comes back unchanged, so a scheme stored with an odd id can still
// be listed.
std::string canonical_guid(std::string_view text) {
    auto guid = parse_guid(text);
    return guid ? format_guid(*guid) : std::string(text);
}

// A missing personality and one that does not parse both count as not high performance; neither is
// an error for the caller.
bool has_high_performance_personality(const PowerScheme& scheme) {
    if (!scheme.personality)
        return false;
    auto guid = parse_guid(*scheme.personality);
    if (!guid)
        return false;
    const auto bytes = guid_bytes(*guid);
    return is_high_performance_personality(bytes);
}

// Works on the JSON that the caller is already updating, so a registry change and its broadcast
// belong to the same update. A path that calls for no notice returns before the log is read, and
// one path may raise both kinds of notice.
Result<> record_broadcast(Json& state, RegHive hive, std::string_view path, const EmulatedMachine& machine) {
    const BroadcastNotice notice = broadcast_notice(hive, path);
    if (!notice.setting && !notice.association_changed)
        return {};
    BroadcastLog log = TRY(machine.from_state(read_broadcasts(state)));
    if (notice.setting) {
        log.settings.emplace_back(*notice.setting);
        ++log.settings_sent;
    }
    if (notice.association_changed)
        ++log.association_changes;
    write_broadcasts(state, log);
    return {};
}

}  // namespace

// The reads of an EmulatedSystem on the machine held once for all of them. Used by one thread.
class HeldReads final : public SystemReads {
  public:
    HeldReads(const EmulatedSystem& system, HeldMachine held) : m_system(system), m_held(std::move(held)) {}

    Result<std::optional<RegValue>> read_registry_value(RegHive hive, std::string_view path,
                                                        std::string_view name) const override {
        // Passing `this` as the batch sends the call through the same code as a single read, so
        // injected failures and call counts apply inside a batch too.
        return m_system.read_registry_value_in(this, hive, path, name);
    }
    Result<RegistryEntries> list_registry_values(RegHive hive, std::string_view path) const override {
        return m_system.list_registry_values_in(this, hive, path);
    }
    Result<SpiValue> get_spi(SpiSetting setting) const override { return m_system.get_spi_in(this, setting); }
    Result<std::vector<PowerPlan>> list_power_schemes() const override {
        return m_system.list_power_schemes_in(this);
    }
    Result<std::string> active_power_scheme() const override { return m_system.active_power_scheme_in(this); }
    Result<std::uint32_t> read_power_setting(std::string_view scheme,
                                             PowerSettingKind setting) const override {
        return m_system.read_power_setting_in(this, scheme, setting);
    }
    std::uint32_t build_number() const override { return m_system.build_number_in(this); }

    const HeldMachine& held() const { return m_held; }
    // The power section, read once for all of the batch's power reads.
    Result<const PowerState*> power() const {
        // Parsed at the first power read, so a batch without power reads never parses the section.
        // The outcome is kept even when it is an error: later power reads then report that same
        // error without parsing again.
        if (!m_power)
            m_power = m_system.machine().from_state(read_power(m_held.state()));
        if (!*m_power)
            return fail(m_power->error());
        // The first dereference opens the optional and the second opens the Result. The pointer
        // leads into this batch's own copy, so it must not be used after the batch is gone.
        return &**m_power;
    }

  private:
    // Held by reference, so the EmulatedSystem must outlive each batch it hands out.
    const EmulatedSystem& m_system;
    HeldMachine m_held;
    // Empty means not read yet, while a failed Result inside means read and failed. It is mutable
    // because const reads fill it, and no lock guards it.
    mutable std::optional<Result<PowerState>> m_power;
};

namespace {

// `look` on the batch's state, else on the state under a lock of its own.
template <class F>
auto look_at_state(const EmulatedMachine& machine, const HeldReads* batch, F&& look) {
    // The return type is deduced from both returns, so `look` must give the same type that the
    // machine's read gives back.
    if (batch)
        return look(batch->held().state());
    return machine.read(std::forward<F>(look));
}

// `look` must return a Result, since TRY may leave early with the error of loading the hive. The
// index is borrowed for the length of the call, so `look` has to copy out whatever it returns.
template <class F>
auto look_at_registry(const EmulatedMachine& machine, const HeldReads* batch, RegHive hive, F&& look)
    -> std::invoke_result_t<F, const RegistryIndex&> {
    if (batch)
        return look(*TRY(batch->held().registry(hive)));
    return machine.read_registry(hive, std::forward<F>(look));
}

template <class F>
auto look_at_power(const EmulatedMachine& machine, const HeldReads* batch, F&& look)
    -> std::invoke_result_t<F, const PowerState&> {
    if (batch)
        return look(*TRY(batch->power()));
    // Without a batch the section is parsed anew for each call and lives only inside this
    // callback. `look` must therefore return values, not pointers or references into the
    // PowerState.
    return machine.read([&](const Json& state) -> std::invoke_result_t<F, const PowerState&> {
        const PowerState power = TRY(machine.from_state(read_power(state)));
        return look(power);
    });
}

}  // namespace

// The texts are fixed here, so messages do not depend on the host or its language. A code without
// a case is shown as its HRESULT in eight hex digits: 50 is 0x32 and gives "Unknown error
// (0x80070032)".
std::string emulated_error_message(std::uint32_t code) {
    switch (code) {
        case 0:
            return "The operation completed successfully.";
        case kErrorFileNotFound:
            return "The system cannot find the file specified.";
        case 3:
            return "The system cannot find the path specified.";
        case kErrorAccessDenied:
            return "Access is denied.";
        case 6:
            return "The handle is invalid.";
        case 13:
            return "The data is invalid.";
        case 87:
            return "The parameter is incorrect.";
        case kErrorMoreData:
            return "More data is available.";
        case kErrorNoMoreItems:
            return "No more data is available.";
        case 1009:
            return "The configuration registry database is corrupt.";
        case 1010:
            return "The configuration registry key is invalid.";
        case 1168:
            return "Element not found.";
        default:
            return fmt::format("Unknown error (0x{:08X})", hresult_from_win32(code));
    }
}

AppError emulated_windows_error(std::uint32_t code, std::string_view context) {
    return windows_error(code, context, emulated_error_message(code));
}

// The elevation is set here and does not change afterwards; is_admin() and the registry write
// check both rest on it.
EmulatedSystem::EmulatedSystem(std::shared_ptr<const EmulatedMachine> machine, Elevation elevation)
    : m_machine(std::move(machine)), m_elevation(elevation) {}

// --- registry -----------------------------------------------------------------------------

Result<> EmulatedSystem::check_write_access(RegHive hive, std::string_view path) const {
    // Only the LocalMachine hive asks for elevation; a write to another hive passes for a standard
    // process too. The error carries the hive and path as its context.
    if (hive == RegHive::LocalMachine && !is_admin()) {
        return fail(emulated_windows_error(kErrorAccessDenied, hive_path_text(hive, path)));
    }
    return {};
}

Result<std::unique_ptr<const SystemReads>> EmulatedSystem::read_batch() const {
    // The hold is taken first, so when it fails its error is returned and no batch is made.
    return std::make_unique<const HeldReads>(*this, TRY(m_machine->hold()));
}

Result<std::optional<RegValue>> EmulatedSystem::read_registry_value(RegHive hive, std::string_view path,
                                                                    std::string_view name) const {
    return read_registry_value_in(nullptr, hive, path, name);
}

Result<std::optional<RegValue>> EmulatedSystem::read_registry_value_in(const HeldReads* batch, RegHive hive,
                                                                       std::string_view path,
                                                                       std::string_view name) const {
    // Runs before the state is touched, so a call that is made to fail is counted but reads
    // nothing.
    if (auto error = injected(Operation::ReadRegistryValue))
        return fail(std::move(*error));
    // The raw read has no injection point of its own, so one call here counts once.
    auto raw = TRY(read_raw_registry_value_in(batch, hive, path, name));
    // A missing key and a missing value both end here as a successful empty answer, not as an
    // error.
    if (!raw)
        return std::optional<RegValue>{};
    return std::optional<RegValue>(reg_value_from_data(raw->type, raw->bytes));
}

Result<> EmulatedSystem::write_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                              const RegValue& value) const {
    if (auto error = injected(Operation::WriteRegistryValue))
        return fail(std::move(*error));
    // Checked before the update begins, so a refused write never opens the state for change. The
    // call has already been counted by then.
    TRY(check_write_access(hive, path));
    RegData data = reg_value_to_data(value);
    return m_machine->update([&](Json& state) -> Result<> {
        RegistryHive keys = TRY(m_machine->from_state(read_hive(state, hive)));
        keys.create(path).set(name, std::move(data));
        write_hive(state, hive, keys);
        // Recorded after the hive is put back and without comparing old and new data, so writing
        // the value that is already there still logs a broadcast. An error from the log becomes
        // the result of the whole write.
        return record_broadcast(state, hive, path, *m_machine);
    });
}

Result<> EmulatedSystem::delete_registry_value(RegHive hive, std::string_view path,
                                               std::string_view name) const {
    if (auto error = injected(Operation::DeleteRegistryValue))
        return fail(std::move(*error));
    return m_machine->update([&](Json& state) -> Result<> {
        RegistryHive keys = TRY(m_machine->from_state(read_hive(state, hive)));
        RegistryKey* key = keys.find(path);
        // No key: nothing to delete and nothing to tell the shell.
        if (!key)
            return {};
        // Comes after the key lookup on purpose of order: a standard process that deletes below a
        // missing LocalMachine key succeeds, while one that names an existing key is denied, even
        // if the value itself is absent.
        TRY(check_write_access(hive, path));
        // The hive is written back only when a value was really removed. The broadcast below does
        // not depend on that: an existing key is enough to log it.
        if (key->remove(name))
            write_hive(state, hive, keys);
        return record_broadcast(state, hive, path, *m_machine);
    });
}

Result<RegistryEntries> EmulatedSystem::list_registry_values(RegHive hive, std::string_view path) const {
    return list_registry_values_in(nullptr, hive, path);
}

Result<RegistryEntries> EmulatedSystem::list_registry_values_in(const HeldReads* batch, RegHive hive,
                                                                std::string_view path) const {
    if (auto error = injected(Operation::ListRegistryValues))
        return fail(std::move(*error));
    return look_at_registry(
        *m_machine, batch, hive, [&](const RegistryIndex& keys) -> Result<RegistryEntries> {
            RegistryEntries out;
            const RegistryKey* key = keys.find(path);
            // A missing key gives an empty list, which the caller cannot tell from a key without
            // values.
            if (!key)
                return out;
            for (const auto& entry : key->values) {
                out.emplace_back(entry.name, reg_value_from_data(entry.data.type, entry.data.bytes));
            }
            return out;
        });
}

// Goes past the injection point as well, so tests can prepare values without moving the call
// counts or using up a pending failure.
Result<> EmulatedSystem::write_raw_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                                  const RegData& data) const {
    return m_machine->update([&](Json& state) -> Result<> {
        RegistryHive keys = TRY(m_machine->from_state(read_hive(state, hive)));
        keys.create(path).set(name, data);
        write_hive(state, hive, keys);
        return {};
    });
}

Result<std::optional<RegData>> EmulatedSystem::read_raw_registry_value(RegHive hive, std::string_view path,
                                                                       std::string_view name) const {
    return read_raw_registry_value_in(nullptr, hive, path, name);
}

// Shared base of the converted registry read and of the build number. It neither counts nor fails
// by injection; a caller that wants this does it first.
Result<std::optional<RegData>> EmulatedSystem::read_raw_registry_value_in(const HeldReads* batch,
                                                                          RegHive hive, std::string_view path,
                                                                          std::string_view name) const {
    return look_at_registry(*m_machine, batch, hive,
                            [&](const RegistryIndex& keys) -> Result<std::optional<RegData>> {
                                const RegistryEntry* entry = keys.find(path, name);
                                if (!entry)
                                    return std::optional<RegData>{};
                                // The entry belongs to the index, which is only borrowed here, so
                                // the data leaves as a copy.
                                return std::optional<RegData>(entry->data);
                            });
}

// --- system parameters --------------------------------------------------------------------

Result<SpiValue> EmulatedSystem::get_spi(SpiSetting setting) const {
    return get_spi_in(nullptr, setting);
}

Result<SpiValue> EmulatedSystem::get_spi_in(const HeldReads* batch, SpiSetting setting) const {
    if (auto error = injected(Operation::GetSpi))
        return fail(std::move(*error));
    return look_at_state(*m_machine, batch, [&](const Json& state) -> Result<SpiValue> {
        return m_machine->from_state(read_spi(state, setting));
    });
}

Result<> EmulatedSystem::set_spi(SpiSetting setting, const SpiValue& value) const {
    if (auto error = injected(Operation::SetSpi))
        return fail(std::move(*error));
    // A value that does not fit the setting is refused before the update, so the state stays as it
    // was. No elevation is asked for, and nothing is added to the broadcast log.
    TRY(check_spi_value(setting, value));
    return m_machine->update([&](Json& state) -> Result<> {
        write_spi(state, setting, value);
        return {};
    });
}

// --- power --------------------------------------------------------------------------------

Result<std::vector<PowerPlan>> EmulatedSystem::list_power_schemes() const {
    return list_power_schemes_in(nullptr);
}

// Asks for the active scheme through the method that has its own injection point. One listing
// therefore also counts as an ActivePowerScheme call and can use up a failure set for it; that
// failure shows as a list with no active plan, not as an error.
Result<std::vector<PowerPlan>> EmulatedSystem::list_power_schemes_in(const HeldReads* batch) const {
    if (auto error = injected(Operation::ListPowerSchemes))
        return fail(std::move(*error));
    // Without an active scheme the list still answers, with none marked active.
    const std::string active = active_power_scheme_in(batch).value_or(std::string());
    return look_at_power(*m_machine, batch, [&](const PowerState& power) -> Result<std::vector<PowerPlan>> {
        std::vector<PowerPlan> plans;
        for (const auto& scheme : power.schemes) {
            PowerPlan plan;
            // Brought to the same form as the active id, which comes from format_guid; otherwise a
            // difference in spelling would hide the active plan.
            plan.guid = canonical_guid(scheme.guid);
            plan.name = scheme.name.empty() ? plan.guid : scheme.name;
            plan.active = !active.empty() && plan.guid == active;
            plan.high_performance = has_high_performance_personality(scheme);
            plans.push_back(std::move(plan));
        }
        return plans;
    });
}

Result<std::string> EmulatedSystem::active_power_scheme() const {
    return active_power_scheme_in(nullptr);
}

Result<std::string> EmulatedSystem::active_power_scheme_in(const HeldReads* batch) const {
    if (auto error = injected(Operation::ActivePowerScheme))
        return fail(std::move(*error));
    return look_at_power(*m_machine, batch, [&](const PowerState& power) -> Result<std::string> {
        // No active id and an id that does not parse are treated alike, as not found. Whether the
        // id names a scheme in the list is not checked here.
        auto guid = power.active ? parse_guid(*power.active) : std::nullopt;
        if (!guid)
            return fail(emulated_windows_error(kErrorFileNotFound, "PowerGetActiveScheme"));
        return format_guid(*guid);
    });
}

Result<> EmulatedSystem::set_active_power_scheme(std::string_view guid) const {
    if (auto error = injected(Operation::SetActivePowerScheme))
        return fail(std::move(*error));
    // Parsed before the update, so a malformed id fails without opening the state, and the lookup
    // below gets one fixed spelling.
    const std::string text = format_guid(TRY(parse_power_guid(guid, "invalid power scheme id")));
    return m_machine->update([&](Json& state) -> Result<> {
        PowerState power = TRY(m_machine->from_state(read_power(state)));
        PowerScheme* scheme = power.find(text);
        // An unknown scheme is refused before `active` is changed, so this call cannot select a
        // scheme that is not in the list.
        if (!scheme)
            return fail(emulated_windows_error(kErrorFileNotFound, "PowerSetActiveScheme"));
        power.active = canonical_guid(scheme->guid);
        write_power(state, power);
        return {};
    });
}

Result<std::uint32_t> EmulatedSystem::read_power_setting(std::string_view scheme,
                                                         PowerSettingKind setting) const {
    return read_power_setting_in(nullptr, scheme, setting);
}

Result<std::uint32_t> EmulatedSystem::read_power_setting_in(const HeldReads* batch, std::string_view scheme,
                                                            PowerSettingKind setting) const {
    if (auto error = injected(Operation::ReadPowerSetting))
        return fail(std::move(*error));
    const std::string text = format_guid(TRY(parse_power_guid(scheme, "invalid power setting id")));
    const PowerSettingInfo& info = power_setting_info(setting);
    return look_at_power(*m_machine, batch, [&](const PowerState& power) -> Result<std::uint32_t> {
        const PowerScheme* found = power.find(text);
        // An unknown scheme and a setting absent from a known scheme both leave a null entry, so
        // they give the same file-not-found error.
        const PowerSettingEntry* entry = found ? found->find(info.subgroup, info.setting) : nullptr;
        if (!entry) {
            return fail(power_setting_read_error(kErrorFileNotFound, setting,
                                                 emulated_error_message(kErrorFileNotFound)));
        }
        return entry->ac;
    });
}

Result<> EmulatedSystem::write_power_setting(std::string_view scheme, PowerSettingKind setting,
                                             std::uint32_t value) const {
    if (auto error = injected(Operation::WritePowerSetting))
        return fail(std::move(*error));
    const std::string text = format_guid(TRY(parse_power_guid(scheme, "invalid power setting id")));
    const PowerSettingInfo& info = power_setting_info(setting);
    // The update has to end before the re-activation below: that step is given this object, whose
    // own calls read and update the machine again.
    TRY(m_machine->update([&](Json& state) -> Result<> {
        PowerState power = TRY(m_machine->from_state(read_power(state)));
        PowerScheme* found = power.find(text);
        if (!found)
            return fail(emulated_windows_error(kErrorFileNotFound, info.label));
        if (PowerSettingEntry* entry = found->find(info.subgroup, info.setting)) {
            entry->ac = value;
        } else {
            // The scheme has no entry for this setting yet. Adding one lets the next read answer
            // with the value instead of file not found.
            found->settings.push_back({std::string(info.subgroup), std::string(info.setting), value});
        }
        write_power(state, power);
        return {};
    }));
    // The value is written either way; a failed re-activation is still reported.
    return reactivate_if_active(*this, scheme);
}

// --- build, rights, battery ---------------------------------------------------------------

std::uint32_t EmulatedSystem::build_number() const {
    return build_number_in(nullptr);
}

std::uint32_t EmulatedSystem::build_number_in(const HeldReads* batch) const {
    // Read raw, so asking for the build number does not count as ReadRegistryValue and is not hit
    // by a failure injected there.
    auto value = read_raw_registry_value_in(batch, RegHive::LocalMachine, kBuildKeyPath, kBuildValueName);
    // The first test catches a failed read and the second an absent value. Both give 0, so 0 means
    // the build is unknown.
    if (!value || !*value)
        return 0;
    return build_number_from_value(reg_value_from_data((*value)->type, (*value)->bytes));
}

bool EmulatedSystem::on_battery() const {
    auto status = m_machine->read(
        [](const Json& state) -> Result<std::optional<PowerStatus>> { return read_power_status(state); });
    // A failed state read answers false. A successful read without a stored status is passed on as
    // an empty optional for on_battery_from to judge.
    return status && on_battery_from(*status);
}

bool EmulatedSystem::has_battery() const {
    auto status = m_machine->read(
        [](const Json& state) -> Result<std::optional<PowerStatus>> { return read_power_status(state); });
    return status && has_battery_from(*status);
}

Result<> EmulatedSystem::set_power_status(const std::optional<PowerStatus>& status) const {
    return m_machine->update([&](Json& state) -> Result<> {
        write_power_status(state, status);
        return {};
    });
}

// --- broadcasts ---------------------------------------------------------------------------

Result<BroadcastLog> EmulatedSystem::broadcasts() const {
    return m_machine->read([&](const Json& state) -> Result<BroadcastLog> {
        return m_machine->from_state(read_broadcasts(state));
    });
}

Result<> EmulatedSystem::clear_broadcasts() const {
    return m_machine->update([&](Json& state) -> Result<> {
        // Puts a default log in place of the old one, so the list of settings and the counters
        // start over together.
        write_broadcasts(state, {});
        return {};
    });
}

// --- injected failures --------------------------------------------------------------------

void EmulatedSystem::fail_next(Operation op, AppError error, std::uint32_t skip) const {
    std::lock_guard lock(m_mutex);
    // There is one slot for each operation, so a new failure replaces one still pending. The enum
    // value is the index: the enumerators must run from 0 without gaps, and kOperationCount must
    // grow with them.
    m_injections[static_cast<std::size_t>(op)] = {std::move(error), skip, false};
}

void EmulatedSystem::fail_always(Operation op, AppError error) const {
    std::lock_guard lock(m_mutex);
    m_injections[static_cast<std::size_t>(op)] = {std::move(error), 0, true};
}

void EmulatedSystem::clear_failures() const {
    std::lock_guard lock(m_mutex);
    // Only the failures are dropped; the call counts keep their values.
    m_injections = {};
}

std::uint32_t EmulatedSystem::call_count(Operation op) const {
    std::lock_guard lock(m_mutex);
    return m_calls[static_cast<std::size_t>(op)];
}

// The lock covers both the count and the choice, so two threads cannot take the same one-time
// failure. It is released on return, before the caller touches the machine. With fail_next and a
// skip of 2, the first two calls lower skip to 1 and 0 and pass, the third fails, and the fourth
// passes.
std::optional<AppError> EmulatedSystem::injected(Operation op) const {
    std::lock_guard lock(m_mutex);
    const auto index = static_cast<std::size_t>(op);
    ++m_calls[index];
    Injection& injection = m_injections[index];
    if (!injection.error)
        return std::nullopt;
    // Returns a copy and leaves the slot filled, so the next call fails as well.
    if (injection.always)
        return injection.error;
    if (injection.skip > 0) {
        --injection.skip;
        return std::nullopt;
    }
    // Moves the error out and leaves the slot empty, which is what makes the failure happen once.
    return std::exchange(injection.error, std::nullopt);
}

}  // namespace veltra::platform::emulated
