// WindowsSystem on the real registry and system parameters: the shared SystemAccess cases,
// and what only the Windows functions show (their error texts, the broadcast, the build read
// at creation). CI runs these under Wine, in a prefix of its own.

#include "platform/windows/windows_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "platform/windows/win_util.h"
#include "sys/system_access_contract.h"

namespace veltra::test {
namespace {

namespace win = platform::windows;
using namespace sys;

// A two-way choice: whatever is not CurrentUser opens under HKEY_LOCAL_MACHINE, so a further hive
// would need a branch of its own here.
HKEY hive_key(RegHive hive) {
    return hive == RegHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// What Wine 8 does not do as Windows does, by case group.
std::optional<std::string> wine_gap(std::string_view group) {
    // Groups are matched by their exact text. A group renamed in the shared cases would fall
    // through to `nullopt` below and run under Wine instead of being skipped.
    if (group == "power")
        return "Wine does not implement power schemes (PowerEnumerate, PowerGetActiveScheme)";
    if (group == "spi minimizeAnimation" || group == "spi filterKeys" || group == "spi stickyKeys" ||
        group == "spi toggleKeys" || group == "spi notificationDuration")
        return "Wine does not implement this system parameter";
    return std::nullopt;
}

// One case's view of the real registry. `system()` gives the object under test, while `read_raw`
// calls the registry functions directly, so a case can compare what WindowsSystem did with the
// bytes that are really stored.
class WindowsWorld final : public ContractWorld {
  public:
    WindowsWorld() : m_key("Software\\VeltraContract-" + new_uuid_v4()) {}
    // Cleans all four combinations of hive and key, whichever of them the case wrote to, so
    // deleting a tree that was never made has to count as success. EXPECT rather than ASSERT lets
    // the loop go on to the remaining keys after a failure.
    ~WindowsWorld() override {
        for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
            for (const std::string& key : {m_key, wow64_key(m_key)})
                EXPECT_TRUE(win::delete_registry_tree(hive, key)) << key;
        }
        // The current user's WOW6432Node key exists only when a case made it; it is empty then.
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\WOW6432Node", KEY_WOW64_64KEY, 0);
    }

    const SystemAccess& system() const override { return m_system; }
    Result<> write_raw(RegHive hive, std::string_view path, std::string_view name,
                       const RegData& data) const override {
        return win::write_raw_registry_value(hive, path, name, data);
    }
    // Three outcomes: an empty optional when the key or the value is missing, an error for other
    // failures, and otherwise the value's type number with its bytes undecoded.
    Result<std::optional<RegData>> read_raw(RegHive hive, std::string_view path,
                                            std::string_view name) const override {
        HKEY key = nullptr;
        // KEY_WOW64_64KEY fixes the 64-bit view, so a path means the same key whatever the bitness
        // of the test program. Asking only for KEY_QUERY_VALUE keeps machine keys readable without
        // administrator rights.
        LSTATUS rc = ::RegOpenKeyExW(hive_key(hive), win::to_wide(path).c_str(), 0,
                                     KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::optional<RegData>();
        if (rc != ERROR_SUCCESS)
            return fail(win::windows_error(rc, path));
        // Made only after the open succeeded; the two returns above have no handle to look after.
        const win::RegKey owner(key);
        const std::wstring wide = win::to_wide(name);
        DWORD type = 0, size = 0;
        // Without a data buffer the call gives just the type and the size in bytes. A key that
        // exists without this value is noticed here, and is no error either.
        rc = ::RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::optional<RegData>();
        RegData data{type, std::vector<std::uint8_t>(size)};
        // `size` goes in as the room in the buffer and comes back as the bytes written. A value
        // that grew since the first call no longer fits and ends as an error, not as a cut-off
        // value.
        rc = ::RegQueryValueExW(key, wide.c_str(), nullptr, &type, data.bytes.data(), &size);
        if (rc != ERROR_SUCCESS)
            return fail(win::windows_error(rc, name));
        // Drops the tail if the value shrank between the two calls: sized at 8 bytes and read as
        // 4, it keeps 4.
        data.bytes.resize(size);
        return std::optional<RegData>(std::move(data));
    }
    std::string scratch_key() const override { return m_key; }
    // Under Wine only the gaps listed in `wine_gap` are skipped, and the early return lets
    // "machine build" run there. On Windows it is the other way round: that group alone is
    // skipped.
    std::optional<std::string> skip_reason(std::string_view group) const override {
        if (win::running_under_wine())
            return wine_gap(group);
        if (group == "machine build")
            return "it rewrites this machine's CurrentBuildNumber; it runs under Wine only";
        return std::nullopt;
    }

  private:
    // Set once in the constructor and used again by the destructor. The fresh UUID keeps worlds
    // out of each other's keys, even when an earlier run left some behind.
    std::string m_key;
    win::WindowsSystem m_system;
};

std::unique_ptr<ContractWorld> open_world() {
    return std::make_unique<WindowsWorld>();
}

// The parameter carries the function `open_world`, not a finished world, so each call of it makes
// a new scratch key and a new WindowsSystem.
INSTANTIATE_TEST_SUITE_P(Windows, SystemAccessContract,
                         ::testing::Values(ContractBackend{"windows", open_world}), contract_backend_name);

// --- what only the Windows functions show -------------------------------------------------

TEST(WindowsErrors, CarryTheSystemMessageAndTheirCode) {
    // The texts are the system's own (Wine's differ from Windows'): only their shape is checked.
    const AppError missing = win::windows_error(ERROR_FILE_NOT_FOUND, "HKCU\\Software\\X");
    EXPECT_EQ(missing.kind(), ErrorKind::Os);
    EXPECT_TRUE(missing.detail().starts_with("HKCU\\Software\\X: ")) << missing.detail();
    // A detail longer than the prefix proves that some message text follows it, without fixing the
    // words.
    EXPECT_GT(missing.detail().size(), std::string_view("HKCU\\Software\\X: ").size());
    // System messages normally end in a line break, which has to be trimmed before the text goes
    // into a detail.
    EXPECT_FALSE(missing.detail().ends_with(" ") || missing.detail().ends_with("\n")) << missing.detail();

    // Access denied gets a kind of its own, and its detail is the bare subject with no system
    // text.
    EXPECT_EQ(win::windows_error(ERROR_ACCESS_DENIED, "HKLM\\SOFTWARE\\X"),
              AppError::requires_admin("HKLM\\SOFTWARE\\X"));

    ::SetLastError(ERROR_INVALID_PARAMETER);
    // Must follow SetLastError directly: another system call in between could replace the thread's
    // error code.
    const AppError last = win::last_error_hresult();
    EXPECT_EQ(last.kind(), ErrorKind::Os);
    // ERROR_INVALID_PARAMETER is 87, or 0x57; as an HRESULT it carries the Win32 prefix 0x8007,
    // which makes 0x80070057.
    EXPECT_TRUE(last.detail().ends_with(" (0x80070057)")) << last.detail();
    EXPECT_FALSE(last.detail().starts_with("Unknown error")) << last.detail();

    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(win::last_error_hresult().kind(), ErrorKind::RequiresAdmin);
}

// Compares the number kept by `create()` with one read now through the same object; they agree as
// long as nothing rewrites the build in between.
TEST(WindowsSystemTest, ReadsTheBuildOnceAtCreation) {
    const auto system = win::WindowsSystem::create();
    EXPECT_EQ(system->build_number(), windows_build(*system));
    EXPECT_GT(system->build_number(), 0u) << "the prefix's CurrentBuildNumber";
}

TEST(WindowsSystemTest, WritesThatBroadcastStillSucceed) {
    // A current-user write under Explorer's and the theme's keys sends WM_SETTINGCHANGE and the
    // association notice; neither may fail or hold up the write.
    const win::WindowsSystem system;
    // The theme and Explorer paths are rebuilt below a scratch key, so the user's own settings are
    // not touched.
    const std::string base = "Software\\VeltraBroadcast-" + new_uuid_v4();
    for (const std::string& key : {base + "\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                   base + "\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"}) {
        EXPECT_TRUE(system.write_registry_value(RegHive::CurrentUser, key, "v", RegDword{1})) << key;
        EXPECT_TRUE(system.delete_registry_value(RegHive::CurrentUser, key, "v")) << key;
        // The value is already gone this time: deleting a missing value has to succeed as well.
        EXPECT_TRUE(system.delete_registry_value(RegHive::CurrentUser, key, "v")) << key;
    }
    EXPECT_TRUE(win::delete_registry_tree(RegHive::CurrentUser, base));
}

TEST(WindowsSystemTest, LongValuesAreReadWhole) {
    // Past the 8192-byte first buffer of the listing and the reported size of the read.
    const win::WindowsSystem system;
    const std::string key = "Software\\VeltraLong-" + new_uuid_v4();
    const RegValue big = RegBinary{std::vector<std::uint8_t>(100000, 0xAB)};
    // 20000 characters and the terminator take 40002 bytes as UTF-16, so the text passes the first
    // buffer just as the 100000 binary bytes do.
    const RegValue text = RegSz{std::string(20000, 'x')};
    ASSERT_TRUE(system.write_registry_value(RegHive::CurrentUser, key, "big", big));
    ASSERT_TRUE(system.write_registry_value(RegHive::CurrentUser, key, "text", text));
    EXPECT_EQ(system.read_registry_value(RegHive::CurrentUser, key, "big"),
              Result<std::optional<RegValue>>(big));
    auto listed = system.list_registry_values(RegHive::CurrentUser, key);
    ASSERT_TRUE(listed) << app_error_debug(listed.error());
    // Needed before the loop, which would pass on an empty list and compares every name other than
    // "big" with the text.
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& [name, value] : *listed)
        EXPECT_EQ(value, name == "big" ? big : text) << name;
    EXPECT_TRUE(win::delete_registry_tree(RegHive::CurrentUser, key));
}

}  // namespace
}  // namespace veltra::test
