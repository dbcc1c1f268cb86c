#include "sys/setting_types.h"

#include <concepts>

#include "base/record_fields.h"

namespace veltra::sys {

SpiValueKind spi_setting_value_kind(SpiSetting setting) {
    switch (setting) {
        case SpiSetting::MouseAcceleration:
            return SpiValueKind::Mouse;
        case SpiSetting::StickyKeys:
        case SpiSetting::FilterKeys:
        case SpiSetting::ToggleKeys:
            return SpiValueKind::Flags;
        case SpiSetting::MenuShowDelay:
        case SpiSetting::KeyboardDelay:
        case SpiSetting::KeyboardSpeed:
        case SpiSetting::WheelScrollLines:
        case SpiSetting::CaretWidth:
        case SpiSetting::NotificationDuration:
            return SpiValueKind::Number;
        default:
            return SpiValueKind::Bool;
    }
}

// The alternatives' fields; each variant's tag stands before them. The registry values and the
// system parameter values hold one key, "data".
template <class T>
concept DataAlternative = std::same_as<T, RegDword> || std::same_as<T, RegQword> || std::same_as<T, RegSz> ||
    std::same_as<T, RegExpandSz> || std::same_as<T, RegMultiSz> || std::same_as<T, RegBinary> ||
    std::same_as<T, SpiBool> || std::same_as<T, SpiMouse> || std::same_as<T, SpiFlags> ||
    std::same_as<T, SpiNumber>;

// Read only beside the variant's tag, so the name is never shown.
template <DataAlternative T>
constexpr auto record_fields(json::Of<T>) {
    return json::record<T>("data", std::tuple{json::required("data", &T::data)});
}

constexpr auto record_fields(json::Of<RegValue>) {
    return json::tagged<RegValueType, RegValue>("RegValue", "type");
}

constexpr auto record_fields(json::Of<SpiValue>) {
    return json::tagged<SpiValueKind, SpiValue>("SpiValue", "type");
}

constexpr auto record_fields(json::Of<RegistryTarget>) {
    using T = RegistryTarget;
    const std::tuple fields{
        json::required("hive", &T::hive),
        json::required("path", &T::path),
        json::required("name", &T::name),
    };
    return json::record<T>("RegistryTarget", fields);
}
constexpr auto record_fields(json::Of<SpiTarget>) {
    return json::record<SpiTarget>("SpiTarget", std::tuple{json::required("setting", &SpiTarget::setting)});
}
constexpr auto record_fields(json::Of<ActivePowerSchemeTarget>) {
    return json::record<ActivePowerSchemeTarget>("ActivePowerSchemeTarget", std::tuple<>{});
}
constexpr auto record_fields(json::Of<PowerSettingTarget>) {
    using T = PowerSettingTarget;
    const std::tuple fields{
        json::required("scheme", &T::scheme),
        json::required("setting", &T::setting),
    };
    return json::record<T>("PowerSettingTarget", fields);
}
constexpr auto record_fields(json::Of<SettingTarget>) {
    return json::tagged<SettingTargetType, SettingTarget>("SettingTarget", "type");
}

// An absent registry value is written as "value": null, and read from null or a missing key.
constexpr auto record_fields(json::Of<RegistrySettingValue>) {
    return json::record<RegistrySettingValue>(
        "RegistrySettingValue", std::tuple{json::optional("value", &RegistrySettingValue::value)});
}
constexpr auto record_fields(json::Of<SpiSettingValue>) {
    return json::record<SpiSettingValue>("SpiSettingValue",
                                         std::tuple{json::required("value", &SpiSettingValue::value)});
}
constexpr auto record_fields(json::Of<PowerSchemeValue>) {
    return json::record<PowerSchemeValue>("PowerSchemeValue",
                                          std::tuple{json::required("guid", &PowerSchemeValue::guid)});
}
constexpr auto record_fields(json::Of<PowerSettingValue>) {
    using V = PowerSettingValue;
    const std::tuple fields{
        json::required("setting", &V::setting),
        json::required("value", &V::value),
    };
    return json::record<V>("PowerSettingValue", fields);
}
constexpr auto record_fields(json::Of<SettingValue>) {
    return json::tagged<SettingValueType, SettingValue>("SettingValue", "type");
}

}  // namespace veltra::sys

namespace veltra::json {

using namespace sys;

Json to_json(const RegValue& value) {
    return write_tagged(value);
}

Json to_json(const SpiValue& value) {
    return write_tagged(value);
}

Json to_json(const SettingTarget& target) {
    return write_tagged(target);
}

Json to_json(const SettingValue& value) {
    return write_tagged(value);
}

void write_text(TextWriter& out, const RegValue& value) {
    TextCodec<TaggedCodec<RegValue>>::write(out, value);
}

void write_text(TextWriter& out, const SettingTarget& target) {
    TextCodec<TaggedCodec<SettingTarget>>::write(out, target);
}

void write_text(TextWriter& out, const SettingValue& value) {
    TextCodec<TaggedCodec<SettingValue>>::write(out, value);
}

Result<RegValue> read_reg_value(const Json& value) {
    return read_tagged<RegValue>(value);
}

Result<SpiValue> read_spi_value(const Json& value) {
    return read_tagged<SpiValue>(value);
}

Result<SettingTarget> read_setting_target(const Json& value) {
    return read_tagged<SettingTarget>(value);
}

Result<SettingValue> read_setting_value(const Json& value) {
    return read_tagged<SettingValue>(value);
}

}  // namespace veltra::json
