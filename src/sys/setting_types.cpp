#include "sys/setting_types.h"

#include <fmt/format.h>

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

}  // namespace veltra::sys

namespace veltra::json {

using namespace sys;

namespace {

template <class E>
Json tagged(E tag) {
    Json out = Json::object();
    out["type"] = enum_json(tag);
    return out;
}

Json u8_array(const std::vector<std::uint8_t>& bytes) {
    Json out = Json::array();
    for (auto b : bytes)
        out.push_back(b);
    return out;
}

Json string_array(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts)
        out.push_back(t);
    return out;
}

Result<std::array<std::int32_t, 3>> read_mouse_triple(const Json& value) {
    auto numbers = TRY(read_array(value, read_i32));
    if (numbers.size() != 3)
        return fail(AppError::data_format(
            fmt::format("invalid length {}, expected an array of exactly three numbers", numbers.size())));
    return std::array<std::int32_t, 3>{numbers[0], numbers[1], numbers[2]};
}

}  // namespace

Json to_json(const RegValue& value) {
    Json out = tagged(reg_value_type(value));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RegMultiSz>)
                out["data"] = string_array(v.data);
            else if constexpr (std::is_same_v<T, RegBinary>)
                out["data"] = u8_array(v.data);
            else
                out["data"] = v.data;
        },
        value);
    return out;
}

Json to_json(const SpiValue& value) {
    Json out = tagged(spi_value_kind(value));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SpiMouse>)
                out["data"] = Json::array({v.data[0], v.data[1], v.data[2]});
            else
                out["data"] = v.data;
        },
        value);
    return out;
}

Json to_json(const SettingTarget& target) {
    Json out = tagged(setting_target_type(target));
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, RegistryTarget>) {
                out["hive"] = enum_json(t.hive);
                out["path"] = t.path;
                out["name"] = t.name;
            } else if constexpr (std::is_same_v<T, SpiTarget>) {
                out["setting"] = enum_json(t.setting);
            } else if constexpr (std::is_same_v<T, PowerSettingTarget>) {
                out["scheme"] = t.scheme;
                out["setting"] = enum_json(t.setting);
            }
        },
        target);
    return out;
}

Json to_json(const SettingValue& value) {
    Json out = tagged(setting_value_type(value));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RegistrySettingValue>) {
                out["value"] = v.value ? to_json(*v.value) : Json(nullptr);
            } else if constexpr (std::is_same_v<T, SpiSettingValue>) {
                out["value"] = to_json(v.value);
            } else if constexpr (std::is_same_v<T, PowerSchemeValue>) {
                out["guid"] = v.guid;
            } else {
                out["setting"] = enum_json(v.setting);
                out["value"] = v.value;
            }
        },
        value);
    return out;
}

Result<RegValue> read_reg_value(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "RegValue"));
    auto type = TRY(r.required("type", read_enum<RegValueType>));
    switch (type) {
        case RegValueType::Dword:
            return RegDword{TRY(r.required("data", read_u32))};
        case RegValueType::Qword:
            return RegQword{TRY(r.required("data", read_u64))};
        case RegValueType::Sz:
            return RegSz{TRY(r.required("data", read_string))};
        case RegValueType::ExpandSz:
            return RegExpandSz{TRY(r.required("data", read_string))};
        case RegValueType::MultiSz:
            return RegMultiSz{
                TRY(r.required("data", [](const Json& v) { return read_array(v, read_string); }))};
        case RegValueType::Binary:
            return RegBinary{TRY(r.required("data", [](const Json& v) { return read_array(v, read_u8); }))};
    }
    return fail(AppError::data_format("unknown registry value type"));
}

Result<SpiValue> read_spi_value(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "SpiValue"));
    auto kind = TRY(r.required("type", read_enum<SpiValueKind>));
    switch (kind) {
        case SpiValueKind::Bool:
            return SpiBool{TRY(r.required("data", read_bool))};
        case SpiValueKind::Mouse:
            return SpiMouse{TRY(r.required("data", read_mouse_triple))};
        case SpiValueKind::Flags:
            return SpiFlags{TRY(r.required("data", read_u32))};
        case SpiValueKind::Number:
            return SpiNumber{TRY(r.required("data", read_u32))};
    }
    return fail(AppError::data_format("unknown system parameter value type"));
}

Result<SettingTarget> read_setting_target(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "SettingTarget"));
    auto type = TRY(r.required("type", read_enum<SettingTargetType>));
    switch (type) {
        case SettingTargetType::Registry: {
            RegistryTarget t;
            t.hive = TRY(r.required("hive", read_enum<RegHive>));
            t.path = TRY(r.required("path", read_string));
            t.name = TRY(r.required("name", read_string));
            return t;
        }
        case SettingTargetType::Spi:
            return SpiTarget{TRY(r.required("setting", read_enum<SpiSetting>))};
        case SettingTargetType::ActivePowerScheme:
            return ActivePowerSchemeTarget{};
        case SettingTargetType::PowerSetting: {
            PowerSettingTarget t;
            t.scheme = TRY(r.required("scheme", read_string));
            t.setting = TRY(r.required("setting", read_enum<PowerSettingKind>));
            return t;
        }
    }
    return fail(AppError::data_format("unknown setting target type"));
}

Result<SettingValue> read_setting_value(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "SettingValue"));
    auto type = TRY(r.required("type", read_enum<SettingValueType>));
    switch (type) {
        case SettingValueType::Registry:
            return RegistrySettingValue{TRY(r.optional("value", read_reg_value))};
        case SettingValueType::Spi:
            return SpiSettingValue{TRY(r.required("value", read_spi_value))};
        case SettingValueType::PowerScheme:
            return PowerSchemeValue{TRY(r.required("guid", read_string))};
        case SettingValueType::PowerSetting: {
            PowerSettingValue v;
            v.setting = TRY(r.required("setting", read_enum<PowerSettingKind>));
            v.value = TRY(r.required("value", read_u32));
            return v;
        }
    }
    return fail(AppError::data_format("unknown setting value type"));
}

}  // namespace veltra::json
