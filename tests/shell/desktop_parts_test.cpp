// The parts of the desktop host that every host shares: the tray menu, the mini monitor's
// place, the window permissions and the routing of a page's messages.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/mini_monitor.h"
#include "shell/page_messages.h"
#include "shell/permissions.h"
#include "shell/tray_menu.h"
#include "support/temp_dir.h"

namespace veltra::shell {
namespace {

using json::Json;

// --- tray -------------------------------------------------------------------------------------

TEST(TrayMenu, FollowsKeepAwakeAndTheGameSession) {
    // checked belongs to the keep-awake item and stop_enabled to the stop item. Each of the two
    // changes without the other, and only a game profile alters the tooltip.
    struct Case {
        TrayStatus status;
        bool checked;
        bool stop_enabled;
        std::string tooltip;
    };
    // Built before the table: GCC 12 at -O2 takes the optional inside a braced case for unset.
    TrayStatus gaming;
    gaming.game_profile = "Racing";
    const std::vector<Case> cases{
        {{}, false, false, "Veltra"},
        {{.keep_awake = true}, true, false, "Veltra"},
        {gaming, false, true, "Veltra — Gaming Mode: Racing"},
    };
    for (const auto& c : cases) {
        const auto items = build_tray_menu(c.status);
        // Must stop on a wrong count, because the items are indexed by position below. The
        // separator has an empty id but still takes place 4, so quit is at 5.
        ASSERT_EQ(items.size(), 6u);
        const std::vector<std::string_view> ids{"open", "mini", "keep_awake", "stop_gaming", "", "quit"};
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(items[i].id, ids[i]);
        EXPECT_EQ(items[2].kind, TrayItemKind::Check);
        EXPECT_EQ(items[2].checked, c.checked);
        EXPECT_EQ(items[3].enabled, c.stop_enabled);
        EXPECT_EQ(items[4].kind, TrayItemKind::Separator);
        EXPECT_EQ(tray_tooltip(c.status), c.tooltip);
    }
}

// --- mini monitor place -----------------------------------------------------------------------

TEST(MiniMonitorPlace, SavedPlaceOnAScreenElseThePrimaryCorner) {
    // The corner scales with the monitor. At scale 1 it is 248 in from the right edge and 16 down:
    // 1920 - 248 = 1672. At 1.5 these become 372 and 24, giving 1548 and 24.
    const MonitorArea full_hd{.x = 0, .y = 0, .width = 1920, .height = 1080, .scale = 1.0};
    const MonitorArea scaled{.x = 0, .y = 0, .width = 1920, .height = 1080, .scale = 1.5};
    // Ends at x = 0, where the full HD monitor begins, so negative coordinates are valid places
    // while this monitor is present.
    const MonitorArea left{.x = -1280, .y = 0, .width = 1280, .height = 1024, .scale = 1.0};
    struct Case {
        const char* name;
        std::optional<Place> saved;
        std::vector<MonitorArea> monitors;
        std::optional<MonitorArea> primary;
        std::optional<Place> expected;
    };
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // A saved place counts only if the point 40 right and 20 down from it lies on a monitor. Place
    // (-10, -20) tests (30, 0) and is kept. Place (1880, 0) tests (1920, 20), one past the last
    // column, 1919, and falls back to the primary corner. For the last case, kMax + 40 does not
    // fit in 32 bits.
    const std::vector<Case> cases{
        {"first open at scale 1", std::nullopt, {full_hd}, full_hd, Place{1672, 16}},
        {"first open at scale 1.5", std::nullopt, {scaled}, scaled, Place{1548, 24}},
        {"saved place on a monitor", Place{100, 200}, {full_hd}, full_hd, Place{100, 200}},
        {"tested point (30, 0) lies on the monitor", Place{-10, -20}, {full_hd}, full_hd, Place{-10, -20}},
        {"tested point just off the right edge", Place{1880, 0}, {full_hd}, full_hd, Place{1672, 16}},
        {"monitor since removed", Place{-800, 100}, {full_hd}, full_hd, Place{1672, 16}},
        {"on a second monitor", Place{-800, 100}, {full_hd, left}, full_hd, Place{-800, 100}},
        {"no monitor list", Place{100, 200}, {}, full_hd, Place{1672, 16}},
        {"no primary monitor keeps the shell's place", std::nullopt, {}, std::nullopt, std::nullopt},
        {"far edge does not wrap around", Place{kMax, kMax}, {full_hd}, full_hd, Place{1672, 16}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_mini_position(c.saved, c.monitors, c.primary), c.expected) << c.name;
}

TEST(MiniMonitorPlace, FileIsPrettyAndAFileWithoutYIsSetAside) {
    test::TempDir dir;
    EXPECT_EQ(load_mini_place(dir.path()), std::nullopt) << "no file yet";

    save_mini_place(dir.path(), Place{-5, 40});
    // Pins the two-space indent, x before y, and no newline at the end.
    EXPECT_EQ(test::read_text(dir / "mini-monitor.json"), "{\n  \"x\": -5,\n  \"y\": 40\n}");
    EXPECT_EQ(load_mini_place(dir.path()), (Place{-5, 40}));

    // Valid JSON but without y, so the load yields no place at all rather than a default for the
    // missing half.
    test::write_text(dir / "mini-monitor.json", R"({"x": 3})");
    EXPECT_EQ(load_mini_place(dir.path()), std::nullopt);
    const auto names = dir.names();
    // A single name means the file was renamed, not copied. The check also guards names[0] below.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("mini-monitor.json.corrupt-")) << names[0];
}

// --- permissions ------------------------------------------------------------------------------

TEST(WindowPermissions, MainHoldsItsSetsMiniOnlyEventsAndDragging) {
    // Pins the size of the whole table, so adding or removing an allowance fails here even if no
    // case below names it.
    EXPECT_EQ(permission_table().size(), 128u);
    struct Case {
        const char* window;
        const char* operation;
        bool allowed;
    };
    // Both names must match exactly: "Main" is refused although "main" is allowed. A window that
    // is not in the table gets nothing, not even the event listening that mini has.
    const std::vector<Case> cases{
        {"main", "plugin:window|minimize", true},
        {"main", "plugin:window|internal_toggle_maximize", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:dialog|open", true},
        {"main", "plugin:dialog|save", false},
        {"main", "plugin:process|exit", false},
        {"main", "plugin:log|log", false},
        {"mini", "plugin:event|listen", true},
        {"mini", "plugin:window|start_dragging", true},
        {"mini", "plugin:window|internal_toggle_maximize", false},
        {"mini", "plugin:window|close", false},
        {"mini", "plugin:updater|check", false},
        {"other", "plugin:event|listen", false},
        {"Main", "plugin:window|minimize", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(operation_allowed(c.window, c.operation), c.allowed) << c.window << " " << c.operation;
    EXPECT_EQ(acl_refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

// --- routing a page's message -----------------------------------------------------------------

class RecordingCommands final : public CommandHandler {
  public:
    // Returning false means the command is unknown and nothing was replied, which leaves the "not
    // found" answer to the router. Replying and then returning false would give the page two
    // answers.
    bool dispatch_command(Invocation& invocation) override {
        if (invocation.command != "app_info")
            return false;
        seen.push_back(invocation.window + " " + invocation.command + " " +
                       json::dump_compact(invocation.args));
        invocation.reply(CommandReply{true, Json("info")});
        return true;
    }
    std::vector<std::string> seen;
};

class RecordingShell final : public ShellOperations {
  public:
    bool call_shell_operation(std::string_view window, std::string_view operation, const Json&,
                              ReplyFn& reply) override {
        // Stands for an operation that main is allowed to call but the shell does not have. The
        // expected reply is therefore "not found" and not the ACL refusal.
        if (operation == "plugin:menu|new")
            return false;
        seen.push_back(std::string(window) + " " + std::string(operation));
        reply(CommandReply{true, nullptr});
        return true;
    }
    std::vector<std::string> seen;
};

TEST(PageMessages, ShellOperationsNeedTheirAllowanceCommandsDoNot) {
    struct Case {
        const char* window;
        const char* message;
        Json reply;
    };
    // app_info works even from "other", a window with no allowances, because only shell operations
    // are checked against the table. The last three messages are malformed and must still be
    // answered, with an error that says what was wrong.
    const std::vector<Case> cases{
        {"other", R"({"cmd":"app_info","args":{"a":1}})", {{"ok", "info"}}},
        {"main", R"({"cmd":"app_info"})", {{"ok", "info"}}},
        {"main", R"({"cmd":"plugin:window|minimize","args":{}})", {{"ok", nullptr}}},
        {"mini",
         R"({"cmd":"plugin:window|internal_toggle_maximize"})",
         {{"err", "Command plugin:window|internal_toggle_maximize not allowed by ACL"}}},
        {"other",
         R"({"cmd":"plugin:event|listen"})",
         {{"err", "Command plugin:event|listen not allowed by ACL"}}},
        {"main", R"({"cmd":"plugin:menu|new"})", {{"err", "Command plugin:menu|new not found"}}},
        {"main", R"({"cmd":"nope"})", {{"err", "Command nope not found"}}},
        {"main", R"({"args":{}})", {{"err", "invalid message: missing field `cmd`"}}},
        {"main",
         R"({"cmd":"app_info","args":[1]})",
         {{"err", "invalid message: invalid type: sequence, expected an object"}}},
        {"main",
         R"("app_info")",
         {{"err", "invalid message: invalid type: string \"app_info\", expected struct message"}}},
    };
    for (const auto& c : cases) {
        // New handlers for each case, so nothing recorded carries over to the next.
        RecordingCommands commands;
        RecordingShell shell;
        std::optional<Json> answer;
        int answers = 0;
        // The answer is checked right after the call, so the reply has to arrive before
        // route_page_message returns.
        route_page_message(c.window, c.message, commands, shell, [&](CommandReply reply) {
            answer = page_reply(reply);
            ++answers;
        });
        // Counts the replies, because the stored answer alone would hide a second one that
        // overwrote the first.
        EXPECT_EQ(answers, 1) << c.message;
        EXPECT_EQ(answer, c.reply) << c.window << " " << c.message;
    }
}

TEST(PageMessages, TheCallingWindowTravelsWithTheCall) {
    RecordingCommands commands;
    RecordingShell shell;
    // The replies are ignored, since only what reached the handlers matters. The command is
    // recorded with its arguments, the shell operation with just its window and name.
    route_page_message("mini", R"({"cmd":"app_info","args":{"x":true}})", commands, shell,
                       [](CommandReply) {});
    route_page_message("mini", R"({"cmd":"plugin:window|start_dragging"})", commands, shell,
                       [](CommandReply) {});
    EXPECT_EQ(commands.seen, (std::vector<std::string>{R"(mini app_info {"x":true})"}));
    EXPECT_EQ(shell.seen, (std::vector<std::string>{"mini plugin:window|start_dragging"}));
}

}  // namespace
}  // namespace veltra::shell
