/*
 * Checks the two outward forms of a gaming event: the JSON built by gaming_event_to_json and the
 * desktop notification built by event_notification. One table feeds both functions, so each event
 * type is shown with its JSON and its notification side by side.
 */
#include "gaming/session_watch.h"

#include <gtest/gtest.h>

namespace veltra::gaming {
namespace {

TEST(GamingEvent, JsonAndNotificationOfEachType) {
    struct Case {
        GamingEvent event;
        const char* json;
        // Title and body, or empty when the event must not notify, as with a detected game.
        std::optional<std::pair<std::string, std::string>> notification;
    };
    // The ended event appears twice because restored_ok selects the second sentence of the body;
    // the reason is placed in front of it unchanged.
    const Case cases[] = {
        {SessionStartedEvent{"Shooter"}, R"({"type":"started","profile":"Shooter"})",
         std::pair<std::string, std::string>{"Gaming Mode on", "Profile: Shooter"}},
        {GameDetectedEvent{"game.exe"}, R"({"type":"gameDetected","exe":"game.exe"})", std::nullopt},
        {SessionEndedEvent{"s1", "game.exe exited", true},
         R"({"type":"ended","summary_id":"s1","reason":"game.exe exited","restored_ok":true})",
         std::pair<std::string, std::string>{"Gaming Mode ended",
                                             "game.exe exited. All settings were restored."}},
        {SessionEndedEvent{"s2", "Ended by you", false},
         R"({"type":"ended","summary_id":"s2","reason":"Ended by you","restored_ok":false})",
         std::pair<std::string, std::string>{
             "Gaming Mode ended",
             "Ended by you. Some settings could not be restored; see Activity History."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::dump_compact(gaming_event_to_json(c.event)), c.json);
        const auto shown = event_notification(c.event);
        // Both sides must agree on being present before either is dereferenced, since the check
        // below looks at shown alone.
        ASSERT_EQ(shown.has_value(), c.notification.has_value()) << c.json;
        if (shown) {
            EXPECT_EQ(shown->title, c.notification->first);
            EXPECT_EQ(shown->body, c.notification->second);
        }
    }
}

}  // namespace
}  // namespace veltra::gaming
