// The shell's operations that every host shares, reached as the page reaches them: through the
// routing of a page's message, with the window's allowances.

#include "shell/shell_operations.h"

#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/update_server.h"

namespace veltra::shell {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Turns down whatever command it is offered, so a reply seen in these tests comes from the shell's
// operations or from the routing itself, not from a command.
class NoCommands final : public CommandHandler {
  public:
    bool dispatch_command(Invocation&) override { return false; }
};

// Routes one message and waits for its answer, which may come from a work thread.
Json call(ShellOperations& shell, std::string_view window, std::string_view message) {
    NoCommands commands;
    // The promise is shared with the reply callback, so it stays alive even when an answer arrives
    // after the wait below has given up and this function has returned.
    auto answer = std::make_shared<std::promise<Json>>();
    auto got = answer->get_future();
    route_page_message(window, message, commands, shell,
                       [answer](CommandReply reply) { answer->set_value(page_reply(reply)); });
    // The wait is bounded so that an operation that never replies fails its comparison instead of
    // hanging the run. The string returned then equals none of the expected replies, which are
    // objects with an "ok" or "err" key.
    if (got.wait_for(10s) != std::future_status::ready)
        return "no answer";
    return got.get();
}

// Runs one table of messages against two hosts that share an event hub: one with window and
// restart hooks, one with none. The same message can then be seen to succeed, to be unknown or to
// be refused, depending on the hooks and on the window that sent it.
TEST(ShellOperations, AnswerTheirGroupsAndLeaveWindowsAndRestartToTheHost) {
    auto events = std::make_shared<EventHub>();
    // Both logs are declared before the host whose hooks write to them by reference, so they
    // outlive it.
    std::vector<std::string> window_calls;
    std::vector<std::string> order;
    HostOperations with_hooks(nullptr, events,
                              HostOperationHooks{
                                  .window =
                                      [&](std::string_view window, std::string_view op, ReplyFn& reply) {
                                          // Returning false without touching the reply means the
                                          // hook does not know the operation; the caller then
                                          // answers "not found", as the "hide" case shows. A hook
                                          // that returns true has already replied itself.
                                          if (op != "minimize")
                                              return false;
                                          window_calls.push_back(std::string(window) + " " + std::string(op));
                                          reply({true, nullptr});
                                          return true;
                                      },
                                  .restart = [&] { order.push_back("restart"); },
                              });
    HostOperations bare(nullptr, events, {});

    struct Case {
        HostOperations* shell;
        const char* window;
        const char* message;
        Json reply;
    };
    // Two refusals are told apart. "Not allowed by ACL" depends on the window's allowances and
    // comes even where a hook could do the work: "mini" may not minimize although the hook handles
    // it. "Not found" means the window may ask but nothing here answers, such as "main" minimizing
    // on the bare host.
    const std::vector<Case> cases{
        {&bare, "main", R"({"cmd":"plugin:app|version"})", {{"ok", std::string(kVersion)}}},
        {&bare, "main", R"({"cmd":"plugin:app|name"})", {{"ok", "Veltra"}}},
        {&bare, "main", R"({"cmd":"plugin:app|identifier"})", {{"ok", "com.veltra.desktop"}}},
        {&bare, "mini", R"({"cmd":"plugin:event|listen","args":{"event":"metrics"}})", {{"ok", nullptr}}},
        {&bare, "main", R"({"cmd":"plugin:event|unlisten"})", {{"ok", nullptr}}},
        {&bare, "main", R"({"cmd":"plugin:event|emit"})", {{"err", "Command plugin:event|emit not found"}}},
        // Without a window hook, a host has no window operations; without an updater, no updater.
        {&bare,
         "main",
         R"({"cmd":"plugin:window|minimize"})",
         {{"err", "Command plugin:window|minimize not found"}}},
        {&bare,
         "main",
         R"({"cmd":"plugin:updater|check"})",
         {{"err", "Command plugin:updater|check not found"}}},
        // A host that cannot restart says so, rather than that there is no such operation.
        {&bare,
         "main",
         R"({"cmd":"plugin:process|restart"})",
         {{"err", "Veltra cannot restart itself here: close it and start it again."}}},
        {&bare,
         "main",
         R"({"cmd":"plugin:dialog|open","args":{}})",
         {{"err", "no file dialog can be shown here"}}},
        {&bare,
         "main",
         R"({"cmd":"plugin:dialog|save","args":{}})",
         {{"err", "Command plugin:dialog|save not allowed by ACL"}}},
        {&with_hooks,
         "mini",
         R"({"cmd":"plugin:window|minimize"})",
         {{"err", "Command plugin:window|minimize not allowed by ACL"}}},
        {&with_hooks, "main", R"({"cmd":"plugin:window|minimize"})", {{"ok", nullptr}}},
        {&with_hooks,
         "main",
         R"({"cmd":"plugin:window|hide"})",
         {{"err", "Command plugin:window|hide not found"}}},
        {&with_hooks, "main", R"({"cmd":"plugin:process|restart"})", {{"ok", nullptr}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(*c.shell, c.window, c.message), c.reply) << c.window << " " << c.message;
    // One entry proves that the refused call from "mini" never reached the hook: only "main" was
    // recorded. The "hide" call did reach it but returned before the line that records.
    EXPECT_EQ(window_calls, std::vector<std::string>{"main minimize"});
    EXPECT_EQ(order, std::vector<std::string>{"restart"});
}

// A host's dialog hook that answers what the test set and keeps what it was asked.
struct DialogHook {
    std::vector<OpenDialog> asked;
    std::vector<std::string> windows;
    // Starts as a successful answer that holds no path, which the page receives as a null "ok".
    // That differs from a failed answer, which becomes an "err".
    DialogAnswer answer = std::optional<std::filesystem::path>{};

    // The hook keeps a pointer to this object, so a DialogHook must outlive the host built from
    // it; the tests declare it first for that reason. An empty function may be passed when no path
    // will need showing.
    HostOperationHooks hooks(std::function<std::optional<std::string>(const std::filesystem::path&)> shown) {
        return HostOperationHooks{
            .open_dialog =
                [this](std::string_view window, const OpenDialog& dialog, DialogDone done) {
                    // The request is recorded before the answering thread starts, so a test that
                    // has received its reply can read both lists without a lock. The thread takes
                    // its own copy of the answer and, being detached, uses nothing of this object.
                    windows.emplace_back(window);
                    asked.push_back(dialog);
                    // From another thread, as a host's main loop or a dialog thread answers.
                    std::thread([done = std::move(done), answer = answer] { done(answer); }).detach();
                },
            .shown_path = std::move(shown),
        };
    }
};

// Checks first how good arguments reach the hook, then that bad ones are refused with an exact
// message before the hook is asked.
TEST(ShellOperations, FileOpenDialogReadsItsArgumentsStrictly) {
    DialogHook hook;
    HostOperations shell(nullptr, std::make_shared<EventHub>(), hook.hooks(nullptr));
    auto open = [&](std::string_view args) {
        // Doubled braces are literal ones to fmt, so only the inner pair is replaced. With
        // {"multiple":true} as the argument text, the message ends in "args":{"multiple":true}}.
        return call(shell, "main", fmt::format(R"({{"cmd":"plugin:dialog|open","args":{}}})", args));
    };

    EXPECT_EQ(
        open(
            R"({"multiple":false,"directory":false,"filters":[{"name":"Programs","extensions":["exe","com"]}]})"),
        (Json{{"ok", nullptr}}));
    EXPECT_EQ(open(R"({"directory":true,"testPath":"/games"})"), (Json{{"ok", nullptr}}));
    // An assertion that stops the test, because the checks below index both entries.
    ASSERT_EQ(hook.asked.size(), 2u);
    EXPECT_EQ(hook.windows, (std::vector<std::string>{"main", "main"}));
    EXPECT_FALSE(hook.asked[0].directory);
    ASSERT_EQ(hook.asked[0].filters.size(), 1u);
    EXPECT_EQ(hook.asked[0].filters[0].name, "Programs");
    EXPECT_EQ(hook.asked[0].filters[0].extensions, (std::vector<std::string>{"exe", "com"}));
    // An absent "testPath" arrives as no value rather than as an empty path; in the same way,
    // absent filters arrive as an empty list further down.
    EXPECT_EQ(hook.asked[0].test_path, std::nullopt);
    EXPECT_TRUE(hook.asked[1].directory);
    EXPECT_TRUE(hook.asked[1].filters.empty());
    EXPECT_EQ(hook.asked[1].test_path, "/games");

    // Each entry breaks one rule: a flag's value or type, the shape of the filters, a field a
    // filter must have, or the form of an extension. Extensions are plain endings without
    // wildcards, path parts or bracket sets, so "*" is refused even for a filter meant to show all
    // files.
    const std::vector<std::pair<std::string_view, std::string_view>> refused{
        {R"({"multiple":true})", "invalid args for open: choosing several files at once is not supported"},
        {R"({"multiple":"no"})", "invalid args for open: invalid type: string \"no\", expected a boolean"},
        {R"({"filters":{"name":"Programs"}})",
         "invalid args for open: invalid type: map, expected a sequence"},
        {R"({"filters":[{"extensions":["exe"]}]})", "invalid args for open: missing field `name`"},
        {R"({"filters":[{"name":"Programs"}]})", "invalid args for open: missing field `extensions`"},
        {R"({"filters":[{"name":"Programs","extensions":[""]}]})",
         "invalid args for open: an extension is empty"},
        {R"({"filters":[{"name":"All","extensions":["*"]}]})",
         "invalid args for open: the extension \"*\" is not a plain file ending"},
        {R"({"filters":[{"name":"Up","extensions":["../x"]}]})",
         "invalid args for open: the extension \"../x\" is not a plain file ending"},
        {R"({"filters":[{"name":"Set","extensions":["[ab]"]}]})",
         "invalid args for open: the extension \"[ab]\" is not a plain file ending"},
        {R"({"testPath":7})", "invalid args for open: invalid type: integer `7`, expected a string"},
    };
    for (const auto& [args, error] : refused)
        EXPECT_EQ(open(args), (Json{{"err", error}})) << args;
    // Still the two requests from the accepted calls above; a refusal that came only after asking
    // the hook would have raised the count.
    EXPECT_EQ(hook.asked.size(), 2u) << "a refused call shows no dialog";
}

// Covers what can come back from a dialog: a path that can be shown, no choice, a path that cannot
// be shown, and a failure of the dialog itself.
TEST(ShellOperations, FileOpenDialogAnswersThePathAsTheProgramShowsIt) {
    DialogHook hook;
    HostOperations shell(nullptr, std::make_shared<EventHub>(),
                         hook.hooks([](const std::filesystem::path& p) -> std::optional<std::string> {
                             // The prefix is 11 characters long, so "/machine/C/Racer.EXE" loses
                             // it and becomes "C:\Racer.EXE". Other paths give no value, which the
                             // host turns into the "unusable file" error instead of passing the
                             // raw path to the page as a success.
                             if (p.string().starts_with("/machine/C/"))
                                 return "C:\\" + p.string().substr(11);
                             return std::nullopt;
                         }));
    struct Case {
        DialogAnswer answer;
        Json reply;
    };
    const std::vector<Case> cases{
        {std::optional<std::filesystem::path>("/machine/C/Racer.EXE"), {{"ok", "C:\\Racer.EXE"}}},
        {std::optional<std::filesystem::path>{}, {{"ok", nullptr}}},
        {std::optional<std::filesystem::path>("/elsewhere/x.exe"),
         {{"err", "unusable file: /elsewhere/x.exe has no path that Veltra can show"}}},
        {fail(AppError::unsupported("file dialogs need the Veltra window")),
         {{"err", "Not supported on this system: file dialogs need the Veltra window"}}},
    };
    for (const auto& c : cases) {
        // The one host serves all cases, since its hook reads the answer from this object anew at
        // each call.
        hook.answer = c.answer;
        EXPECT_EQ(call(shell, "main", R"({"cmd":"plugin:dialog|open","args":{}})"), c.reply)
            << c.reply.dump();
    }
}

TEST(ShellOperations, OperationNamesSplitIntoGroupAndOperation) {
    struct Case {
        std::string_view name;
        std::optional<std::pair<std::string_view, std::string_view>> parts;
    };
    // Both the "plugin:" prefix and the bar are needed for a split. Empty parts are still parts:
    // "plugin:|" gives two empty strings, not a missing result.
    const std::vector<Case> cases{
        {"plugin:window|minimize", std::pair{"window", "minimize"}},
        {"plugin:updater|download_and_install", std::pair{"updater", "download_and_install"}},
        {"plugin:|", std::pair{"", ""}},
        {"plugin:window", std::nullopt},
        {"window|minimize", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = split_operation(c.name);
        // Stops here on a mismatch, because the checks below read the expected parts whenever a
        // split was returned.
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->group, c.parts->first) << c.name;
            EXPECT_EQ(got->op, c.parts->second) << c.name;
        }
    }
}

TEST(WindowNavigation, OnlyOurOwnPageIsOurs) {
    struct Case {
        std::string_view uri;
        bool ours;
    };
    const std::vector<Case> cases{
        {"veltra://app", true},
        {"veltra://app/", true},
        {"veltra://app/index.html", true},
        {"veltra://app/assets/app.js?x=1", true},
        {"veltra://application/index.html", false},
        {"veltra://app.evil.example/", false},
        {"veltra://ap", false},
        {"veltra://other/index.html", false},
        {"https://veltra://app/", false},
        {"http://127.0.0.1:8080/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_our_page(c.uri), c.ours) << c.uri;
}

TEST(UpdateServer, ATestsOwnServerAndKeyOnlyInTestMode) {
    const std::map<std::string, std::string, std::less<>> set{
        {kTestUpdateEndpointVariable, "http://127.0.0.1:9/latest.json"},
        {kTestUpdatePubkeyVariable, "dGVzdCBrZXk="},
    };
    // Stands in for the environment with a lookup in a map, so the test changes no real variables.
    // The lookup holds the map by reference; the temporary in from({}) lives until the end of the
    // full statement, which covers the call that uses it.
    auto from = [](const std::map<std::string, std::string, std::less<>>& values) {
        return [&values](std::string_view name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end())
                return std::nullopt;
            return it->second;
        };
    };
    const std::vector<std::string> builtin_endpoints(kUpdateEndpoints.begin(), kUpdateEndpoints.end());

    // Both variables are set here, yet outside test mode they change nothing: endpoints, key and
    // protocols keep their built-in values.
    const UpdateServer outside = update_server(false, from(set));
    EXPECT_EQ(outside.endpoints, builtin_endpoints);
    EXPECT_EQ(outside.pubkey, kUpdatePublicKey);
    EXPECT_EQ(outside.protocols, "https");

    // Test mode alone changes nothing either; with neither variable set, the built-in values stand
    // and plain http stays excluded.
    const UpdateServer unset = update_server(true, from({}));
    EXPECT_EQ(unset.endpoints, builtin_endpoints);
    EXPECT_EQ(unset.pubkey, kUpdatePublicKey);
    EXPECT_EQ(unset.protocols, "https");

    // The given endpoint replaces the built-in list rather than joining it, and http is now among
    // the protocols, which this endpoint's address needs.
    const UpdateServer test = update_server(true, from(set));
    EXPECT_EQ(test.endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
    EXPECT_EQ(test.pubkey, "dGVzdCBrZXk=");
    EXPECT_EQ(test.protocols, "http,https");

    // This process runs outside test mode: the page is told the built-in values.
    const Json config = plugin_config("updater");
    // The page's configuration must agree with the values used outside test mode, compared here as
    // JSON against the same constants.
    EXPECT_EQ(config["endpoints"], Json(builtin_endpoints));
    EXPECT_EQ(config["pubkey"], kUpdatePublicKey);
}

}  // namespace
}  // namespace veltra::shell
