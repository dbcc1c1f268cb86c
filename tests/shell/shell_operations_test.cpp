// The shell's operations that every host shares, reached as the page reaches them: through the
// routing of a page's message, with the window's allowances.

#include "shell/shell_operations.h"

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/update_server.h"

namespace veltra::shell {
namespace {

using json::Json;
using namespace std::chrono_literals;

class NoCommands final : public CommandHandler {
  public:
    bool dispatch_command(Invocation&) override { return false; }
};

// Routes one message and waits for its answer, which may come from a work thread.
Json call(ShellOperations& shell, std::string_view window, std::string_view message) {
    NoCommands commands;
    auto answer = std::make_shared<std::promise<Json>>();
    auto got = answer->get_future();
    route_page_message(window, message, commands, shell,
                       [answer](CommandReply reply) { answer->set_value(page_reply(reply)); });
    if (got.wait_for(10s) != std::future_status::ready)
        return "no answer";
    return got.get();
}

TEST(ShellOperations, AnswerTheirGroupsAndLeaveWindowsAndRestartToTheHost) {
    auto events = std::make_shared<EventHub>();
    std::vector<std::string> window_calls;
    std::vector<std::string> order;
    HostOperations with_hooks(nullptr, events,
                              HostOperationHooks{
                                  .window =
                                      [&](std::string_view window, std::string_view op, ReplyFn& reply) {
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
        {&bare,
         "main",
         R"({"cmd":"plugin:process|restart"})",
         {{"err", "Command plugin:process|restart not found"}}},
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
    EXPECT_EQ(window_calls, std::vector<std::string>{"main minimize"});
    EXPECT_EQ(order, std::vector<std::string>{"restart"});
}

TEST(ShellOperations, OperationNamesSplitIntoGroupAndOperation) {
    struct Case {
        std::string_view name;
        std::optional<std::pair<std::string_view, std::string_view>> parts;
    };
    const std::vector<Case> cases{
        {"plugin:window|minimize", std::pair{"window", "minimize"}},
        {"plugin:updater|download_and_install", std::pair{"updater", "download_and_install"}},
        {"plugin:|", std::pair{"", ""}},
        {"plugin:window", std::nullopt},
        {"window|minimize", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = split_operation(c.name);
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
    auto from = [](const std::map<std::string, std::string, std::less<>>& values) {
        return [&values](std::string_view name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end())
                return std::nullopt;
            return it->second;
        };
    };
    const std::vector<std::string> builtin_endpoints(kUpdateEndpoints.begin(), kUpdateEndpoints.end());

    const UpdateServer outside = update_server(false, from(set));
    EXPECT_EQ(outside.endpoints, builtin_endpoints);
    EXPECT_EQ(outside.pubkey, kUpdatePublicKey);
    EXPECT_EQ(outside.protocols, "https");

    const UpdateServer unset = update_server(true, from({}));
    EXPECT_EQ(unset.endpoints, builtin_endpoints);
    EXPECT_EQ(unset.pubkey, kUpdatePublicKey);
    EXPECT_EQ(unset.protocols, "https");

    const UpdateServer test = update_server(true, from(set));
    EXPECT_EQ(test.endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
    EXPECT_EQ(test.pubkey, "dGVzdCBrZXk=");
    EXPECT_EQ(test.protocols, "http,https");

    // This process runs outside test mode: the page is told the built-in values.
    const Json config = plugin_config("updater");
    EXPECT_EQ(config["endpoints"], Json(builtin_endpoints));
    EXPECT_EQ(config["pubkey"], kUpdatePublicKey);
}

}  // namespace
}  // namespace veltra::shell
