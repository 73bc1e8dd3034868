/*
 * Checks that app.register_listener and app.remove_listener share one EventHub with event.listen
 * and event.unlisten. Ids from both kinds of call come from one sequence, a listened event reaches
 * the main window, and either removal call drops a listener made by the other. Bad event names, a
 * missing event and a negative id are refused with argument errors.
 */
#include <gtest/gtest.h>

#include "bridge/permissions.h"
#include "commands/core_operations.h"
#include "test_support.h"

namespace tessary::shell {
namespace {

TEST(AppListeners, ShareTheEventHubWithEventListen) {
  static const config::Bundle bundle{"Tessary Vodivuved", "1.1.0", "com.tessary.vodivuved.desktop",
                                     "tessary-companion", "", "", {}, {}, "", {}};
  testing::FakePlatform platform;
  EventHub events{platform};
  facilities::DeepLinks deep_links{events, "tessary-companion"};
  facilities::Positioner positioner;
  CoreServices services{bundle, platform, events, deep_links, positioner};
  CommandBridge bridge{host_permission_set()};
  register_core_operations(bridge, services);
  // Keeps only the last reply; unlike the bridge rig, this helper does not check how many replies
  // arrived.
  const auto call = [&bridge](std::string_view message) {
    std::string answer;
    bridge.handle({"main", true}, message, [&](std::string reply) { answer = std::move(reply); });
    return answer;
  };

  EXPECT_EQ(call(R"({"cmd":"app.register_listener","args":{"event":"tray://click"}})"), R"({"ok":1})");
  // The id continues from 1 to 2 across the two different calls.
  EXPECT_EQ(call(R"({"cmd":"event.listen","args":{"event":"tray://menu-item","handler":1}})"), R"({"ok":2})");
  events.emit("tray://click", "1");
  ASSERT_EQ(platform.emitted.size(), 1u);
  EXPECT_EQ(platform.emitted[0].window, "main");

  // Either call removes a listener made by the other.
  EXPECT_EQ(call(R"({"cmd":"event.unlisten","args":{"event":"tray://click","eventId":1}})"), R"({"ok":null})");
  EXPECT_EQ(call(R"({"cmd":"app.remove_listener","args":{"event":"tray://menu-item","id":2}})"), R"({"ok":null})");
  events.emit("tray://click", "2");
  events.emit("tray://menu-item", "3");
  // After both removals neither event reaches the platform, so the count stays at the one earlier
  // emit.
  EXPECT_EQ(platform.emitted.size(), 1u);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"cmd":"app.register_listener","args":{"event":"no spaces"}})", R"({"err":"invalid event name `no spaces`"})"},
      {R"({"cmd":"app.register_listener","args":{}})",
       R"({"err":"invalid args `event` for command `app.register_listener`: missing field `event`"})"},
      {R"({"cmd":"app.remove_listener","args":{"event":"x","id":-1}})",
       R"({"err":"invalid args `id` for command `app.remove_listener`: invalid value: integer `-1`, expected u64"})"},
  };
  for (const auto& [message, reply] : refused) EXPECT_EQ(call(message), reply) << message;
}

}  // namespace
}  // namespace tessary::shell
