// The reply message both transports send: with the call's id on the socket, without it to the
// desktop window's script message handler.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "shell/bridge.h"
#include "shell/page_messages.h"

namespace veltra::shell {
namespace {

using json::Json;

TEST(ReplyMessage, WrittenTextStandsWhereTheBodyWouldAndDocumentsAreWrittenCompact) {
    const struct {
        CommandReply reply;
        std::string with_id;  // under the id 7
        std::string without_id;
    } cases[] = {
        {{true, Json{{"a", {1, 2.5, nullptr}}, {"é", "\"q\""}}},
         R"({"id":7,"ok":{"a":[1,2.5,null],"é":"\"q\""}})",
         R"({"ok":{"a":[1,2.5,null],"é":"\"q\""}})"},
        {{false, Json{{"code", "not_found"}, {"message", "Not found: x"}}},
         R"({"id":7,"err":{"code":"not_found","message":"Not found: x"}})",
         R"({"err":{"code":"not_found","message":"Not found: x"}})"},
        {{false, Json("Command nope not found")},
         R"({"id":7,"err":"Command nope not found"})",
         R"({"err":"Command nope not found"})"},
        {{true, nullptr}, R"({"id":7,"ok":null})", R"({"ok":null})"},
        // Written text as it stands, its escapes kept.
        {{true, nullptr, R"([{"n":"\u00e9"},2])"},
         R"({"id":7,"ok":[{"n":"\u00e9"},2]})",
         R"({"ok":[{"n":"\u00e9"},2]})"},
        {{true, nullptr, "[]"}, R"({"id":7,"ok":[]})", R"({"ok":[]})"},
    };
    const Json id = 7;
    for (const auto& c : cases) {
        EXPECT_EQ(reply_message_text(c.reply, &id), c.with_id);
        EXPECT_EQ(reply_message_text(c.reply), c.without_id);
        // The page's document of the same reply reads the same either way.
        EXPECT_EQ(page_reply(c.reply), json::parse_strict(c.without_id).value()) << c.without_id;
        if (!c.reply.written) {
            Json message = Json::object();
            message["id"] = id;
            message[c.reply.ok ? "ok" : "err"] = c.reply.body;
            EXPECT_EQ(reply_message_text(c.reply, &id), json::dump_compact(message));
        }
    }
}

}  // namespace
}  // namespace veltra::shell
