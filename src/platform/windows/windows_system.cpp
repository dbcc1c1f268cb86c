/*
 * Carries out registry, system parameter, power scheme and battery requests through the Win32 API
 * and turns its error codes into Result values. Registry calls open or create their key per call
 * in the 64-bit view, and successful writes and deletes end with a broadcast to the shell. System
 * parameters are driven by spi_info, whose transport decides how a value is passed to one shared
 * API function. Power calls go through a table of functions looked up once in powrprof.dll, so a
 * missing function becomes an error or a fallback rather than a failed program start. The objects
 * returned to callers own their data; handles and system allocations are released here.
 */
#include "platform/windows/windows_system.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

using namespace sys;

namespace {

// --- registry -----------------------------------------------------------------------------

HKEY hive_key(RegHive hive) {
    return hive == RegHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Names the value in errors as key path, backslash, value name, so a failure tells which value was
// meant and not just which key.
std::string value_context(RegHive hive, std::string_view path, std::string_view name) {
    return fmt::format("{}\\{}", hive_path_text(hive, path), name);
}

// None when the key does not exist.
Result<std::optional<RegKey>> open_registry_key(RegHive hive, std::string_view path, REGSAM access) {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY picks the 64-bit view whatever the bitness of this process.
    // create_registry_key and delete_registry_tree use the same flag; without it in one of them, a
    // 32-bit process could write one key and read another.
    const LSTATUS rc =
        ::RegOpenKeyExW(hive_key(hive), to_wide(path).c_str(), 0, access | KEY_WOW64_64KEY, &key);
    if (rc == ERROR_SUCCESS)
        return std::optional<RegKey>(RegKey(key));
    // A missing key is an answer, not a failure: readers turn it into an empty result and deleters
    // into success. Other codes, such as access denied, stay errors.
    if (rc == ERROR_FILE_NOT_FOUND)
        return std::optional<RegKey>();
    return fail(windows_error(static_cast<std::uint32_t>(rc), hive_path_text(hive, path)));
}

// Opens the key if it exists and creates it otherwise, along with missing parents, so a write
// needs no separate step to prepare the path. The key survives a restart because it is
// non-volatile.
Result<RegKey> create_registry_key(RegHive hive, std::string_view path) {
    HKEY key = nullptr;
    const LSTATUS rc = ::RegCreateKeyExW(
        hive_key(hive), to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_READ | KEY_WOW64_64KEY | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(windows_error(static_cast<std::uint32_t>(rc), hive_path_text(hive, path)));
    return RegKey(key);
}

// The common store step for write_registry_value and write_raw_registry_value. It sends no
// broadcast; the caller decides on that. The size is checked before the key is created, so a value
// that is too large leaves no empty key behind.
Result<> set_registry_data(RegHive hive, std::string_view path, std::string_view name, const RegData& data) {
    // The count handed to Windows is 32-bit; a longer value would be stored cut short.
    if (data.bytes.size() > std::numeric_limits<DWORD>::max())
        return fail(AppError::invalid_input("registry value too large"));
    const RegKey key = TRY(create_registry_key(hive, path));
    const LSTATUS rc = ::RegSetValueExW(key.get(), to_wide(name).c_str(), 0, data.type, data.bytes.data(),
                                        static_cast<DWORD>(data.bytes.size()));
    if (rc != ERROR_SUCCESS)
        return fail(windows_error(static_cast<std::uint32_t>(rc), value_context(hive, path, name)));
    return {};
}

// Tells Explorer and the shell that a current-user setting changed; failures are ignored.
void broadcast_setting_change(RegHive hive, std::string_view path) {
    const BroadcastNotice notice = broadcast_notice(hive, path);
    if (notice.setting) {
        // Static texts: the message may be read after this function returned.
        static const wchar_t* const kImmersive = L"ImmersiveColorSet";
        static const wchar_t* const kTray = L"TraySettings";
        // A notice text other than ImmersiveColorSet goes out as TraySettings, so a new text from
        // broadcast_notice needs its own static string and its own case here.
        const wchar_t* text = *notice.setting == "ImmersiveColorSet" ? kImmersive : kTray;
        ::SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(text));
    }
    // Independent of the setting text above: one path may call for both messages, one of them or
    // neither.
    if (notice.association_changed)
        ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

// --- system parameters --------------------------------------------------------------------

constexpr UINT kSpiWriteFlags = SPIF_UPDATEINIFILE | SPIF_SENDCHANGE;

// Reads pass 0 as flags; writes pass kSpiWriteFlags, which saves the value to the user profile and
// announces the change. The error is taken right after the call, before another API call can
// replace the thread's last error.
Result<> spi_call(UINT action, UINT ui_param, void* pv_param, UINT flags) {
    if (!::SystemParametersInfoW(action, ui_param, pv_param, flags))
        return fail(last_error_hresult());
    return {};
}

// Puts the number itself in the pointer argument, as some actions expect: 1 becomes the pointer
// value 1, not the address of a 1. The result must not be dereferenced.
void* pv_value(std::uint32_t value) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

// Zeroes the structure and fills in cbSize, which the API checks to learn the structure's size. It
// must be set for reads as well as writes.
template <class T>
T sized_struct() {
    T value{};
    value.cbSize = sizeof(T);
    return value;
}

// These sizes go to Windows both in cbSize and as the call's size argument. FILTERKEYS is six
// 4-byte fields, hence 24; the others are two fields, hence 8.
static_assert(sizeof(ANIMATIONINFO) == 8 && sizeof(STICKYKEYS) == 8 && sizeof(TOGGLEKEYS) == 8 &&
              sizeof(FILTERKEYS) == 24);

// Used by get_spi for the flags and by set_spi to fetch the fields it has to leave unchanged.
Result<FILTERKEYS> read_filter_keys(UINT action) {
    auto keys = sized_struct<FILTERKEYS>();
    TRY(spi_call(action, sizeof keys, &keys, 0));
    return keys;
}

// --- power --------------------------------------------------------------------------------

// The powrprof.dll functions, looked up once; a missing one stays null.
struct PowerFunctions {
    using GetActiveScheme = DWORD(WINAPI*)(HKEY, GUID**);
    using SetActiveScheme = DWORD(WINAPI*)(HKEY, const GUID*);
    using Enumerate = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, int, ULONG, UCHAR*, DWORD*);
    using ReadFriendlyName = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD*);
    using ReadACValue = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, ULONG*, UCHAR*, DWORD*);
    using ReadACValueIndex = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD*);
    using WriteACValueIndex = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD);

    GetActiveScheme get_active_scheme = nullptr;
    SetActiveScheme set_active_scheme = nullptr;
    Enumerate enumerate = nullptr;
    ReadFriendlyName read_friendly_name = nullptr;
    ReadACValue read_ac_value = nullptr;
    ReadACValueIndex read_ac_value_index = nullptr;
    WriteACValueIndex write_ac_value_index = nullptr;

    // The function-local static is initialized once, even when several threads ask at the same
    // time, and is constant afterwards. The library is not freed, so the pointers stay valid while
    // the process runs.
    static const PowerFunctions& get() {
        static const PowerFunctions functions = [] {
            PowerFunctions f;
            // Searches System32 alone, so a file of the same name in the program's folder or the
            // current directory is not picked up. If loading fails, the pointers stay null and
            // callers handle that one by one.
            HMODULE dll = ::LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!dll)
                return f;
            // T comes from the slot, and the cast checks nothing: each name below must be paired
            // with the member that has its exact signature, or the call through it would be
            // undefined.
            auto find = [dll]<class T>(T& slot, const char* name) {
                slot = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
            };
            find(f.get_active_scheme, "PowerGetActiveScheme");
            find(f.set_active_scheme, "PowerSetActiveScheme");
            find(f.enumerate, "PowerEnumerate");
            find(f.read_friendly_name, "PowerReadFriendlyName");
            find(f.read_ac_value, "PowerReadACValue");
            find(f.read_ac_value_index, "PowerReadACValueIndex");
            find(f.write_ac_value_index, "PowerWriteACValueIndex");
            return f;
        }();
        return functions;
    }
};

constexpr int kAccessScheme = 16;  // ACCESS_SCHEME

// A function this Windows lacks fails like a call that found no such procedure.
template <class F>
Result<F> power_function(F function, std::string_view name) {
    if (!function)
        return fail(windows_error(ERROR_PROC_NOT_FOUND, name));
    return function;
}

// The first three parts are copied as numbers and the last eight bytes in order, so no byte
// swapping is involved. from_win_guid is the exact reverse, and a round trip gives the same id.
GUID to_win_guid(const Guid& g) {
    GUID out{};
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::copy(g.data4.begin(), g.data4.end(), out.Data4);
    return out;
}

Guid from_win_guid(const GUID& g) {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::copy(std::begin(g.Data4), std::end(g.Data4), out.data4.begin());
    return out;
}

// The text must be a valid GUID, as the parse result is dereferenced unchecked. Callers pass
// kNoSubgroup, kPersonalitySetting and the entries of power_setting_info; ids from outside go
// through parse_power_guid, which can report an error.
GUID known_guid(std::string_view text) {
    return to_win_guid(*parse_guid(text));
}

// Asks for the size first and then for the text. Whatever goes wrong, the caller gets the
// fallback, so one nameless scheme does not spoil the list.
std::string scheme_name(const PowerFunctions& f, const GUID& scheme, const std::string& fallback) {
    if (!f.read_friendly_name)
        return fallback;
    DWORD size = 0;
    if (f.read_friendly_name(nullptr, &scheme, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
        return fallback;
    // One extra zeroed wide character beyond the reported size; the second call is still told the
    // size without it.
    std::vector<UCHAR> buffer(size + sizeof(wchar_t));
    DWORD got = size;
    if (f.read_friendly_name(nullptr, &scheme, nullptr, nullptr, buffer.data(), &got) != ERROR_SUCCESS)
        return fallback;
    // Takes the smaller of the two sizes, in bytes, and halves it to wide characters. "Balanced"
    // with its NUL is 18 bytes, so 9 characters, cut to 8 at the NUL below.
    std::wstring text(std::min<std::size_t>(got, size) / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data(), text.size() * sizeof(wchar_t));
    if (auto nul = text.find(L'\0'); nul != std::wstring::npos)
        text.resize(nul);
    return from_wide(text);
}

// Judges a scheme by its stored personality setting, not by its name, which may be translated or
// changed by the user. A missing function or a failed read counts as no.
bool scheme_is_high_performance(const PowerFunctions& f, const GUID& scheme) {
    if (!f.read_ac_value)
        return false;
    const GUID no_subgroup = known_guid(kNoSubgroup);
    const GUID personality = known_guid(kPersonalitySetting);
    std::array<std::uint8_t, 16> value{};
    DWORD size = value.size();
    ULONG type = 0;
    if (f.read_ac_value(nullptr, &scheme, &no_subgroup, &personality, &type, value.data(), &size) !=
        ERROR_SUCCESS)
        return false;
    // After a successful call, size holds the number of bytes written, so just those are judged
    // and not the zeros behind them.
    return is_high_performance_personality(std::span<const std::uint8_t>(value.data(), size));
}

}  // namespace

// --- creation -----------------------------------------------------------------------------

std::shared_ptr<WindowsSystem> WindowsSystem::create() {
    // A default-constructed temporary is handed to windows_build first, and its answer then
    // constructs the shared object.
    return std::make_shared<WindowsSystem>(windows_build(WindowsSystem()));
}

// --- registry -----------------------------------------------------------------------------

Result<std::optional<RegValue>> WindowsSystem::read_registry_value(RegHive hive, std::string_view path,
                                                                   std::string_view name) const {
    // A missing key and a missing value both give an empty optional, so a caller cannot tell them
    // apart; an error means that the registry could not be read.
    const auto key = TRY(open_registry_key(hive, path, KEY_READ));
    if (!key)
        return std::optional<RegValue>();
    const std::wstring wide_name = to_wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer this call just reports the size, which may be out of date by the time
    // the data is read.
    LSTATUS rc = ::RegQueryValueExW(key->get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND)
        return std::optional<RegValue>();
    if (rc != ERROR_SUCCESS)
        return fail(windows_error(static_cast<std::uint32_t>(rc), name));
    // Two spare bytes: a text stored without its NUL still ends inside the buffer.
    std::vector<std::uint8_t> buffer(std::size_t{size} + 2);
    DWORD got = 0;
    // The value may grow between two calls. If 10 bytes were reported, the buffer has 12; should
    // the value now need 40, the call answers ERROR_MORE_DATA with got = 40, and the next try has
    // 42.
    for (;;) {
        // got goes in as the capacity and comes out as the length, so it is set again on each
        // pass.
        got = static_cast<DWORD>(buffer.size());
        rc = ::RegQueryValueExW(key->get(), wide_name.c_str(), nullptr, &type, buffer.data(), &got);
        if (rc != ERROR_MORE_DATA)
            break;
        buffer.resize(std::size_t{got} + 2);
    }
    if (rc == ERROR_FILE_NOT_FOUND)
        return std::optional<RegValue>();
    if (rc != ERROR_SUCCESS)
        return fail(windows_error(static_cast<std::uint32_t>(rc), name));
    // Passes on the stored bytes alone; the spare ones are not part of the value.
    const std::size_t length = std::min<std::size_t>(got, buffer.size());
    return std::optional<RegValue>(reg_value_from_data(type, std::span(buffer.data(), length)));
}

Result<> WindowsSystem::write_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                             const RegValue& value) const {
    // TRY leaves on failure, so the broadcast goes out just for a value that was really stored,
    // and after it, when listeners can already read the new data.
    TRY(set_registry_data(hive, path, name, reg_value_to_data(value)));
    broadcast_setting_change(hive, path);
    return {};
}

// Deleting what is not there succeeds, so repeating a delete does no harm. A missing key returns
// before the broadcast; a missing value in an existing key still sends it.
Result<> WindowsSystem::delete_registry_value(RegHive hive, std::string_view path,
                                              std::string_view name) const {
    const auto key = TRY(open_registry_key(hive, path, KEY_SET_VALUE));
    if (!key)
        return {};
    const LSTATUS rc = ::RegDeleteValueW(key->get(), to_wide(name).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return fail(windows_error(static_cast<std::uint32_t>(rc), value_context(hive, path, name)));
    broadcast_setting_change(hive, path);
    return {};
}

// Walks the values by index and collects them in the order Windows gives them. A missing key
// yields an empty list, the same as a key without values.
Result<RegistryEntries> WindowsSystem::list_registry_values(RegHive hive, std::string_view path) const {
    const auto key = TRY(open_registry_key(hive, path, KEY_READ));
    RegistryEntries entries;
    if (!key)
        return entries;
    // A value name has at most 16383 characters, so it fits with its NUL. ERROR_MORE_DATA in the
    // loop therefore concerns the data buffer, the one that is enlarged.
    constexpr DWORD kNameUnits = 16384;
    std::vector<wchar_t> name(kNameUnits);
    std::vector<std::uint8_t> data(8192);
    for (DWORD index = 0;;) {
        // Both lengths are capacity on the way in and actual length on the way out. Without the
        // reset, a short name would leave too little room for the next one.
        DWORD name_length = kNameUnits;
        DWORD data_length = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LSTATUS rc = ::RegEnumValueW(key->get(), index, name.data(), &name_length, nullptr, &type,
                                           data.data(), &data_length);
        if (rc == ERROR_MORE_DATA) {
            // Doubles the buffer or takes the reported need if that is larger: 8192 becomes 16384,
            // or 50000 for a value of 50000 bytes. The index has not moved, so the same value is
            // read again.
            data.resize(std::max<std::size_t>(data.size() * 2, data_length));
            continue;
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            return entries;
        if (rc != ERROR_SUCCESS)
            return fail(windows_error(static_cast<std::uint32_t>(rc), path));
        const std::size_t length = std::min<std::size_t>(data_length, data.size());
        // On return name_length leaves out the terminating NUL, so the view covers exactly the
        // name.
        entries.emplace_back(from_wide(std::wstring_view(name.data(), name_length)),
                             reg_value_from_data(type, std::span(data.data(), length)));
        ++index;
    }
}

// --- system parameters --------------------------------------------------------------------

Result<SpiValue> WindowsSystem::get_spi(SpiSetting setting) const {
    // The transport picks the shape of the call and, for plain values, the kind picks the result
    // type. set_spi must handle the same transports, or a setting could be read but not restored.
    const SpiInfo& info = spi_info(setting);
    switch (info.transport) {
        // The two transports differ just in how a value is written; both are read through a
        // pointer to a 32-bit variable.
        case SpiTransport::PvValue:
        case SpiTransport::UiParam: {
            std::uint32_t value = 0;
            TRY(spi_call(info.get_action, 0, &value, 0));
            // The same raw answer reads differently by kind: 5 becomes the number 5 for a Number
            // setting and true for the others.
            if (info.kind == SpiValueKind::Number)
                return SpiNumber{value};
            return SpiBool{value != 0};
        }
        case SpiTransport::Animation: {
            auto animation = sized_struct<ANIMATIONINFO>();
            TRY(spi_call(info.get_action, sizeof animation, &animation, 0));
            return SpiBool{animation.iMinAnimate != 0};
        }
        case SpiTransport::Mouse: {
            // The API writes three ints through this pointer, and no size is passed, so the array
            // must not be made smaller.
            std::array<int, 3> mouse{};
            TRY(spi_call(info.get_action, 0, mouse.data(), 0));
            return SpiMouse{{mouse[0], mouse[1], mouse[2]}};
        }
        case SpiTransport::StickyKeys: {
            auto keys = sized_struct<STICKYKEYS>();
            TRY(spi_call(info.get_action, sizeof keys, &keys, 0));
            return SpiFlags{keys.dwFlags};
        }
        case SpiTransport::FilterKeys: {
            const FILTERKEYS keys = TRY(read_filter_keys(info.get_action));
            return SpiFlags{keys.dwFlags};
        }
        case SpiTransport::ToggleKeys: {
            auto keys = sized_struct<TOGGLEKEYS>();
            TRY(spi_call(info.get_action, sizeof keys, &keys, 0));
            return SpiFlags{keys.dwFlags};
        }
    }
    return fail(AppError::other("unknown system parameter"));
}

Result<> WindowsSystem::set_spi(SpiSetting setting, const SpiValue& value) const {
    // Must come first: the std::get calls below throw on a value of the wrong type, and nothing
    // has been changed yet when this check fails.
    TRY(check_spi_value(setting, value));
    const SpiInfo& info = spi_info(setting);
    // check_spi_value has made sure the value is of the setting's kind.
    const auto number = [&] {
        if (const auto* b = std::get_if<SpiBool>(&value))
            return static_cast<std::uint32_t>(b->data ? 1 : 0);
        if (const auto* n = std::get_if<SpiNumber>(&value))
            return n->data;
        // Reached for flags. A SpiMouse would throw here, which is why the Mouse case reads its
        // value directly and does not call number().
        return std::get<SpiFlags>(value).data;
    };
    switch (info.transport) {
        case SpiTransport::PvValue:
            // Here the value travels in the pointer argument with 0 as the number; UiParam does
            // the reverse, with a null pointer. Swapping the two would make Windows take the
            // unused argument as the setting.
            return spi_call(info.set_action, 0, pv_value(number()), kSpiWriteFlags);
        case SpiTransport::UiParam:
            return spi_call(info.set_action, number(), nullptr, kSpiWriteFlags);
        case SpiTransport::Animation: {
            auto animation = sized_struct<ANIMATIONINFO>();
            animation.iMinAnimate = static_cast<int>(number());
            return spi_call(info.set_action, sizeof animation, &animation, kSpiWriteFlags);
        }
        case SpiTransport::Mouse: {
            const auto& mouse = std::get<SpiMouse>(value).data;
            // Copied into a local array because the API takes a non-const pointer, while the
            // caller's value is const.
            std::array<int, 3> params{mouse[0], mouse[1], mouse[2]};
            return spi_call(info.set_action, 0, params.data(), kSpiWriteFlags);
        }
        case SpiTransport::StickyKeys: {
            // STICKYKEYS has no fields besides cbSize and dwFlags, so it can be built afresh
            // without reading the current state. The same holds for TOGGLEKEYS below, but not for
            // FILTERKEYS.
            auto keys = sized_struct<STICKYKEYS>();
            keys.dwFlags = number();
            return spi_call(info.set_action, sizeof keys, &keys, kSpiWriteFlags);
        }
        case SpiTransport::FilterKeys: {
            // Only the flags change: the wait, delay, repeat and bounce times stay.
            FILTERKEYS keys = TRY(read_filter_keys(info.get_action));
            keys.dwFlags = number();
            return spi_call(info.set_action, sizeof keys, &keys, kSpiWriteFlags);
        }
        case SpiTransport::ToggleKeys: {
            auto keys = sized_struct<TOGGLEKEYS>();
            keys.dwFlags = number();
            return spi_call(info.set_action, sizeof keys, &keys, kSpiWriteFlags);
        }
    }
    // Reached just for a transport that the switch does not list; each listed case returns.
    return fail(AppError::other("unknown system parameter"));
}

// --- power schemes ------------------------------------------------------------------------

Result<std::string> WindowsSystem::active_power_scheme() const {
    auto get = TRY(power_function(PowerFunctions::get().get_active_scheme, "PowerGetActiveScheme"));
    // Windows allocates the GUID and the caller has to release it with LocalFree, which happens on
    // the failure path too if a pointer was set.
    GUID* active = nullptr;
    const DWORD rc = get(nullptr, &active);
    if (rc != ERROR_SUCCESS || !active) {
        if (active)
            ::LocalFree(active);
        return fail(windows_error(rc, "PowerGetActiveScheme"));
    }
    // The text is a copy made before the memory is released; the GUID must not be touched after
    // that.
    std::string text = format_guid(from_win_guid(*active));
    ::LocalFree(active);
    return text;
}

// Enumerates the schemes by index until Windows reports no more. A failing enumeration discards
// the plans gathered so far, while a missing name or personality affects just its own entry.
Result<std::vector<PowerPlan>> WindowsSystem::list_power_schemes() const {
    const PowerFunctions& f = PowerFunctions::get();
    auto enumerate = TRY(power_function(f.enumerate, "PowerEnumerate"));
    // Without the active scheme the list still answers, with nothing marked active.
    const auto active = active_power_scheme();
    std::vector<PowerPlan> plans;
    for (ULONG index = 0;; ++index) {
        GUID scheme{};
        // The size is in-out as well, so each pass starts with the full 16 bytes of a GUID.
        DWORD size = sizeof scheme;
        const DWORD rc = enumerate(nullptr, nullptr, nullptr, kAccessScheme, index,
                                   reinterpret_cast<UCHAR*>(&scheme), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return fail(windows_error(rc, "PowerEnumerate"));
        PowerPlan plan;
        plan.guid = format_guid(from_win_guid(scheme));
        // The id doubles as the name when Windows has none to give, so an entry is not left blank.
        plan.name = scheme_name(f, scheme, plan.guid);
        // Comparing text works because both ids come from format_guid and so have the same letter
        // case and form. If the active scheme is unknown, this is false for all plans.
        plan.active = active && *active == plan.guid;
        plan.high_performance = scheme_is_high_performance(f, scheme);
        plans.push_back(std::move(plan));
    }
    return plans;
}

Result<> WindowsSystem::set_active_power_scheme(std::string_view guid) const {
    // The id is parsed before the function is looked up, so a malformed one is reported as invalid
    // input even where powrprof.dll lacks the function.
    const GUID scheme = to_win_guid(TRY(parse_power_guid(guid, "invalid power scheme id")));
    auto set = TRY(power_function(PowerFunctions::get().set_active_scheme, "PowerSetActiveScheme"));
    if (const DWORD rc = set(nullptr, &scheme); rc != ERROR_SUCCESS)
        return fail(windows_error(rc, "PowerSetActiveScheme"));
    return {};
}

// Reads the value that applies on mains power (AC); the one for battery power is not consulted.
// The number is the setting's value index as Windows stores it.
Result<std::uint32_t> WindowsSystem::read_power_setting(std::string_view scheme,
                                                        PowerSettingKind setting) const {
    const GUID scheme_guid = to_win_guid(TRY(parse_power_guid(scheme, "invalid power setting id")));
    const PowerSettingInfo& info = power_setting_info(setting);
    auto read = TRY(power_function(PowerFunctions::get().read_ac_value_index, info.label));
    const GUID subgroup = known_guid(info.subgroup);
    const GUID setting_guid = known_guid(info.setting);
    DWORD value = 0;
    // The error is built from the code, the setting and the system's text for the code, so the
    // message can say which setting was asked for.
    if (const DWORD rc = read(nullptr, &scheme_guid, &subgroup, &setting_guid, &value); rc != ERROR_SUCCESS)
        return fail(power_setting_read_error(rc, setting, system_message(rc)));
    return value;
}

// Changes the mains power value alone. The last step's result is returned as it is, so an error
// can also mean that the value was stored but the scheme could not be activated again.
Result<> WindowsSystem::write_power_setting(std::string_view scheme, PowerSettingKind setting,
                                            std::uint32_t value) const {
    const GUID scheme_guid = to_win_guid(TRY(parse_power_guid(scheme, "invalid power setting id")));
    const PowerSettingInfo& info = power_setting_info(setting);
    auto write = TRY(power_function(PowerFunctions::get().write_ac_value_index, info.label));
    const GUID subgroup = known_guid(info.subgroup);
    const GUID setting_guid = known_guid(info.setting);
    if (const DWORD rc = write(nullptr, &scheme_guid, &subgroup, &setting_guid, value); rc != ERROR_SUCCESS)
        return fail(windows_error(rc, info.label));
    // Activating the scheme again makes the new value take effect at once.
    return reactivate_if_active(*this, scheme);
}

// --- questions that never fail ------------------------------------------------------------

bool WindowsSystem::is_admin() const {
    // Tells whether this process runs with administrator rights, not whether the user could get
    // them: under UAC an administrator's program that was not elevated answers false.
    return ::IsUserAnAdmin() != FALSE;
}

namespace {

// Takes a fresh snapshot on each call, so on_battery follows the plug being pulled. A failed query
// becomes nullopt, and the two callers leave it to their _from functions to turn that into a yes
// or no.
std::optional<PowerStatus> power_status() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status))
        return std::nullopt;
    return PowerStatus{status.ACLineStatus, status.BatteryFlag};
}

}  // namespace

bool WindowsSystem::on_battery() const {
    return on_battery_from(power_status());
}

bool WindowsSystem::has_battery() const {
    return has_battery_from(power_status());
}

// --- for tests ----------------------------------------------------------------------------

Result<> write_raw_registry_value(RegHive hive, std::string_view path, std::string_view name,
                                  const RegData& data) {
    // Stores type and bytes exactly as given, skipping both reg_value_to_data and the broadcast,
    // so data that no RegValue would produce can be put in place.
    return set_registry_data(hive, path, name, data);
}

// Works in two steps, contents first and then the key. If the second step fails, the key remains
// but is already empty. A key that does not exist counts as deleted.
Result<> delete_registry_tree(RegHive hive, std::string_view path) {
    // RegDeleteTreeW needs the right to delete, to list subkeys and to query and set values on the
    // handle it is given; a handle opened just for reading would be refused.
    const auto key =
        TRY(open_registry_key(hive, path, KEY_READ | KEY_SET_VALUE | DELETE | KEY_ENUMERATE_SUB_KEYS));
    if (!key)
        return {};
    const LSTATUS rc = ::RegDeleteTreeW(key->get(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return fail(windows_error(static_cast<std::uint32_t>(rc), hive_path_text(hive, path)));
    // RegDeleteTreeW with no subkey name empties the key; the key itself is deleted by path.
    const LSTATUS gone = ::RegDeleteKeyExW(hive_key(hive), to_wide(path).c_str(), KEY_WOW64_64KEY, 0);
    // The key may have vanished since it was emptied; that is the wanted end state, so it is no
    // error.
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND)
        return fail(windows_error(static_cast<std::uint32_t>(gone), hive_path_text(hive, path)));
    return {};
}

}  // namespace veltra::platform::windows
