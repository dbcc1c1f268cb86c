/*
 * Turns the JSON state of an emulated Windows machine into typed records and back, and builds the
 * state a new machine starts with. A caller reads one part into a record, changes it and passes it
 * to the matching writer, which replaces that hive, parameter or section and leaves the rest
 * alone. A part that is absent or null reads as empty or as its default; one of the wrong form is
 * an error, except the battery, which then reads as no status. Registry lookups compare lowered
 * text, either by walking a hive or through an index built once from it.
 */
#include "platform/emulated/machine_state.h"
#include "base/text.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace veltra::platform::emulated {

using json::Json;
using namespace sys;

namespace {

// Empty parts (doubled, leading or trailing separators) are dropped.
std::vector<std::string_view> split_path(std::string_view path) {
    // The parts are views into `path`, so they last only as long as the text behind it. Stepping
    // `start` past the end after the last part is what stops the loop: for `a\b` it takes the
    // values 0, 2 and 4.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins only the first `count` parts, which lets RegistryHive::create look for each parent in
// turn. A count of 0 gives an empty path.
std::string join_lowered(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += '\\';
        for (char c : parts[i])
            out += ascii_lower(c);
    }
    return out;
}

// What a stored key's lowered path is compared with: the parts of `path` lowered and joined,
// made in one pass into `out`, whose room a caller keeps from one read to the next.
void wanted_key_path_into(std::string_view path, std::string& out) {
    // Sized for the longest possible result, as dropping separators can only shorten the path, and
    // cut to the written length at the end. `\Software\\Foo\` becomes `software\foo`: the leading
    // separator is refused while `size` is 0, the doubled one because a separator was just
    // written, and the trailing one is taken off after the loop.
    out.resize(path.size());
    std::size_t size = 0;
    for (const char c : path) {
        if (c != '\\')
            out[size++] = ascii_lower(c);
        else if (size != 0 && out[size - 1] != '\\')
            out[size++] = '\\';
    }
    if (size != 0 && out[size - 1] == '\\')
        --size;
    out.resize(size);
}

std::string wanted_key_path(std::string_view path) {
    std::string out;
    wanted_key_path_into(path, out);
    return out;
}

// Unlike a key path, a value name is lowered as it stands: a backslash in it is an ordinary
// character and must not be dropped.
void lowered_into(std::string_view text, std::string& out) {
    out.resize(text.size());
    std::ranges::transform(text, out.begin(), ascii_lower);
}

// Two digits for each byte, high half first, so 0x1F becomes `1f` and read_hex can rebuild the
// bytes pair by pair.
std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

Result<std::vector<std::uint8_t>> read_hex(const Json& value) {
    const std::string text = TRY(json::read_string(value));
    // Checked before the loop, which reads `text[i + 1]` for each pair. An empty string passes and
    // gives a value without data.
    if (text.size() % 2 != 0)
        return fail(AppError::data_format("registry data of odd hexadecimal length"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return fail(AppError::data_format("registry data is not hexadecimal"));
        // For `1f` this is 1 * 16 + 15 = 31.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// The section under `key`, or nullptr when the state has none.
const Json* section(const Json& state, std::string_view key) {
    if (!state.is_object())
        return nullptr;
    auto it = state.find(key);
    // A null member counts as absent; write_power_status relies on this to store that there is no
    // status.
    return it == state.end() || it->is_null() ? nullptr : &*it;
}

// Whatever is not an object, including the null that `state[...]` makes for a new key, is replaced
// by an empty object, so the caller can add members at once. The reference leads into `state` and
// is meant to be used before `state` changes again.
Json& section_for_write(Json& state, std::string_view key) {
    Json& out = state[std::string(key)];
    if (!out.is_object())
        out = Json::object();
    return out;
}

Result<RegistryEntry> read_entry(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "registry value"));
    RegistryEntry entry;
    entry.name = TRY(r.required("name", json::read_string));
    entry.data.type = TRY(r.required("type", json::read_u32));
    entry.data.bytes = TRY(r.required("data", read_hex));
    return entry;
}

Result<RegistryKey> read_key(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "registry key"));
    RegistryKey key;
    key.path = TRY(r.required("path", json::read_string));
    // The list must be present even for a key without values, which is why write_hive writes an
    // empty one instead of leaving it out.
    key.values = TRY(r.required("values", [](const Json& v) { return json::read_array(v, read_entry); }));
    return key;
}

Result<PowerScheme> read_scheme(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "power scheme"));
    PowerScheme scheme;
    scheme.guid = TRY(r.required("guid", json::read_string));
    scheme.name = TRY(r.required("name", json::read_string));
    scheme.personality = TRY(r.optional("personality", json::read_string));
    const Json* subgroups = r.find("settings");
    if (!subgroups)
        return fail(json::missing_field("settings"));
    if (!subgroups->is_object())
        return fail(json::invalid_type(*subgroups, "a map"));
    // The file nests subgroup, then setting, then number. This flattens them to one entry for each
    // pair, and write_power nests them again.
    for (const auto& [subgroup, settings] : subgroups->items()) {
        if (!settings.is_object())
            return fail(json::invalid_type(settings, "a map"));
        for (const auto& [setting, ac] : settings.items()) {
            scheme.settings.push_back({subgroup, setting, TRY(json::read_u32(ac))});
        }
    }
    return scheme;
}

}  // namespace

// --- registry -----------------------------------------------------------------------------

const RegistryEntry* RegistryKey::find(std::string_view name) const {
    // The answer points into `values`, so adding or removing a value can leave it dangling.
    const std::string wanted = ascii_lowered(name);
    for (const auto& entry : values) {
        if (ascii_lowered(entry.name) == wanted)
            return &entry;
    }
    return nullptr;
}

void RegistryKey::set(std::string_view name, RegData data) {
    const std::string wanted = ascii_lowered(name);
    for (auto& entry : values) {
        if (ascii_lowered(entry.name) == wanted) {
            // Only the data is replaced; the name keeps its stored spelling even when `name` is
            // spelt in another case.
            entry.data = std::move(data);
            return;
        }
    }
    values.push_back({std::string(name), std::move(data)});
}

bool RegistryKey::remove(std::string_view name) {
    const std::string wanted = ascii_lowered(name);
    // Erases every match, not just the first, so no value that differs only in case is left to
    // show up in the next find.
    return std::erase_if(values, [&](const RegistryEntry& e) { return ascii_lowered(e.name) == wanted; }) > 0;
}

const RegistryKey* RegistryHive::find(std::string_view path) const {
    // Only the wanted path is tidied. Stored paths are merely lowered, so a key is found only if
    // its path has single separators and none at either end, the form that create builds.
    const std::string wanted = wanted_key_path(path);
    for (const auto& key : keys) {
        if (ascii_lowered(key.path) == wanted)
            return &key;
    }
    return nullptr;
}

RegistryKey* RegistryHive::find(std::string_view path) {
    // The const overload does the search. Casting const away is allowed because this overload runs
    // on a hive that is not const.
    return const_cast<RegistryKey*>(std::as_const(*this).find(path));
}

// Walks the path from its first part to the whole, adding each key that is missing, which is what
// keeps parents before children in `keys`. The reference it returns leads into the vector, and a
// later create may grow that vector and move its elements, so finish with one key before creating
// the next.
RegistryKey& RegistryHive::create(std::string_view path) {
    const auto parts = split_path(path);
    std::size_t at = keys.size();
    std::string shown;
    // Runs at least once, so that an empty path finds or makes the key with the empty path.
    // Without that pass `at` would still be `keys.size()` and the return would index past the end.
    for (std::size_t depth = 1; depth <= std::max<std::size_t>(parts.size(), 1); ++depth) {
        const std::size_t count = std::min(depth, parts.size());
        const std::string wanted = join_lowered(parts, count);
        at = keys.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (ascii_lowered(keys[i].path) == wanted)
                at = i;
        }
        if (at == keys.size()) {
            // A new part keeps the case it is given; its parents keep theirs.
            std::string made = shown;
            if (count > 0) {
                if (!made.empty())
                    made += '\\';
                made += parts[count - 1];
            }
            keys.push_back({std::move(made), {}});
        }
        // Taken from the stored key and not from `path`, so a child follows its parents' spelling:
        // with `Software` and `Software\Foo` present, creating `SOFTWARE\foo\Bar` adds
        // `Software\Foo\Bar`.
        shown = keys[at].path;
    }
    return keys[at];
}

// The body must read `m_hive`, as `hive` has been moved from. The maps hold positions and not
// pointers, so they stay right when the index is copied or moved.
RegistryIndex::RegistryIndex(RegistryHive hive) : m_hive(std::move(hive)) {
    m_keys.reserve(m_hive.keys.size());
    m_values.reserve(m_hive.keys.size());
    for (std::size_t i = 0; i < m_hive.keys.size(); ++i) {
        const RegistryKey& key = m_hive.keys[i];
        // try_emplace leaves an existing entry alone, which is what makes the first of equal paths
        // win, as in the walk through the hive.
        m_keys.try_emplace(ascii_lowered(key.path), i);
        // Added for every key, even one whose path was seen before, because `m_values[i]` must
        // stand beside `m_hive.keys[i]`.
        auto& names = m_values.emplace_back();
        names.reserve(key.values.size());
        for (std::size_t j = 0; j < key.values.size(); ++j)
            names.try_emplace(ascii_lowered(key.values[j].name), j);
    }
}

// The answer points into the index's own hive, so it must not outlive the index.
const RegistryKey* RegistryIndex::find(std::string_view path) const {
    const std::size_t at = key_at(path);
    return at < m_hive.keys.size() ? &m_hive.keys[at] : nullptr;
}

const RegistryEntry* RegistryIndex::find(std::string_view path, std::string_view name) const {
    const std::size_t at = key_at(path);
    // key_at answers the number of keys for an unknown path, and `m_values` has just as many
    // entries, so this test has to come before either is indexed.
    if (at >= m_hive.keys.size())
        return nullptr;
    const auto& names = m_values[at];
    // Every registry read looks a name up here; its lowered form reuses the thread's room.
    thread_local std::string wanted;
    lowered_into(name, wanted);
    const auto value = names.find(wanted);
    return value == names.end() ? nullptr : &m_hive.keys[at].values[value->second];
}

std::size_t RegistryIndex::key_at(std::string_view path) const {
    // The map is looked up with a std::string, so the tidied path needs one; keeping it for the
    // thread saves an allocation once it has grown large enough. It is a separate variable from
    // the one in find, so the two never overwrite each other.
    thread_local std::string wanted;
    wanted_key_path_into(path, wanted);
    const auto found = m_keys.find(wanted);
    return found == m_keys.end() ? m_hive.keys.size() : found->second;
}

// A state without a registry, or without this hive, gives an empty hive and no error. Only a part
// that is present in the wrong form fails.
Result<RegistryHive> read_hive(const Json& state, RegHive hive) {
    RegistryHive out;
    const Json* registry = section(state, "registry");
    if (!registry)
        return out;
    if (!registry->is_object())
        return fail(json::invalid_type(*registry, "a map"));
    const Json* keys = section(*registry, json::enum_name(hive));
    if (!keys)
        return out;
    out.keys = TRY(json::read_array(*keys, read_key));
    return out;
}

// Replaces the hive's whole list, so `keys` must hold every key that is to remain; other hives
// keep theirs. The order is kept, so parents still precede children when the list is read back.
void write_hive(Json& state, RegHive hive, const RegistryHive& keys) {
    Json list = Json::array();
    for (const auto& key : keys.keys) {
        Json values = Json::array();
        for (const auto& entry : key.values) {
            Json v = Json::object();
            v["name"] = entry.name;
            v["type"] = entry.data.type;
            v["data"] = to_hex(entry.data.bytes);
            values.push_back(std::move(v));
        }
        Json k = Json::object();
        k["path"] = key.path;
        k["values"] = std::move(values);
        list.push_back(std::move(k));
    }
    section_for_write(state, "registry")[std::string(json::enum_name(hive))] = std::move(list);
}

// --- system parameters --------------------------------------------------------------------

SpiValue default_spi_value(SpiSetting setting) {
    switch (setting) {
        case SpiSetting::MouseAcceleration:
            return SpiMouse{{6, 10, 1}};
        case SpiSetting::StickyKeys:
            return SpiFlags{510};
        case SpiSetting::FilterKeys:
            return SpiFlags{126};
        case SpiSetting::ToggleKeys:
            return SpiFlags{62};
        case SpiSetting::MenuShowDelay:
            return SpiNumber{400};
        case SpiSetting::KeyboardDelay:
            return SpiNumber{1};
        case SpiSetting::KeyboardSpeed:
            return SpiNumber{31};
        case SpiSetting::WheelScrollLines:
            return SpiNumber{3};
        case SpiSetting::CaretWidth:
            return SpiNumber{1};
        case SpiSetting::NotificationDuration:
            return SpiNumber{5};
        case SpiSetting::MouseSonar:
        case SpiSetting::SnapToDefaultButton:
        case SpiSetting::KeyboardCues:
        case SpiSetting::ActiveWindowTracking:
            return SpiBool{false};
        default:
            // Every setting not named above is a boolean that is on. A new setting of another kind
            // needs a case of its own, because read_spi returns this default without comparing
            // kinds.
            return SpiBool{true};
    }
}

Result<SpiValue> read_spi(const Json& state, SpiSetting setting) {
    const Json* parameters = section(state, "systemParameters");
    if (!parameters)
        return default_spi_value(setting);
    if (!parameters->is_object())
        return fail(json::invalid_type(*parameters, "a map"));
    const Json* stored = section(*parameters, json::enum_name(setting));
    if (!stored)
        return default_spi_value(setting);
    SpiValue value = TRY(json::read_spi_value(*stored));
    // A stored value may be well formed and still be of a kind the setting does not take. Refusing
    // it here means that a value read from the state fits its setting.
    if (spi_value_kind(value) != spi_setting_value_kind(setting)) {
        return fail(AppError::data_format(fmt::format("system parameter `{}` holds a {} value",
                                                      json::enum_name(setting),
                                                      json::enum_name(spi_value_kind(value)))));
    }
    return value;
}

void write_spi(Json& state, SpiSetting setting, const SpiValue& value) {
    // Sets this one entry; the other parameters in the section stay as they are.
    section_for_write(state, "systemParameters")[std::string(json::enum_name(setting))] =
        json::to_json(value);
}

// --- power --------------------------------------------------------------------------------

const PowerSettingEntry* PowerScheme::find(std::string_view subgroup, std::string_view setting) const {
    for (const auto& entry : settings) {
        // Subgroup and setting must both match. Apart from ASCII case the GUID text is compared as
        // it stands, so the same GUID with braces would not be found.
        if (equals_ignoring_ascii_case(entry.subgroup, subgroup) &&
            equals_ignoring_ascii_case(entry.setting, setting))
            return &entry;
    }
    return nullptr;
}

const PowerScheme* PowerState::find(std::string_view guid) const {
    for (const auto& scheme : schemes) {
        if (equals_ignoring_ascii_case(scheme.guid, guid))
            return &scheme;
    }
    return nullptr;
}

// Without a power section there is no active scheme and the list is empty. Once the section
// exists, `schemes` is required, though it may be an empty list.
Result<PowerState> read_power(const Json& state) {
    PowerState out;
    const Json* power = section(state, "power");
    if (!power)
        return out;
    auto r = TRY(json::ObjectReader::open(*power, "power"));
    out.active = TRY(r.optional("active", json::read_string));
    out.schemes = TRY(r.required("schemes", [](const Json& v) { return json::read_array(v, read_scheme); }));
    return out;
}

void write_power(Json& state, const PowerState& power) {
    Json schemes = Json::array();
    for (const auto& scheme : power.schemes) {
        // Starts as an object and not as null, so that a scheme without settings can be read back:
        // read_scheme accepts nothing but a map. Entries with identical subgroup and setting text
        // share one slot, where the last `ac` stays.
        Json settings = Json::object();
        for (const auto& entry : scheme.settings)
            settings[entry.subgroup][entry.setting] = entry.ac;
        Json s = Json::object();
        s["guid"] = scheme.guid;
        s["name"] = scheme.name;
        s["personality"] = json::optional_json(scheme.personality);
        s["settings"] = std::move(settings);
        schemes.push_back(std::move(s));
    }
    Json out = Json::object();
    out["active"] = json::optional_json(power.active);
    out["schemes"] = std::move(schemes);
    state["power"] = std::move(out);
}

// Has no error to return, so an absent section, one of the wrong form and one with a missing or
// unreadable field all give none. Both fields are needed; one alone is not a status.
std::optional<PowerStatus> read_power_status(const Json& state) {
    const Json* battery = section(state, "battery");
    if (!battery)
        return std::nullopt;
    auto r = json::ObjectReader::open(*battery, "battery");
    if (!r)
        return std::nullopt;
    auto line = r->required("acLineStatus", json::read_u8);
    auto flag = r->required("batteryFlag", json::read_u8);
    if (!line || !flag)
        return std::nullopt;
    return PowerStatus{*line, *flag};
}

void write_power_status(Json& state, const std::optional<PowerStatus>& status) {
    if (!status) {
        // Null replaces an earlier status, and section() reads it as absent, so read_power_status
        // gives none again.
        state["battery"] = nullptr;
        return;
    }
    Json out = Json::object();
    out["acLineStatus"] = status->ac_line_status;
    out["batteryFlag"] = status->battery_flag;
    state["battery"] = std::move(out);
}

// --- broadcasts ---------------------------------------------------------------------------

Result<BroadcastLog> read_broadcasts(const Json& state) {
    BroadcastLog out;
    const Json* log = section(state, "broadcasts");
    if (!log)
        return out;
    auto r = TRY(json::ObjectReader::open(*log, "broadcasts"));
    // Read before `settingsSent`, whose fallback is the length of this list.
    out.settings =
        TRY(r.required("settings", [](const Json& v) { return json::read_array(v, json::read_string); }));
    out.association_changes = TRY(r.required("associationChanges", json::read_u64));
    // A machine written before the count was kept has every notice still in its list.
    out.settings_sent = TRY(r.optional("settingsSent", json::read_u64)).value_or(out.settings.size());
    return out;
}

void write_broadcasts(Json& state, const BroadcastLog& log) {
    Json settings = Json::array();
    // Skips from the front, where the oldest names are: with 300 names and a limit of 256, the
    // first 44 are left out. The test before the subtraction keeps the unsigned result from
    // wrapping for a short list. The caller's log is not trimmed.
    const std::size_t skip =
        log.settings.size() > kBroadcastLogLimit ? log.settings.size() - kBroadcastLogLimit : 0;
    for (std::size_t i = skip; i < log.settings.size(); ++i)
        settings.push_back(log.settings[i]);
    Json out = Json::object();
    out["settings"] = std::move(settings);
    // Written as the log has it and not as the length of the list above, so the total still counts
    // names that were dropped.
    out["settingsSent"] = log.settings_sent;
    out["associationChanges"] = log.association_changes;
    state["broadcasts"] = std::move(out);
}

// --- the default machine ------------------------------------------------------------------

namespace {

// The numbers are matched to settings by position alone, so a change to the order of
// PowerSettingKind needs the same change in each row. A row with too few numbers still compiles
// and ends in zeros.
struct DefaultScheme {
    std::string_view guid;
    std::string_view name;
    // AC values in the order of PowerSettingKind.
    std::array<std::uint32_t, kPowerSettingKindCount> ac;
};

// USB suspend, PCIe link state, disk off (s), min CPU %, cooling, wireless saving, wake timers,
// sleep (s), display off (s), hibernate (s), max CPU %, video playback.
constexpr std::array<DefaultScheme, 3> kDefaultSchemes{{
    {kBalancedScheme, "Balanced", {1, 1, 1200, 5, 1, 0, 1, 1800, 600, 10800, 100, 1}},
    {kHighPerformanceScheme, "High performance", {0, 0, 1200, 100, 1, 0, 1, 0, 900, 0, 100, 2}},
    {kPowerSaverScheme, "Power saver", {1, 2, 1200, 5, 0, 1, 1, 900, 300, 10800, 100, 0}},
}};

}  // namespace

// Fills each record completely before handing it to its writer, because the writers copy it into
// `state` and later changes to the record would not show there.
Json default_machine_state() {
    Json state = Json::object();
    state["format"] = 1;

    RegistryHive machine;
    // `version` leads into the vector inside `machine`, so all its values are set before the next
    // create, which may move the keys. The same goes for `current`, `advanced` and `personalize`
    // below.
    RegistryKey& version = machine.create(kBuildKeyPath);
    version.set("ProductName", reg_value_to_data(RegSz{"Windows 10 Pro"}));
    version.set("EditionID", reg_value_to_data(RegSz{"Professional"}));
    version.set("DisplayVersion", reg_value_to_data(RegSz{"23H2"}));
    version.set("InstallationType", reg_value_to_data(RegSz{"Client"}));
    version.set("CurrentBuild", reg_value_to_data(RegSz{"22631"}));
    version.set(kBuildValueName, reg_value_to_data(RegSz{"22631"}));
    version.set("CurrentMajorVersionNumber", reg_value_to_data(RegDword{10}));
    version.set("CurrentMinorVersionNumber", reg_value_to_data(RegDword{0}));
    version.set("UBR", reg_value_to_data(RegDword{4460}));
    version.set("SystemRoot", reg_value_to_data(RegSz{"C:\\Windows"}));
    RegistryKey& current = machine.create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    current.set("ProgramFilesDir", reg_value_to_data(RegSz{"C:\\Program Files"}));
    current.set("ProgramFilesDir (x86)", reg_value_to_data(RegSz{"C:\\Program Files (x86)"}));
    // Created without values, so that the key exists and lists as empty instead of being missing.
    machine.create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    // 64-bit Windows keeps the 32-bit programs' view of SOFTWARE under WOW6432Node, so their Run
    // key is a separate one.
    machine.create("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
    write_hive(state, RegHive::LocalMachine, machine);

    RegistryHive user;
    RegistryKey& advanced = user.create("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
    advanced.set("HideFileExt", reg_value_to_data(RegDword{1}));
    advanced.set("Hidden", reg_value_to_data(RegDword{2}));
    advanced.set("TaskbarAl", reg_value_to_data(RegDword{1}));
    RegistryKey& personalize =
        user.create("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    personalize.set("AppsUseLightTheme", reg_value_to_data(RegDword{1}));
    personalize.set("SystemUsesLightTheme", reg_value_to_data(RegDword{0}));
    personalize.set("EnableTransparency", reg_value_to_data(RegDword{1}));
    // Where Windows keeps the per-application graphics preferences, present on every install.
    user.create("Software\\Microsoft\\DirectX\\UserGpuPreferences");
    user.create("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    write_hive(state, RegHive::CurrentUser, user);

    // Stores every default explicitly. The cast relies on the settings being numbered from 0
    // without gaps up to `kSpiSettingCount`.
    for (std::size_t i = 0; i < kSpiSettingCount; ++i) {
        const auto setting = static_cast<SpiSetting>(i);
        write_spi(state, setting, default_spi_value(setting));
    }

    PowerState power;
    power.active = std::string(kBalancedScheme);
    for (const auto& preset : kDefaultSchemes) {
        // The GUID is given twice: each of these schemes is its own personality.
        PowerScheme scheme{std::string(preset.guid), std::string(preset.name), std::string(preset.guid), {}};
        for (std::size_t i = 0; i < kPowerSettingKindCount; ++i) {
            const auto& info = power_setting_info(static_cast<PowerSettingKind>(i));
            // Pairs position `i` of the row with the kind of the same number: for Balanced,
            // position 7 is the sleep time, 1800 s or 30 minutes.
            scheme.settings.push_back({std::string(info.subgroup), std::string(info.setting), preset.ac[i]});
        }
        power.schemes.push_back(std::move(scheme));
    }
    write_power(state, power);

    // A status without a battery is still a status. Passing none would instead make the machine
    // one whose power-status call fails.
    write_power_status(state, PowerStatus{1, kBatteryFlagNoBattery});
    write_broadcasts(state, {});
    return state;
}

}  // namespace veltra::platform::emulated
