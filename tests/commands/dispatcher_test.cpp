/*
 * Drives a real Dispatcher with small handlers and checks how a command name, its JSON arguments
 * and the published services turn into a single reply. A test builds an Invocation through Calls,
 * whose reply function files the answer under an index, hands it to dispatch_command and then
 * waits on that index. The fixture registers the argument-reading handlers first, tests publish
 * the services pointer before using commands that take it, and teardown destroys the dispatcher
 * before counting replies. The command table and nested blocking work are tested without the
 * fixture.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "persistence/activity.h"
#include "persistence/settings.h"
#include "shell/page_messages.h"

namespace {

using namespace veltra;
using namespace veltra::commands;
using json::Json;
using namespace std::chrono_literals;

// A local enumeration for reading an argument by name; the order of its members has to match the
// names given below.
enum class Protocol { Tcp, Udp, Both };

}  // namespace

// The unnamed namespace is closed around this because a template can only be specialised in a
// namespace that encloses it. The refusal for an unknown variant lists the names in this same
// order: `tcp`, `udp` or `both`.
template <>
struct veltra::json::EnumNames<Protocol> {
    static constexpr std::array<std::string_view, 3> names{"tcp", "udp", "both"};
};

namespace {

// A services pointer that is never dereferenced: the dispatcher only passes it on.
std::shared_ptr<Services> fake_services() {
    // The returned pointer shares ownership of the int and only carries its address under another
    // type, so releasing it never runs a Services destructor. Being static, the owner gives the
    // same address on every call, which is what the app_info handler compares.
    static const auto owner = std::make_shared<int>(0);
    return std::shared_ptr<Services>(owner, reinterpret_cast<Services*>(owner.get()));
}

Json parse(const char* text) {
    return Json::parse(text);
}

// Every reply of every invocation made through it, so that a test can check each call was
// answered exactly once.
class Calls {
  public:
    // Opens an empty reply list and returns its position. Lists are never removed, so an index
    // stays valid for the whole test.
    std::size_t add() {
        std::lock_guard lock(m_mutex);
        m_replies.emplace_back();
        return m_replies.size() - 1;
    }

    // Builds an invocation whose reply function appends to its own list, so a second answer shows
    // up as a count of 2 instead of overwriting the first. The function keeps a pointer to this
    // object, which therefore has to outlive every pending call.
    shell::Invocation make(std::string command, Json args, bool raw = false) {
        shell::Invocation inv;
        inv.window = "main";
        inv.command = std::move(command);
        inv.args = std::move(args);
        inv.raw_body = raw;
        const std::size_t index = add();
        // May run on a pool thread while the test adds further calls. It keeps the index, not a
        // reference to the list, because growing the outer vector can move its elements.
        inv.reply = [this, index](shell::CommandReply reply) {
            std::lock_guard lock(m_mutex);
            m_replies[index].push_back(std::move(reply));
            // Wakes every waiter, since each one waits for a different index and checks its own.
            m_changed.notify_all();
        };
        // Not covered by the mutex: make and last are used from the test thread only.
        m_last = index;
        return inv;
    }
    std::size_t last() const { return m_last; }

    // The first reply of call `index`, waiting up to five seconds.
    std::optional<shell::CommandReply> wait(std::size_t index) {
        // The predicate is tested before sleeping, so an answer that came earlier is returned at
        // once, and a wake-up meant for another call just goes on waiting. The reply is copied and
        // stays in the list for the later count.
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 5s, [&] { return !m_replies[index].empty(); }))
            return std::nullopt;
        return m_replies[index].front();
    }

    std::size_t count(std::size_t index) {
        std::lock_guard lock(m_mutex);
        return m_replies[index].size();
    }
    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_replies.size();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<shell::CommandReply>> m_replies;
    std::size_t m_last = 0;
};

// The whole object is compared in the tests, so a reply with an additional member would not be
// equal to it.
Json error_reply(const char* code, const char* message) {
    Json j = Json::object();
    j["code"] = code;
    j["message"] = message;
    return j;
}

class DispatcherTest : public ::testing::Test {
  protected:
    // Four threads for asynchronous work and four for blocking work. RunsTwoAsyncCallsAtOnce needs
    // at least two of each, since both of its calls are held inside their blocking work at the
    // same time.
    void SetUp() override {
        dispatcher = std::make_unique<Dispatcher>(events, 4, 4);
        register_argument_handlers();
    }

    // Every call made in a test is answered exactly once, also the asynchronous ones: the
    // dispatcher's destruction waits for them. Unknown names are not answered by it at all.
    void TearDown() override {
        // Must come before the counting, or a late answer could still arrive. A test may already
        // have destroyed the dispatcher itself; resetting an empty pointer then does nothing.
        dispatcher.reset();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (unanswered.contains(i))
                EXPECT_EQ(calls.count(i), 0u) << "call " << i;
            else
                EXPECT_EQ(calls.count(i), 1u) << "call " << i;
        }
    }

    // The assertion returns from this helper only: a failed registration marks the test as failed,
    // but the caller carries on.
    void add(std::string_view name, Handler handler) {
        ASSERT_TRUE(dispatcher->register_handler(name, std::move(handler)).has_value()) << name;
    }

    // Handlers that echo what they read, one per type word.
    void register_argument_handlers() {
        // TRY leaves the handler with the failure when an argument cannot be read, which reaches
        // the caller as a refusal text. The range check below gives an error object instead: -1 is
        // refused as not being a u32, while 0 is read and then answered with invalid_input.
        add("get_history", [](CommandContext& c) -> CommandOutcome {
            auto minutes = TRY(c.arg("minutes", arg::uint32));
            if (minutes < 1 || minutes > 60)
                return fail(AppError::invalid_input("minutes must be 1-60"));
            return Json(minutes);
        });
        // A missing key and an explicit null both read as no value, and both are echoed as null.
        add("activity_list", [](CommandContext& c) -> CommandOutcome {
            auto limit = TRY(c.optional_arg("limit", arg::uint64));
            auto category = TRY(c.optional_arg("category", arg::enumeration<persistence::ActivityCategory>));
            return Json::array(
                {json::optional_json(limit, [](auto v) { return Json(v); }),
                 json::optional_json(category, json::enum_json<persistence::ActivityCategory>)});
        });
        // The order of these reads decides which bad argument is reported. With port 70000 and no
        // minutes, the answer is about the port.
        add("port_open", [](CommandContext& c) -> CommandOutcome {
            auto port = TRY(c.arg("port", arg::uint16));
            auto protocol = TRY(c.arg("protocol", arg::enumeration<Protocol>));
            auto minutes = TRY(c.arg("minutes", arg::uint32));
            return Json::array({port, json::enum_name(protocol), minutes});
        });
        add("keep_awake_start", [](CommandContext& c) -> CommandOutcome {
            auto minutes = TRY(c.optional_arg("minutes", arg::uint32));
            auto display = TRY(c.arg("display", arg::boolean));
            return Json::array({json::optional_json(minutes, [](auto v) { return Json(v); }), display});
        });
        // The lambda may hold references to ids and atomic because run_blocking hands back the
        // work's result, so the handler's locals are still alive while it runs.
        add("optimizer_apply", [](CommandContext& c) -> CommandOutcome {
            auto ids = TRY(c.arg("tweakIds", arg::list_of_text));
            auto atomic = TRY(c.arg("atomic", arg::boolean));
            return c.run_blocking([&]() -> Result<Json> { return Json::array({Json(ids), atomic}); });
        });
        add("updater_record_check", [](CommandContext& c) -> CommandOutcome {
            auto latest = TRY(c.optional_arg("latest", arg::text));
            auto error = TRY(c.optional_arg("error", arg::text));
            return Json::array({json::optional_json(latest), json::optional_json(error)});
        });
        // The values are dropped; the test is only about whether each one can be read, theme
        // before backdrop.
        add("preview_window_look", [](CommandContext& c) -> CommandOutcome {
            TRY(c.arg("theme", arg::enumeration<persistence::Theme>));
            TRY(c.arg("backdrop", arg::enumeration<persistence::Backdrop>));
            return Json(nullptr);
        });
        // A plain Result<Json> handler registers as well.
        add("app_info", [](CommandContext& c) -> Result<Json> {
            // Also checks that the pointer handed to the handler is the very one that was
            // published.
            return Json(c.services() == fake_services() ? "svc" : "wrong svc");
        });
        // This command takes no services, so it runs before they are published as well and then
        // sees a null pointer.
        add("dns_providers",
            [](CommandContext& c) -> Result<Json> { return Json(c.services() ? "svc" : "no svc"); });
    }

    // Sends one call and returns its reply, or nullopt when the dispatcher did not take it.
    std::optional<shell::CommandReply> call(std::string command, Json args, bool raw = false) {
        // The invocation stays a named local because dispatch_command leaves the reply function in
        // it when it returns false, and that is checked below.
        auto inv = calls.make(std::move(command), std::move(args), raw);
        const std::size_t index = calls.last();
        if (!dispatcher->dispatch_command(inv)) {
            // Teardown expects no reply at all for these calls, and exactly one for the others.
            unanswered.insert(index);
            EXPECT_TRUE(static_cast<bool>(inv.reply)) << "the transport still owns the reply";
            return std::nullopt;
        }
        auto reply = calls.wait(index);
        EXPECT_TRUE(reply.has_value()) << "no answer";
        return reply;
    }

    // Members are destroyed in reverse order, so the dispatcher goes first, while the event hub it
    // was given and the reply lists its calls write to still exist.
    shell::EventHub events;
    Calls calls;
    std::set<std::size_t> unanswered;
    std::unique_ptr<Dispatcher> dispatcher;
};

// Pins the size, order and kinds of the table. Adding, removing or moving a command means updating
// the counts and positions here.
TEST(CommandTable, HoldsTheEightyThreeNamesInOrderWithTheirKinds) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 83u);
    std::set<std::string_view> names;
    for (const auto& spec : table) {
        names.insert(spec.name);
        // Compares addresses, so the lookup has to return the table's own entry. Two entries with
        // one name would fail here, as the lookup can return only one of them.
        EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
    }
    EXPECT_EQ(names.size(), 83u);

    // Sampled positions: a command inserted near the start shifts all the later ones and fails
    // here.
    EXPECT_EQ(table[0].name, "app_info");
    EXPECT_EQ(table[18].name, "open_data_folder");
    EXPECT_EQ(table[19].name, "optimizer_analyze");
    EXPECT_EQ(table[33].name, "tweaks_list");
    EXPECT_EQ(table[47].name, "pc_inventory");
    EXPECT_EQ(table[57].name, "processes_list");
    EXPECT_EQ(table[64].name, "gaming_profiles");
    EXPECT_EQ(table[71].name, "dns_providers");
    EXPECT_EQ(table[82].name, "port_listeners");
    // Neighbours may share a group, but the group value must not fall, so each group is one
    // unbroken run.
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LE(table[i - 1].group, table[i].group) << "grouped by area: " << table[i].name;

    std::vector<std::string_view> without_services;
    std::size_t sync = 0, async = 0;
    for (const auto& spec : table) {
        if (!spec.takes_services)
            without_services.push_back(spec.name);
        (spec.kind == CommandKind::Sync ? sync : async) += 1;
    }
    // Names were collected in table order, so this compares their order as well as the set.
    EXPECT_EQ(without_services,
              (std::vector<std::string_view>{"open_data_folder", "tweak_presets", "mini_monitor_open",
                                             "mini_monitor_set", "show_veltra", "dns_providers"}));
    // Everything that is not Sync falls into the second counter, AsyncNoBlockingPool included; 40
    // and 43 add up to the 83 entries.
    EXPECT_EQ(sync, 40u);
    EXPECT_EQ(async, 43u);
    EXPECT_EQ(find_command("mini_monitor_set")->kind, CommandKind::AsyncNoBlockingPool);
    EXPECT_EQ(find_command("get_hardware")->kind, CommandKind::Async);
    EXPECT_EQ(find_command("get_history")->kind, CommandKind::Sync);
}

// Whether a row runs before or after the services pointer is published.
enum class Phase { BeforeSetup, AfterSetup };
// NotHandled means that dispatch_command returned false. Refused and Error both have ok set to
// false and differ in the body: a plain string for a refusal, an object with code and message for
// an error.
enum class Answer { NotHandled, Ok, Refused, Error };

// The rows fill this by position, so the order of the fields matters; raw comes last and has a
// default, so only rows with a bytes payload state it.
struct Case {
    const char* label;
    Phase phase;
    std::string command;
    Json args;
    Answer answer;
    Json body;  // the result, the refusal text, or the error reply
    bool raw = false;
};

// The rows are grouped by subject, not by phase; the test picks the ones for the current phase.
// Most rows rely on the handlers registered by the fixture.
std::vector<Case> edge_cases() {
    const auto B = Phase::BeforeSetup;
    const auto A = Phase::AfterSetup;
    const Json none = Json::object();
    // The answer of a command that is in the table but has no handler. It is an error, not a
    // refusal, and differs from an unknown name, which is not answered at all.
    const Json not_available = error_reply("unsupported", "Not supported on this system: not available yet");
    // Expected when a command that takes services is called before they are published, whether or
    // not it has a handler.
    auto svc_refusal = [](const char* cmd) {
        return Json(
            fmt::format("state not managed for field `svc` on command `{}`. You must call `.manage()` "
                        "before using this command",
                        cmd));
    };
    // Every refusal of get_history names the same argument and command; only the detail after the
    // colon differs.
    auto history = [](const char* detail) {
        return Json(fmt::format("invalid args `minutes` for command `get_history`: {}", detail));
    };
    // Rows sit next to the limits they check. The longest name has 23 characters, so 24 letters
    // are one too many, and the name with a NUL is built with an explicit length of 8 so that the
    // NUL is kept. Before setup, port_open with port 70000 is refused for the services, which
    // shows that they are looked at before any argument. After setup the same port is refused as
    // too wide for u16, while 65535 passes.
    return {
        // Names.
        {"prefix of dns_set", A, "dns_se", none, Answer::NotHandled, {}},
        {"letter case", A, "App_info", none, Answer::NotHandled, {}},
        {"trailing space", A, "app_info ", none, Answer::NotHandled, {}},
        {"empty name", A, "", none, Answer::NotHandled, {}},
        {"too long", A, std::string(24, 'a'), none, Answer::NotHandled, {}},
        {"name with a NUL", A, std::string("dns_set\0", 8), none, Answer::NotHandled, {}},
        {"shortest name", A, "dns_set", none, Answer::Error, not_available},
        {"longest name", A, "updater_mark_installing", none, Answer::Error, not_available},
        // The services object.
        {"svc before setup", B, "app_info", none, Answer::Refused, svc_refusal("app_info")},
        {"svc before setup, unregistered", B, "get_snapshot", none, Answer::Refused,
         svc_refusal("get_snapshot")},
        {"svc before setup, before any argument", B, "port_open", parse(R"({"port":70000})"), Answer::Refused,
         svc_refusal("port_open")},
        {"svc-less command before setup", B, "dns_providers", none, Answer::Ok, Json("no svc")},
        {"svc-less unregistered before setup", B, "tweak_presets", none, Answer::Error, not_available},
        {"svc after setup", A, "app_info", parse(R"({"unread":[1,2]})"), Answer::Ok, Json("svc")},
        {"unregistered after setup", A, "get_snapshot", none, Answer::Error, not_available},
        {"no argument read, raw body", A, "app_info", none, Answer::Ok, Json("svc"), true},
        // Required numbers.
        {"missing key", A, "get_history", none, Answer::Refused,
         history("command get_history missing required key minutes")},
        {"key in another case", A, "get_history", parse(R"({"Minutes":5})"), Answer::Refused,
         history("command get_history missing required key minutes")},
        {"arguments not an object", A, "get_history", Json::array(), Answer::Refused,
         history("command get_history missing required key minutes")},
        {"null is a wrong type", A, "get_history", parse(R"({"minutes":null})"), Answer::Refused,
         history("invalid type: null, expected u32")},
        {"string for a number", A, "get_history", parse(R"({"minutes":"5"})"), Answer::Refused,
         history("invalid type: string \"5\", expected u32")},
        {"negative", A, "get_history", parse(R"({"minutes":-1})"), Answer::Refused,
         history("invalid value: integer `-1`, expected u32")},
        {"fractional", A, "get_history", parse(R"({"minutes":1.5})"), Answer::Refused,
         history("invalid type: floating point `1.5`, expected u32")},
        {"too wide for u32", A, "get_history", parse(R"({"minutes":4294967296})"), Answer::Refused,
         history("invalid value: integer `4294967296`, expected u32")},
        {"raw bytes body", A, "get_history", none, Answer::Refused,
         history(
             "command get_history expected a value for key minutes but the IPC call used a bytes payload"),
         true},
        {"read, then refused by the handler", A, "get_history", parse(R"({"minutes":0})"), Answer::Error,
         error_reply("invalid_input", "Invalid input: minutes must be 1-60")},
        {"members nobody reads", A, "get_history", parse(R"({"minutes":5,"other":"x"})"), Answer::Ok,
         Json(5)},
        // The first bad argument ends the call; later keys are not looked at.
        {"uint16 overflow before minutes", A, "port_open", parse(R"({"port":70000,"protocol":"tcp"})"),
         Answer::Refused,
         Json("invalid args `port` for command `port_open`: invalid value: integer `70000`, "
              "expected u16")},
        {"unknown variant", A, "port_open", parse(R"({"port":8080,"protocol":"tcpx","minutes":"x"})"),
         Answer::Refused,
         Json("invalid args `protocol` for command `port_open`: unknown variant `tcpx`, expected `tcp`, "
              "`udp` or "
              "`both`")},
        {"widest uint16", A, "port_open", parse(R"({"port":65535,"protocol":"both","minutes":5})"),
         Answer::Ok, parse(R"([65535,"both",5])")},
        {"two bad arguments", A, "preview_window_look", parse(R"({"theme":"Dark","backdrop":2})"),
         Answer::Refused,
         Json("invalid args `theme` for command `preview_window_look`: unknown variant `Dark`, expected "
              "`dark`, "
              "`light` or `system`")},
        {"enumerations", A, "preview_window_look", parse(R"({"theme":"dark","backdrop":"mica"})"), Answer::Ok,
         Json(nullptr)},
        // Optional arguments.
        {"optional both missing", A, "activity_list", none, Answer::Ok, parse("[null,null]")},
        {"optional both null", A, "activity_list", parse(R"({"limit":null,"category":null})"), Answer::Ok,
         parse("[null,null]")},
        {"optional given", A, "activity_list", parse(R"({"limit":5,"category":"powerPlan"})"), Answer::Ok,
         parse(R"([5,"powerPlan"])")},
        {"optional negative", A, "activity_list", parse(R"({"limit":-3})"), Answer::Refused,
         Json("invalid args `limit` for command `activity_list`: invalid value: integer `-3`, expected u64")},
        {"optional enum of a wrong type", A, "activity_list", parse(R"({"category":5})"), Answer::Refused,
         Json("invalid args `category` for command `activity_list`: invalid type: integer `5`, expected a "
              "variant name")},
        {"optional read from a raw body", A, "activity_list", none, Answer::Refused,
         Json("invalid args `limit` for command `activity_list`: command activity_list expected a value for "
              "key "
              "limit but the IPC call used a bytes payload"),
         true},
        {"optional uint32 absent, boolean given", A, "keep_awake_start", parse(R"({"display":true})"),
         Answer::Ok, parse("[null,true]")},
        {"boolean of a wrong type", A, "keep_awake_start", parse(R"({"minutes":30,"display":"yes"})"),
         Answer::Refused,
         Json("invalid args `display` for command `keep_awake_start`: invalid type: string \"yes\", expected "
              "a "
              "boolean")},
        {"optional text", A, "updater_record_check", parse(R"({"latest":"1.2.4"})"), Answer::Ok,
         parse(R"(["1.2.4",null])")},
        {"optional text of a wrong type", A, "updater_record_check", parse(R"({"error":5})"), Answer::Refused,
         Json(
             "invalid args `error` for command `updater_record_check`: invalid type: integer `5`, expected a "
             "string")},
        // Lists of text, on the async path.
        {"list of text", A, "optimizer_apply", parse(R"({"tweakIds":["a","b"],"atomic":false})"), Answer::Ok,
         parse(R"([["a","b"],false])")},
        {"list with a number", A, "optimizer_apply", parse(R"({"tweakIds":["a",1],"atomic":true})"),
         Answer::Refused,
         Json("invalid args `tweakIds` for command `optimizer_apply`: invalid type: integer `1`, expected a "
              "string")},
        {"text for a list", A, "optimizer_apply", parse(R"({"tweakIds":"a","atomic":true})"), Answer::Refused,
         Json("invalid args `tweakIds` for command `optimizer_apply`: invalid type: string \"a\", expected a "
              "sequence")},
    };
}

TEST_F(DispatcherTest, AnswersEveryEdgeCaseOfTheProtocol) {
    auto cases = edge_cases();
    // The order matters: nothing here takes the services back once published, so the rows for the
    // time before setup have to run first.
    for (Phase phase : {Phase::BeforeSetup, Phase::AfterSetup}) {
        if (phase == Phase::AfterSetup)
            dispatcher->services().publish(fake_services());
        for (const auto& c : cases) {
            if (c.phase != phase)
                continue;
            SCOPED_TRACE(c.label);
            auto reply = call(c.command, c.args, c.raw);
            // The call has already been noted as unanswered, so teardown also checks that no reply
            // came later.
            if (c.answer == Answer::NotHandled) {
                EXPECT_FALSE(reply.has_value());
                continue;
            }
            // Ends the whole test on a missing reply, because the lines below dereference it.
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->ok, c.answer == Answer::Ok);
            EXPECT_EQ(reply->body, c.body) << reply->body.dump();
            if (c.answer == Answer::Refused) {
                EXPECT_TRUE(reply->body.is_string());
            }
        }
    }
}

// Declines every operation, so no answer in the test below comes from the shell.
class NoShellOperations final : public shell::ShellOperations {
  public:
    bool call_shell_operation(std::string_view, std::string_view, const Json&, shell::ReplyFn&) override {
        return false;
    }
};

// A key given twice inside an argument makes only that argument unreadable: a command refuses
// it as any unreadable argument, in its turn, and one that does not read it answers as ever. A
// key given twice anywhere else in the message still refuses the whole message.
TEST_F(DispatcherTest, AKeyGivenTwiceInsideAnArgumentIsThatArgumentsRefusal) {
    dispatcher->services().publish(fake_services());
    // Reads its argument through a reader of its own, which opens the value as an object and
    // returns the name. This shows that a doubled key is reported through custom readers as well
    // as the built-in ones.
    add("gaming_profile_save", [](CommandContext& c) -> CommandOutcome {
        return Json(TRY(c.arg("profile", [](const Json& value) -> Result<std::string> {
            auto profile = TRY(json::ObjectReader::open(value, "profile"));
            return profile.required("name", json::read_string);
        })));
    });
    // The argument named is the one the command reads, while the field is the doubled key, however
    // deep it lies. In the second row `y` is doubled inside a list inside `profile`, and the
    // refusal names `profile` and `y`.
    const auto invalid = [](const char* key, const char* command, const char* field) {
        return Json({{"err", fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key,
                                         command, field)}});
    };
    // Each message is raw text because a Json object could not hold a key twice. The two port_open
    // rows share a doubled key in `protocol`: with port 70000 the port is refused first, and with
    // port 80 reading gets as far as `protocol`. Outside the arguments, a doubled `cmd`, `args` or
    // a key in `extra` refuses the message without naming a command.
    const std::pair<std::string, Json> cases[] = {
        {R"({"cmd":"gaming_profile_save","args":{"profile":{"name":"A","name":"B"}}})",
         invalid("profile", "gaming_profile_save", "name")},
        {R"({"cmd":"gaming_profile_save","args":{"profile":{"name":"A","x":[{"y":1,"y":2}]}}})",
         invalid("profile", "gaming_profile_save", "y")},
        {R"({"cmd":"gaming_profile_save","args":{"profile":{"name":"A"},"profile":{"name":"B"}}})",
         invalid("profile", "gaming_profile_save", "profile")},
        {R"({"cmd":"gaming_profile_save","args":{"other":{"k":1,"k":2},"profile":{"name":"A"}}})",
         {{"ok", "A"}}},
        {R"({"cmd":"get_history","args":{"minutes":5,"minutes":6}})",
         invalid("minutes", "get_history", "minutes")},
        // The first argument that cannot be read is the one refused.
        {R"({"cmd":"port_open","args":{"protocol":{"a":1,"a":2},"port":70000,"minutes":1}})",
         {{"err",
           "invalid args `port` for command `port_open`: invalid value: integer `70000`, expected u16"}}},
        {R"({"cmd":"port_open","args":{"protocol":{"a":1,"a":2},"port":80,"minutes":1}})",
         invalid("protocol", "port_open", "a")},
        {R"({"cmd":"activity_list","args":{"limit":{"n":1,"n":null}}})",
         invalid("limit", "activity_list", "n")},
        {R"({"cmd":"get_history","cmd":"get_history","args":{"minutes":5}})",
         {{"err", "invalid message: duplicate field `cmd`"}}},
        {R"({"cmd":"get_history","args":{"minutes":5},"args":{"minutes":5}})",
         {{"err", "invalid message: duplicate field `args`"}}},
        {R"({"cmd":"get_history","extra":{"e":1,"e":2},"args":{"minutes":5}})",
         {{"err", "invalid message: duplicate field `e`"}}},
    };
    NoShellOperations shell;
    for (const auto& [message, expected] : cases) {
        // These replies do not pass through Calls, so teardown does not count them. The promise
        // accepts one value only, and a second set_value would throw.
        std::promise<shell::CommandReply> answered;
        auto answer = answered.get_future();
        shell::route_page_message(
            "main", message, *dispatcher, shell,
            [&answered](shell::CommandReply reply) { answered.set_value(std::move(reply)); });
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << message;
        // The expected values are in the form sent to the page: `ok` with the result, or `err`
        // with the refusal text.
        EXPECT_EQ(shell::page_reply(answer.get()), expected) << message;
    }
}

TEST_F(DispatcherTest, SyncRunsOnTheCallingThreadAsyncReturnsAtOnce) {
    // Atomic because the asynchronous handler writes it on a pool thread while the test reads it
    // on its own.
    std::atomic<std::thread::id> ran_on{};
    add("get_settings", [&](CommandContext&) -> CommandOutcome {
        ran_on = std::this_thread::get_id();
        return Json("sync");
    });
    std::latch release(1);
    add("mini_monitor_set", [&](CommandContext& c) -> CommandOutcome {
        // Bounded, so that a dispatcher running this on the caller fails the test, not hangs it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls in a loop because try_wait is allowed to return false now and then even when the
        // count is zero.
        while (!release.try_wait() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ran_on = std::this_thread::get_id();
        return TRY(c.arg("open", arg::boolean));
    });
    dispatcher->services().publish(fake_services());

    auto sync = calls.make("get_settings", Json::object());
    ASSERT_TRUE(dispatcher->dispatch_command(sync));
    // Counted without waiting: a synchronous command has to be answered inside dispatch_command.
    EXPECT_EQ(calls.count(calls.last()), 1u) << "answered before dispatch returned";
    EXPECT_EQ(ran_on.load(), std::this_thread::get_id());

    // The handler waits for `release`, which is given only after dispatch returned.
    auto async = calls.make("mini_monitor_set", parse(R"({"open":true})"));
    ASSERT_TRUE(dispatcher->dispatch_command(async));
    // Not a matter of timing: the handler is held by the latch, so it cannot have answered yet
    // unless its five seconds ran out.
    EXPECT_EQ(calls.count(calls.last()), 0u);
    release.count_down();
    auto reply = calls.wait(calls.last());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, Json(true));
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

// Two calls of one command meet inside their blocking work: serialised, neither would arrive.
TEST_F(DispatcherTest, RunsTwoAsyncCallsAtOnce) {
    // Reaches zero only when both calls have arrived. Each call counts down once; going below zero
    // would be undefined behaviour.
    std::latch both(2);
    add("tweak_apply", [&](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("id", arg::text));
        return c.run_blocking([&]() -> Result<Json> {
            both.count_down();
            // Bounds the wait, so if the calls were run one after the other the first would answer
            // with an error instead of hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!both.try_wait()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return fail(AppError::other("the other call never ran"));
                std::this_thread::sleep_for(1ms);
            }
            return Json(id);
        });
    });
    dispatcher->services().publish(fake_services());

    auto first = calls.make("tweak_apply", parse(R"({"id":"one"})"));
    // Saved right away, since last() only knows the newest call.
    const auto first_index = calls.last();
    auto second = calls.make("tweak_apply", parse(R"({"id":"two"})"));
    const auto second_index = calls.last();
    // Both are sent before either is waited for; waiting in between would keep the second from
    // ever meeting the first.
    ASSERT_TRUE(dispatcher->dispatch_command(first));
    ASSERT_TRUE(dispatcher->dispatch_command(second));
    auto a = calls.wait(first_index);
    auto b = calls.wait(second_index);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body, Json("one"));
    EXPECT_EQ(b->body, Json("two"));
}

TEST_F(DispatcherTest, AFailingBodyIsAnsweredAndServingGoesOn) {
    // The entry id picks the way to fail: a standard exception, a thrown int, or an ordinary error
    // result.
    add("journal_revert", [](CommandContext& c) -> CommandOutcome {
        auto id = TRY(c.arg("entryId", arg::text));
        return c.run_blocking([&]() -> Result<Json> {
            if (id == "std")
                throw std::runtime_error("disk on fire");
            // An int carries no message text, so the test checks only the prefix of this reply.
            if (id == "other")
                throw 42;
            return fail(AppError::conflict("This change is not active (status: reverted)"));
        });
    });
    // Throwing outside any blocking work, on both paths.
    add("recovery_report", [](CommandContext&) -> CommandOutcome { throw std::logic_error("sync broke"); });
    add("get_hardware", [](CommandContext&) -> CommandOutcome { throw std::logic_error("async broke"); });
    dispatcher->services().publish(fake_services());

    auto reply = call("journal_revert", parse(R"({"entryId":"std"})"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, error_reply("error", "background task failed: disk on fire"));

    reply = call("journal_revert", parse(R"({"entryId":"other"})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body["code"], "error");
    EXPECT_TRUE(reply->body["message"].get<std::string>().starts_with("background task failed: "));

    // The work's own error comes back unchanged.
    reply = call("journal_revert", parse(R"({"entryId":"x"})"));
    ASSERT_TRUE(reply);
    // The kind puts its own prefix before the text, here `Conflict: `, and `background task
    // failed` is not added because nothing was thrown.
    EXPECT_EQ(reply->body, error_reply("conflict", "Conflict: This change is not active (status: reverted)"));

    for (const char* name : {"recovery_report", "get_hardware"}) {
        reply = call(name, Json::object());
        ASSERT_TRUE(reply) << name;
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->body["code"], "error") << name;
    }

    // After five failed calls, an ordinary one must still be served.
    reply = call("get_history", parse(R"({"minutes":7})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json(7));
}

TEST_F(DispatcherTest, DeferredHandlersAnswerOnceFromElsewhere) {
    // Holds the thread that answers, so the handler can return before the answer is given.
    std::vector<std::jthread> helpers;
    ASSERT_TRUE(dispatcher
                    ->register_deferred_handler("mini_monitor_open",
                                                [&](CommandContext& c, Responder responder) {
                                                    EXPECT_EQ(c.window(), "main");
                                                    // The responder is moved into the thread, and the
                                                    // lambda is mutable so that answer can be called on
                                                    // it there.
                                                    helpers.emplace_back(
                                                        [r = std::move(responder)]() mutable {
                                                            r.answer(Json(true));
                                                            r.answer(Json(false));  // ignored
                                                        });
                                                })
                    .has_value());
    // The responder is taken by value and destroyed when the empty handler returns; that
    // destruction is what produces the error reply.
    ASSERT_TRUE(
        dispatcher->register_deferred_handler("show_veltra", [](CommandContext&, Responder) {}).has_value());

    auto reply = call("mini_monitor_open", Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json(true));

    // A responder dropped unanswered still answers.
    reply = call("show_veltra", Json::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body["code"], "error");
    EXPECT_TRUE(reply->body["message"].get<std::string>().starts_with("background task failed: "));
    // Joins the thread, so its second answer has been attempted by the time teardown checks that
    // only one was delivered.
    helpers.clear();
}

// A blocking handler runs on the blocking pool itself: it answers while the only async thread
// is held, and its own blocking work runs inline on the only blocking thread. A synchronous
// command cannot have one.
TEST_F(DispatcherTest, ABlockingHandlerNeedsNoAsyncThread) {
    // Replaces the fixture's dispatcher, and the handlers registered on it go with it. With one
    // thread of each kind, any work queued behind the wrong thread shows up as a missing reply.
    dispatcher = std::make_unique<Dispatcher>(events, 1, 1);
    std::latch release(1);
    add("mini_monitor_set", [&](CommandContext&) -> CommandOutcome {
        // Longer than a reply is waited for, so that a listing queued behind it fails the test.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!release.try_wait() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return Json(true);
    });
    ASSERT_TRUE(dispatcher
                    ->register_blocking_handler("tweaks_list",
                                                [](CommandContext& c) -> CommandOutcome {
                                                    // Already on the only blocking thread, so this has
                                                    // to run inline; queued, it would wait for the
                                                    // thread it occupies.
                                                    return c.run_blocking(
                                                        []() -> Result<Json> { return Json("listed"); });
                                                })
                    .has_value());
    const auto sync = dispatcher->register_blocking_handler(
        "get_settings", [](CommandContext&) -> CommandOutcome { return Json(nullptr); });
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error().kind(), ErrorKind::InvalidInput);
    dispatcher->services().publish(fake_services());

    auto held = calls.make("mini_monitor_set", Json::object());
    const auto held_index = calls.last();
    // Sent first, so that it takes the only async thread before the listing is dispatched.
    ASSERT_TRUE(dispatcher->dispatch_command(held));
    auto listing = calls.make("tweaks_list", Json::object());
    const auto listing_index = calls.last();
    ASSERT_TRUE(dispatcher->dispatch_command(listing));
    const auto listed = calls.wait(listing_index);
    // The held call must still be open here, otherwise the listing could have been answered after
    // the async thread became free.
    EXPECT_EQ(calls.count(held_index), 0u);
    // Released before the assertions, so that a failed one does not leave the handler polling
    // until its deadline.
    release.count_down();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->body, Json("listed"));
    // Also keeps the latch alive until the handler that refers to it has finished.
    ASSERT_TRUE(calls.wait(held_index));
}

// After the pools have stopped, a queued task is dropped unrun; its call is answered anyway.
TEST_F(DispatcherTest, ATaskThePoolDropsIsStillAnswered) {
    dispatcher->services().publish(fake_services());
    // Stops the pools while the dispatcher still exists and accepts calls.
    dispatcher->pools().join();
    // This command has no handler here, and such a command normally answers `unsupported`. The
    // code `error` checked below thus shows that its task did not run.
    auto inv = calls.make("get_hardware", Json::object());
    const auto index = calls.last();
    ASSERT_TRUE(dispatcher->dispatch_command(inv));
    // Reset before waiting, so the reply may come either when the task is turned away or when the
    // dispatcher is destroyed.
    dispatcher.reset();
    auto reply = calls.wait(index);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body["code"], "error");
    EXPECT_TRUE(reply->body["message"].get<std::string>().starts_with("background task failed: "));
}

// A name outside the table gives NotFound. get_history already has a plain handler from the
// fixture, so registering a deferred one gives Conflict: the two kinds share a single place per
// command.
TEST_F(DispatcherTest, RegistrationNeedsATableNameAndOneHandler) {
    auto unknown =
        dispatcher->register_handler("dns_se", [](CommandContext&) -> CommandOutcome { return {}; });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::NotFound);
    auto twice = dispatcher->register_deferred_handler("get_history", [](CommandContext&, Responder) {});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), ErrorKind::Conflict);
}

// One blocking thread: blocking work that itself calls run_blocking must not wait for itself.
// (On failure the deadlocked pool is leaked, so the test ends instead of hanging.)
TEST(TaskPools, NestedBlockingWorkDoesNotWaitForItself) {
    // A raw pointer, because a smart pointer would destroy the pools when an assertion returns
    // early, and with a stuck thread that could block.
    auto* pools = new TaskPools(1, 1);
    // Shared with the detached thread, so the promise still exists if the test gives up first.
    auto done = std::make_shared<std::promise<Result<int>>>();
    auto result = done->get_future();
    std::thread([pools, done] {
        // The outer work takes the only blocking thread and then asks for more blocking work. If
        // the inner call runs inline it returns 20, and the outer one returns 21.
        done->set_value(pools->run_blocking([pools]() -> Result<int> {
            auto inner = TRY(pools->run_blocking([]() -> Result<int> { return 20; }));
            return inner + 1;
        }));
    }).detach();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "nested run_blocking waited for itself";
    auto value = result.get();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 21);
    // Reached only after the result has arrived. The promise is set after the outer run_blocking
    // has returned, so the detached thread no longer uses the pools.
    delete pools;
}

}  // namespace
