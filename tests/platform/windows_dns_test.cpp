// The Windows build's DNS change: the settings record handed to IP Helper, the read of static
// servers, and the helper's change on the real system where it has the functions.

#include "platform/windows/windows_dns.h"

#include <windows.h>

#include <objbase.h>

#include <map>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "platform/elevation.h"
#include "platform/windows/win_util.h"

namespace veltra::platform::windows {
namespace {

using network::DnsFamily;
using Servers = std::vector<std::string>;

// Within each of the first three groups the bytes all differ, so a wrong byte order in the GUID's
// integer fields cannot go unnoticed.
constexpr std::string_view kAdapter = "0123abcd-4567-89ef-fedc-ba9876543210";

// One interface behind fake IP Helper functions: what was set, and what a read answers.
struct FakeInterface {
    // One recorded call. The text is copied into name_server because the pointer inside settings
    // belongs to the caller and may dangle once the call is over; afterwards the record's pointers
    // are good for null checks alone.
    struct Set {
        GUID guid;
        DnsInterfaceSettings settings;
        std::wstring name_server;
    };
    std::vector<Set> sets;
    DWORD set_answer = NO_ERROR;
    // The key is 0 for IPv4 and kDnsSettingIpv6 for IPv6.
    std::map<ULONG64, std::wstring> name_servers;  // by read flags
    bool null_name_server = false;
    DWORD get_answer = NO_ERROR;
    std::vector<ULONG64> get_flags;
    int frees = 0;
    // Owns the text that fake_get points NameServer at, so it outlives the call. The next
    // successful read overwrites it.
    std::wstring handed_out;
};
// Plain function pointers carry no context, so the fakes reach the current test's interface
// through this global. It is set from SetUp to TearDown; calling a fake outside that span would
// dereference null.
FakeInterface* g_fake = nullptr;

// Records the call before answering, so refused changes are seen as well. A null server text is
// recorded as "(null)", which keeps it apart from an empty one.
DWORD WINAPI fake_set(GUID guid, const DnsInterfaceSettings* settings) {
    g_fake->sets.push_back({guid, *settings, settings->NameServer ? settings->NameServer : L"(null)"});
    // A change carries one more flag than a read. Masking leaves the family bit, so flags 0x3 are
    // stored under 1 and 0x2 under 0, where fake_get looks them up.
    if (g_fake->set_answer == NO_ERROR)
        g_fake->name_servers[settings->Flags & kDnsSettingIpv6] = settings->NameServer;
    return g_fake->set_answer;
}

// Ignores the GUID, as there is a single interface. On failure it returns before handing anything
// out, so a caller that frees after a failed read shows up in the count.
DWORD WINAPI fake_get(GUID, DnsInterfaceSettings* settings) {
    g_fake->get_flags.push_back(settings->Flags);
    if (g_fake->get_answer != NO_ERROR)
        return g_fake->get_answer;
    // A family that was not set gets an empty entry here, and so reads as an empty text.
    g_fake->handed_out = g_fake->name_servers[settings->Flags];
    settings->NameServer = g_fake->null_name_server ? nullptr : g_fake->handed_out.data();
    return NO_ERROR;
}

// Counts without releasing: the text belongs to the fake.
void WINAPI fake_free(DnsInterfaceSettings*) {
    ++g_fake->frees;
}

class WindowsDnsTest : public ::testing::Test {
  protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }

    FakeInterface fake;
    const DnsSettingsApi api{fake_set, fake_get, fake_free};
    const GUID guid = to_windows_guid(network::parse_adapter_id(kAdapter).value());
};

// Takes Windows' own parser as the reference; it wants the braces that adapter ids lack. The
// second text mixes FF and 00 bytes to reveal sign extension or misplaced bytes.
TEST(WindowsDnsGuidTest, SameGuidAsWindowsParsesFromTheText) {
    for (std::string_view text : {kAdapter, std::string_view("FFFFFFFF-0000-FFFF-00FF-FF00000000FF")}) {
        GUID expected{};
        ASSERT_EQ(::IIDFromString(to_wide("{" + std::string(text) + "}").c_str(), &expected), S_OK) << text;
        const GUID got = to_windows_guid(network::parse_adapter_id(text).value());
        EXPECT_TRUE(::IsEqualGUID(got, expected)) << text;
    }
}

// Servers are joined with a comma into one text per family. An empty list must arrive as an empty
// text, not as null, which the fake would have recorded as "(null)".
TEST_F(WindowsDnsTest, SettingsRecordCarriesTheJoinedServersAndFamilyFlags) {
    ASSERT_TRUE(apply_dns_servers(guid, {"1.1.1.1", "1.0.0.1"}, DnsFamily::IPv4, api));
    ASSERT_TRUE(
        apply_dns_servers(guid, {"2606:4700:4700::1111", "2606:4700:4700::1001"}, DnsFamily::IPv6, api));
    ASSERT_TRUE(apply_dns_servers(guid, {}, DnsFamily::IPv4, api));
    ASSERT_EQ(fake.sets.size(), 3u);
    // 0x2 says that the name server field is meant, and 0x1 adds IPv6, which makes 0x3.
    const std::pair<ULONG64, std::wstring> want[] = {
        {0x2, L"1.1.1.1,1.0.0.1"},
        {0x3, L"2606:4700:4700::1111,2606:4700:4700::1001"},
        {0x2, L""},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& set = fake.sets[i];
        EXPECT_TRUE(::IsEqualGUID(set.guid, guid)) << i;
        EXPECT_EQ(set.settings.Version, 1u) << i;
        EXPECT_EQ(set.settings.Flags, want[i].first) << i;
        EXPECT_EQ(set.name_server, want[i].second) << i;
        EXPECT_EQ(set.settings.Domain, nullptr) << i;
        EXPECT_EQ(set.settings.SearchList, nullptr) << i;
        EXPECT_EQ(set.settings.ProfileNameServer, nullptr) << i;
        // Joined with OR, the four are 0 together just when each of them is 0.
        EXPECT_EQ(set.settings.RegistrationEnabled | set.settings.RegisterAdapterName |
                      set.settings.EnableLLMNR | set.settings.QueryAdapterName,
                  0u)
            << i;
    }
}

// ERROR_ACCESS_DENIED is 5, the number expected in the message.
TEST_F(WindowsDnsTest, RefusedChangeNamesTheCode) {
    fake.set_answer = ERROR_ACCESS_DENIED;
    auto r = apply_dns_servers(guid, {"9.9.9.9"}, DnsFamily::IPv4, api);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::os("Windows could not change the DNS servers (error 5)"));
}

// The run of space, comma and semicolon must separate two servers without yielding empty ones. Two
// successful reads have to make two frees.
TEST_F(WindowsDnsTest, StaticServersAreReadPerFamilyAndFreed) {
    fake.name_servers[0] = L"1.1.1.1 ,;8.8.8.8";
    fake.name_servers[kDnsSettingIpv6] = L"2620:fe::fe";
    EXPECT_EQ(read_static_dns(guid, DnsFamily::IPv4, api), (Servers{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(read_static_dns(guid, DnsFamily::IPv6, api), Servers{"2620:fe::fe"});
    EXPECT_EQ(fake.get_flags, (std::vector<ULONG64>{0, kDnsSettingIpv6}));
    EXPECT_EQ(fake.frees, 2);
}

TEST_F(WindowsDnsTest, UnreadableSettingsGiveNoServers) {
    // A failed call hands out nothing to free.
    fake.get_answer = ERROR_NOT_FOUND;
    EXPECT_TRUE(read_static_dns(guid, DnsFamily::IPv4, api).empty());
    EXPECT_EQ(fake.frees, 0);

    fake.get_answer = NO_ERROR;
    fake.null_name_server = true;
    EXPECT_TRUE(read_static_dns(guid, DnsFamily::IPv4, api).empty());
    fake.null_name_server = false;
    fake.name_servers[0] = std::wstring(L"1.1.1.1,") + wchar_t(0xD800);
    EXPECT_TRUE(read_static_dns(guid, DnsFamily::IPv4, api).empty());
    EXPECT_EQ(fake.frees, 2);
}

TEST_F(WindowsDnsTest, MissingFunctionsFailTheChangeAndReadNothing) {
    // Value initialization leaves all three pointers null, as on a system without these functions.
    // Even a change to empty lists must report that, rather than succeed for having nothing to
    // set.
    const DnsSettingsApi missing{};
    auto r = apply_dns_servers(guid, {"9.9.9.9"}, DnsFamily::IPv4, missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Unsupported);
    EXPECT_TRUE(read_static_dns(guid, DnsFamily::IPv4, missing).empty());
    auto change = set_dns_servers(kAdapter, {}, {}, missing);
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().kind(), ErrorKind::Unsupported);
}

TEST_F(WindowsDnsTest, ChangeIsVerifiedAgainstWhatWindowsKept) {
    ASSERT_TRUE(set_dns_servers(kAdapter, {"9.9.9.9"}, {"2620:fe:0:0:0:0:0:fe"}, api));
    EXPECT_EQ(fake.name_servers[0], L"9.9.9.9");
    EXPECT_EQ(fake.name_servers[kDnsSettingIpv6], L"2620:fe:0:0:0:0:0:fe");

    // A system that takes the IPv6 change but keeps no IPv6 servers.
    const DnsSettingsApi forgetful{[](GUID, const DnsInterfaceSettings* s) -> DWORD {
                                       // Claims success for IPv6 without storing anything and
                                       // passes IPv4 on. The empty GUID does no harm, because
                                       // fake_get does not look at it.
                                       return (s->Flags & kDnsSettingIpv6) ? NO_ERROR : fake_set(GUID{}, s);
                                   },
                                   fake_get, fake_free};
    // Otherwise the IPv6 servers stored by the first change would be read back and hide the loss.
    fake.name_servers.clear();
    auto r = set_dns_servers(kAdapter, {"9.9.9.9"}, {"2620:fe::fe"}, forgetful);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::os("the DNS servers were not applied as requested"));
}

// The helper's own change on this system, on an interface that does not exist, so nothing real
// changes.
TEST(WindowsDnsSystemTest, HelperChangeOfAnUnknownInterfaceFails) {
    const DnsSettingsApi& api = DnsSettingsApi::system();
    // Just Wine may lack the function; on Windows the test goes on and fails.
    if (!api.set && running_under_wine())
        GTEST_SKIP() << "Wine has no SetInterfaceDnsSettings";
    auto machine = open_elevated_machine();
    ASSERT_TRUE(machine);
    // A fresh random id names no existing interface, which is what keeps the machine's settings
    // untouched.
    auto r = machine->set_dns_servers(new_uuid_v4(), {"9.9.9.9"}, {});
    ASSERT_FALSE(r);
    // 50 is ERROR_NOT_SUPPORTED and 120 is ERROR_CALL_NOT_IMPLEMENTED: the function is there, but
    // does nothing.
    if (running_under_wine() &&
        (r.error().detail().ends_with("(error 50)") || r.error().detail().ends_with("(error 120)")))
        GTEST_SKIP() << "Wine does not implement SetInterfaceDnsSettings: " << r.error().detail();
    EXPECT_EQ(r.error().kind(), ErrorKind::Os);
    EXPECT_TRUE(r.error().detail().starts_with("Windows could not change the DNS servers (error "))
        << r.error().detail();
    EXPECT_TRUE(
        read_static_dns(to_windows_guid(network::parse_adapter_id(new_uuid_v4()).value()), DnsFamily::IPv4)
            .empty());
}

}  // namespace
}  // namespace veltra::platform::windows
