// The DNS change shared by both builds: adapter ids, server texts, and the change with its
// read-back on recorded system calls.

#include "network/dns_servers.h"

#include <map>

#include <gtest/gtest.h>

namespace veltra::network {
namespace {

using Servers = std::vector<std::string>;

TEST(DnsAdapterIdTest, AcceptsOnlyBareGuidText) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The refused rows cover braces, one digit too few or too many, a non-hex letter, and stray
    // characters at either end. The row with moved hyphens still has 36 characters and four
    // hyphens, so checking length and hyphen count would not be enough. The leading plus sign is
    // there because some number parsers accept one.
    const Case cases[] = {
        {"0123abcd-4567-89ef-fedc-ba9876543210", true},
        {"0123ABCD-4567-89EF-FEDC-BA9876543210", true},
        {"{0123abcd-4567-89ef-fedc-ba9876543210}", false},
        {"0123abcd-4567-89ef-fedc-ba987654321", false},
        {"0123abcd-4567-89ef-fedc-ba98765432100", false},
        {"0123abcd4567-89ef-fedc-ba98-76543210", false},
        {"0123abcd-4567-89ef-fedc-ba987654321g", false},
        {" 0123abcd-4567-89ef-fedc-ba9876543210", false},
        {"0123abcd-4567-89ef-fedc-ba9876543210\n", false},
        {"+123abcd-4567-89ef-fedc-ba9876543210", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto id = parse_adapter_id(c.text);
        EXPECT_EQ(id.has_value(), c.valid) << c.text;
        if (!id) {
            EXPECT_EQ(id.error(), AppError::invalid_input("invalid network adapter id")) << c.text;
        }
    }
}

TEST(DnsAdapterIdTest, GroupsLandInTheirFields) {
    // The first three groups are read as whole numbers, while the last two fill eight bytes in
    // text order: fedc becomes 0xfe, 0xdc, and ba98 continues at the third byte.
    const InterfaceGuid want{0x0123abcd, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(parse_adapter_id("0123abcd-4567-89ef-fedc-ba9876543210").value(), want);
    EXPECT_EQ(parse_adapter_id("0123ABCD-4567-89EF-FEDC-BA9876543210").value(), want);
    // With all bits set, a field that is too narrow or a signed conversion that loses the top bit
    // would show up here.
    const InterfaceGuid all_ones{
        0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    EXPECT_EQ(parse_adapter_id("ffffffff-ffff-ffff-ffff-ffffffffffff").value(), all_ones);
}

TEST(DnsServerTextTest, NameServerTextSplitsAtEverySeparator) {
    struct Case {
        std::string_view text;
        Servers servers;
    };
    // Space, tab, comma, semicolon and line ends all separate, and a run of them yields no empty
    // entry. The colon is not a separator, since it belongs to IPv6 addresses.
    const Case cases[] = {
        {"1.1.1.1 ,;8.8.8.8", {"1.1.1.1", "8.8.8.8"}},
        {"1.1.1.1,8.8.8.8", {"1.1.1.1", "8.8.8.8"}},
        {"\t1.1.1.1\t;\r\n", {"1.1.1.1"}},
        {"2606:4700:4700::1111;2606:4700:4700::1001", {"2606:4700:4700::1111", "2606:4700:4700::1001"}},
        {"", {}},
        {" , ; ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_name_servers(c.text), c.servers) << c.text;
}

TEST(DnsServerTextTest, CanonicalFormIsPerFamily) {
    // Equal addresses can be spelled differently, so the canonical text is what makes them
    // comparable. The longest run of zero groups is shortened to a double colon.
    EXPECT_EQ(canonical_dns_server("2606:4700:4700:0:0:0:0:1111", DnsFamily::IPv6), "2606:4700:4700::1111");
    EXPECT_EQ(canonical_dns_server("9.9.9.9", DnsFamily::IPv4), "9.9.9.9");
    // The family is a condition, not a hint: a valid address of the other family gives no value,
    // and neither does an IPv6 address with a zone suffix such as %2.
    EXPECT_EQ(canonical_dns_server("9.9.9.9", DnsFamily::IPv6), std::nullopt);
    EXPECT_EQ(canonical_dns_server("::1", DnsFamily::IPv4), std::nullopt);
    EXPECT_EQ(canonical_dns_server("fe80::1%2", DnsFamily::IPv6), std::nullopt);
    // The explicit length 9 keeps the zero byte and the x after it in the view. A parser working
    // on a C string would stop at the zero and accept 1.1.1.1.
    EXPECT_EQ(canonical_dns_server(std::string_view("1.1.1.1\0x", 9), DnsFamily::IPv4), std::nullopt);
    EXPECT_EQ(canonical_dns_server("", DnsFamily::IPv4), std::nullopt);
}

TEST(DnsVerifyTest, ReadBackMustMatchCountOrderAndAddress) {
    struct Case {
        std::string_view name;
        Servers wanted4, wanted6, got4, got6;
        bool ok;
    };
    // Servers are compared position by position after canonicalisation, so spelling and letter
    // case do not matter but order does, because the first server is the preferred one. Empty
    // lists on both sides mean automatic and match; a server left over where none was wanted does
    // not. An IPv4-mapped IPv6 address is not equal to its plain IPv4 form, and text that is no
    // address fails even if it begins with the wanted one.
    const Case cases[] = {
        {"same",
         {"1.1.1.1", "1.0.0.1"},
         {"2606:4700:4700::1111"},
         {"1.1.1.1", "1.0.0.1"},
         {"2606:4700:4700::1111"},
         true},
        {"other ipv6 spelling", {}, {"2606:4700:4700:0:0:0:0:1111"}, {}, {"2606:4700:4700::1111"}, true},
        {"ipv6 letter case", {}, {"2606:4700:4700::abcd"}, {}, {"2606:4700:4700::ABCD"}, true},
        {"both automatic", {}, {}, {}, {}, true},
        {"swapped", {"1.1.1.1", "1.0.0.1"}, {}, {"1.0.0.1", "1.1.1.1"}, {}, false},
        {"one missing", {"1.1.1.1", "1.0.0.1"}, {}, {"1.1.1.1"}, {}, false},
        {"one more", {"1.1.1.1"}, {}, {"1.1.1.1", "1.0.0.1"}, {}, false},
        {"still static", {}, {}, {"8.8.8.8"}, {}, false},
        {"ipv6 not applied", {"1.1.1.1"}, {"2606:4700:4700::1111"}, {"1.1.1.1"}, {}, false},
        {"read-back no address", {"1.1.1.1"}, {}, {"1.1.1.1x"}, {}, false},
        {"read-back of the other family", {}, {"::ffff:1.1.1.1"}, {}, {"1.1.1.1"}, false},
    };
    for (const auto& c : cases) {
        auto verified = verify_dns_servers(c.wanted4, c.wanted6, c.got4, c.got6);
        EXPECT_EQ(verified.has_value(), c.ok) << c.name;
        if (!verified) {
            // One fixed error covers each kind of mismatch; the case name in the failure output
            // says which row it was.
            EXPECT_EQ(verified.error(), AppError::os("the DNS servers were not applied as requested"))
                << c.name;
        }
    }
}

// The system calls of one interface, recorded.
struct RecordedSystem {
    std::vector<std::string> calls;
    std::map<DnsFamily, Servers> stored;
    // While this is empty it equals neither family, so both applies succeed.
    std::optional<DnsFamily> failing;
    // What the read-back answers instead of what was stored.
    std::map<DnsFamily, Servers> answers;

    // The returned callbacks hold this pointer, so the RecordedSystem must stay in place and
    // outlive them.
    DnsSettingsCalls calls_on() {
        return {
            .apply = [this](const InterfaceGuid&, const Servers& servers, DnsFamily family) -> Result<> {
                // The call is logged before the failure check, so a failed attempt appears in
                // calls too, while stored keeps its earlier content.
                calls.push_back(family == DnsFamily::IPv4 ? "apply 4" : "apply 6");
                if (failing == family)
                    return fail(AppError::os("Windows could not change the DNS servers (error 87)"));
                stored[family] = servers;
                return {};
            },
            .read = [this](const InterfaceGuid&, DnsFamily family) -> Result<Servers> {
                calls.push_back(family == DnsFamily::IPv4 ? "read 4" : "read 6");
                // An override in answers wins over what was applied. Without one, a family that
                // was never stored reads back as an empty list, which stands for automatic.
                return answers.contains(family) ? answers[family] : stored[family];
            },
        };
    }
};

const std::string kAdapter = "0123abcd-4567-89ef-fedc-ba9876543210";

TEST(DnsChangeTest, AppliesIpv4ThenIpv6AndReadsBothBack) {
    RecordedSystem system;
    ASSERT_TRUE(set_dns_servers(kAdapter, {"9.9.9.9"}, {"2620:fe::fe"}, system.calls_on()));
    // Both families are applied before either is read, so the check sees the final state of the
    // interface.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"apply 4", "apply 6", "read 4", "read 6"}));
    EXPECT_EQ(system.stored[DnsFamily::IPv4], Servers{"9.9.9.9"});
    EXPECT_EQ(system.stored[DnsFamily::IPv6], Servers{"2620:fe::fe"});
}

TEST(DnsChangeTest, FirstFailureEndsTheChangeAndKeepsWhatWasApplied) {
    RecordedSystem ipv4_fails;
    ipv4_fails.failing = DnsFamily::IPv4;
    auto r = set_dns_servers(kAdapter, {"9.9.9.9"}, {}, ipv4_fails.calls_on());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "Windows could not change the DNS servers (error 87)");
    // The IPv4 failure ends the change: IPv6 is not attempted and nothing is read back, since
    // there is no complete change to verify. The system's own error text reaches the caller
    // unchanged.
    EXPECT_EQ(ipv4_fails.calls, std::vector<std::string>{"apply 4"});

    RecordedSystem ipv6_fails;
    ipv6_fails.failing = DnsFamily::IPv6;
    EXPECT_FALSE(set_dns_servers(kAdapter, {"9.9.9.9"}, {"2620:fe::fe"}, ipv6_fails.calls_on()));
    EXPECT_EQ(ipv6_fails.calls, (std::vector<std::string>{"apply 4", "apply 6"}));
    // There is no rollback. When IPv6 fails, the IPv4 servers already applied stay, so a caller
    // must not take an error to mean that nothing changed.
    EXPECT_EQ(ipv6_fails.stored[DnsFamily::IPv4], Servers{"9.9.9.9"});
}

TEST(DnsChangeTest, BadAdapterIdTouchesNothing) {
    RecordedSystem system;
    // Wrapping a valid id in braces makes it invalid. The id is parsed before the first system
    // call, which is why the call list stays empty.
    auto r = set_dns_servers("{" + kAdapter + "}", {"9.9.9.9"}, {}, system.calls_on());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid_input("invalid network adapter id"));
    EXPECT_TRUE(system.calls.empty());
}

TEST(DnsChangeTest, ReadBackThatDiffersIsAnError) {
    RecordedSystem system;
    // The system kept only the first server.
    system.answers[DnsFamily::IPv4] = {"9.9.9.9"};
    // Both applies succeed and stored holds two servers, but the read-back reports one. Success of
    // the apply calls alone is therefore not taken as proof.
    auto r = set_dns_servers(kAdapter, {"9.9.9.9", "149.112.112.112"}, {}, system.calls_on());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::os("the DNS servers were not applied as requested"));
}

}  // namespace
}  // namespace veltra::network
