// The checks and the exchange format of elevated actions.

#include "sys/elevated_runner.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "support/temp_dir.h"

namespace veltra::sys {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;
using sys::RegHive;
using sys::RegView;

// Tries validate_elevated_action on both sides of its limits: 64 and 65 characters for a
// description, 255 and 256 for an entry name, three and four DNS servers. The two texts follow
// different rules: a description refuses `é` and `/`, while an entry name takes `é` but refuses a
// backslash, control characters and bytes that are not UTF-8. A server address must match the
// family of its list and is not trimmed, so a trailing blank is enough to refuse it.
TEST(ElevatedActionChecks, RefuseAndPassAsTheirRulesSay) {
    const struct {
        const char* label;
        ElevatedAction action;
        // Empty when the action must pass.
        std::optional<std::string> refusal;
    } cases[] = {
        {"description of 64", CreateRestorePointAction{std::string(64, 'x')}, std::nullopt},
        {"description with all extra characters", CreateRestorePointAction{"Before tweaks (1.2) - a_b:c"},
         std::nullopt},
        {"description of 65", CreateRestorePointAction{std::string(65, 'x')},
         "restore point description must be 1-64 characters"},
        {"empty description", CreateRestorePointAction{""},
         "restore point description must be 1-64 characters"},
        {"description with é", CreateRestorePointAction{"caf\xc3\xa9"},
         "restore point description contains invalid characters"},
        {"description with /", CreateRestorePointAction{"a/b"},
         "restore point description contains invalid characters"},
        {"name of 255", DisableMachineRunAction{RegView::Native, std::string(255, 'n')}, std::nullopt},
        // 255 characters of two bytes each are still 255 characters.
        {"name of 255 non-ASCII",
         RestoreMachineRunAction{RegView::Wow64,
                                 [] {
                                     // 510 bytes in all, so a limit checked against the string's
                                     // size() would refuse this name.
                                     std::string s;
                                     for (int i = 0; i < 255; ++i)
                                         s += "\xc3\xa9";
                                     return s;
                                 }()},
         std::nullopt},
        {"name of 256", DisableMachineRunAction{RegView::Native, std::string(256, 'n')},
         "startup entry name must be 1-255 characters"},
        {"empty name", DisableMachineRunAction{RegView::Native, ""},
         "startup entry name must be 1-255 characters"},
        {"name with \\", DisableMachineRunAction{RegView::Native, R"(Vendor\Tray)"},
         "startup entry name contains invalid characters"},
        {"name with a tab", RestoreMachineRunAction{RegView::Native, "a\tb"},
         "startup entry name contains invalid characters"},
        {"name with U+0085", RestoreMachineRunAction{RegView::Native, "a\xc2\x85"},
         "startup entry name contains invalid characters"},
        {"name that is not UTF-8", RestoreMachineRunAction{RegView::Native, "a\xff"},
         "startup entry name contains invalid characters"},
        {"dns",
         SetDnsAction{"4d36e972-e325-11ce-bfc1-08002be10318",
                      {"1.1.1.1", "8.8.8.8", "9.9.9.9"},
                      {"2606:4700:4700::1111"}},
         std::nullopt},
        {"dns adapter in braces", SetDnsAction{"{4d36e972-e325-11ce-bfc1-08002be10318}", {}, {}},
         "invalid network adapter id"},
        {"four IPv4 servers",
         SetDnsAction{
             "4d36e972-e325-11ce-bfc1-08002be10318", {"1.1.1.1", "1.0.0.1", "8.8.8.8", "8.8.4.4"}, {}},
         "at most 3 DNS servers per address family"},
        {"IPv4 text in the IPv6 list", SetDnsAction{"4d36e972-e325-11ce-bfc1-08002be10318", {}, {"1.1.1.1"}},
         "invalid DNS server address"},
        {"IPv4 with text after it", SetDnsAction{"4d36e972-e325-11ce-bfc1-08002be10318", {"1.1.1.1 "}, {}},
         "invalid DNS server address"},
    };
    for (const auto& c : cases) {
        auto checked = validate_elevated_action(c.action);
        if (c.refusal) {
            // The error may be read only from a refused result, so this check has to be fatal. It
            // ends the whole test, and the cases after it are not tried.
            ASSERT_FALSE(checked) << c.label;
            EXPECT_EQ(checked.error(), AppError::invalid_input(*c.refusal)) << c.label;
        } else {
            // The streamed message is built only when the expectation fails, so error() is not
            // called on a result that passed.
            EXPECT_TRUE(checked) << c.label << ": " << app_error_debug(checked.error());
        }
    }
}

// A result path passes only if it is absolute, lies directly in a folder named `elevated` and has
// a UUID plus `.json` as its file name. Every refusal gives the same error, so the caller cannot
// tell from it which part was wrong.
TEST(ElevatedActionChecks, ResultPath) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The id may be hyphenated, 32 bare digits, in braces or behind `urn:uuid:`, and its digits
    // may be upper case. The folder and the extension must match in case, so `Elevated` and
    // `.JSON` are refused. `substr(1)` drops one digit, which leaves 35 characters and no valid
    // id.
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"/data/elevated/" + id + ".json", true},
        {"/data/elevated/0F8FAD5BD9CB469FA16570867728950E.json", true},
        {"/data/elevated/{" + id + "}.json", true},
        {"/data/elevated/urn:uuid:" + id + ".json", true},
        {"data/elevated/" + id + ".json", false},
        {"/data/Elevated/" + id + ".json", false},
        {"/data/elevated/" + id + ".JSON", false},
        {"/data/elevated/" + id + ".json.tmp", false},
        {"/data/elevated/reply.json", false},
        {"/data/elevated/" + id.substr(1) + ".json", false},
        {"/data/elevated/sub/" + id + ".json", false},
        {"/" + id + ".json", false},
    };
    for (const auto& c : cases) {
        auto checked = check_result_path(c.path);
        // Not fatal, so one wrong answer does not keep the remaining paths from being checked.
        EXPECT_EQ(checked.has_value(), c.accepted) << c.path;
        if (!checked) {
            EXPECT_EQ(checked.error(), AppError::invalid_input("invalid result path")) << c.path;
        }
    }
}

// Takes each kind of action both ways: writing it must give exactly this text, and reading the
// text must give an equal action. Comparing whole texts also fixes the order of the keys and the
// absence of blanks. An empty server list is written as `[]` and not left out, which matters
// because the reader insists on the key.
TEST(ElevatedActionFormat, CompactWithTheTagFirstAndReadByName) {
    const struct {
        ElevatedAction action;
        std::string text;
    } cases[] = {
        {CreateRestorePointAction{"Before tweaks"},
         R"({"action":"createRestorePoint","description":"Before tweaks"})"},
        {DisableMachineRunAction{RegView::Native, "Tray"},
         R"({"action":"disableMachineRun","view":"native","name":"Tray"})"},
        {RestoreMachineRunAction{RegView::Wow64, "Tray"},
         R"({"action":"restoreMachineRun","view":"wow64","name":"Tray"})"},
        {SetDnsAction{"4d36e972-e325-11ce-bfc1-08002be10318", {"1.1.1.1"}, {}},
         R"({"action":"setDns","adapter":"4d36e972-e325-11ce-bfc1-08002be10318","ipv4":["1.1.1.1"],"ipv6":[]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::dump_compact(json::to_json(c.action)), c.text);
        EXPECT_EQ(json::read_elevated_action(json::parse_strict(c.text).value()).value(), c.action);
    }
    // The tag anywhere, unknown keys skipped.
    auto moved = json::read_elevated_action(
        json::parse_strict(R"({"name":"Tray","extra":1,"view":"wow64","action":"disableMachineRun"})")
            .value());
    // Wrapped in ElevatedAction so that both sides of the comparison have the same type.
    EXPECT_EQ(moved.value(), ElevatedAction(DisableMachineRunAction{RegView::Wow64, "Tray"}));
    // Both server lists are absent here, yet the error names only `ipv4`: the reader reports one
    // missing field and stops.
    auto missing =
        json::read_elevated_action(json::parse_strict(R"({"action":"setDns","adapter":"x"})").value());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::data_format("missing field `ipv4`"));

    // The reply has a fixed form too, with `ok` ahead of `message`. The inner parentheses keep the
    // comma between the braces from splitting the macro's arguments.
    EXPECT_EQ(json::dump_compact(json::to_json(ElevatedResult{true, "done"})),
              R"({"ok":true,"message":"done"})");
}

// Fixes the wording of the reader's errors, so a change to any message or to the order in which
// accepted names are listed fails here.
TEST(ElevatedActionFormat, ReaderErrorsArePinned) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Names of actions and views must match exactly, so `SetDns` is not taken for `setDns`. A null
    // does not stand for an empty text, and one wrong element spoils a whole list: the `1` is
    // refused although a proper string comes before it. The adapter `x` draws no error in that
    // case; what is reported is the wrong type.
    const Case cases[] = {
        {R"(["setDns"])", "invalid type: sequence, expected struct ElevatedAction"},
        {R"({"adapter":"x","ipv4":[],"ipv6":[]})", "missing field `action`"},
        {R"({"action":"SetDns"})",
         "unknown variant `SetDns`, expected `createRestorePoint`, `disableMachineRun`, "
         "`restoreMachineRun` or `setDns`"},
        {R"({"action":"createRestorePoint","description":null})", "invalid type: null, expected a string"},
        {R"({"action":"restoreMachineRun","view":"wow32","name":"n"})",
         "unknown variant `wow32`, expected `native` or `wow64`"},
        {R"({"action":"disableMachineRun","view":"native"})", "missing field `name`"},
        {R"({"action":"setDns","adapter":"x","ipv4":["192.0.2.1",1],"ipv6":[]})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        // Puts the input text into the message of any check that fails in this round, the fatal
        // one included.
        SCOPED_TRACE(c.text);
        auto read = json::read_elevated_action(json::parse_strict(c.text).value());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), AppError::data_format(c.error)) << read.error().detail();
    }
    // A repeated key is already refused by parse_strict, even when both values agree, so the
    // action reader does not have to choose between two tags.
    EXPECT_EQ(json::parse_strict(R"({"action":"setDns","action":"setDns"})").error().detail(),
              "duplicate field `action`");
}

// Does for the reply what the test above does for the action. Errors are compared in their debug
// form, which shows the kind of error as well as its text and escapes the quotes inside it, as in
// `\"ok\"`.
TEST(ElevatedRunnerTest, ResultReaderErrors) {
    struct Case {
        const char* text;
        std::string error;
    };
    // Both fields are required, the message even when `ok` is true. The number 1 is not converted
    // to a boolean, and a bare string is refused as a whole before any field is looked for.
    const Case cases[] = {
        {R"({"message":"m"})", "DataFormat(\"missing field `ok`\")"},
        {R"({"ok":true})", "DataFormat(\"missing field `message`\")"},
        {R"({"ok":1,"message":"m"})", "DataFormat(\"invalid type: integer `1`, expected a boolean\")"},
        {R"({"ok":false,"message":null})", "DataFormat(\"invalid type: null, expected a string\")"},
        {R"("ok")", R"(DataFormat("invalid type: string \"ok\", expected struct ElevatedResult"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = json::read_elevated_result(json::parse_strict(c.text).value());
        ASSERT_FALSE(read);
        EXPECT_EQ(app_error_debug(read.error()), c.error);
    }
    // The keys are in the other order and `x` is unknown, and neither matters. A reply with `ok`
    // false still reads successfully: that the action failed is a value in the result, not an
    // error of the reader.
    auto read = json::read_elevated_result(json::parse_strict(R"({"message":"m","ok":false,"x":1})").value());
    ASSERT_TRUE(read) << app_error_debug(read.error());
    EXPECT_EQ(*read, (ElevatedResult{false, "m"}));
}

}  // namespace
}  // namespace veltra::sys
