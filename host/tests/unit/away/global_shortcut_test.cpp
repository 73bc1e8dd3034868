/*
 * Tests GlobalShortcut, which binds a keyboard shortcut through a ShortcutPortal or, as a
 * fallback, through a KeyGrab, and reports the route it uses. FakePortal records each trigger it
 * is asked to bind and holds the completion callback until the test calls answer. FakeGrab can be
 * made unavailable or made to refuse with a given error. The tests show the order the class needs:
 * nothing is bound until portal_found says whether a portal exists. A refused or lost portal
 * session falls back to the grab, new keys ask the portal again, and turning off closes the
 * session. Two free functions are also tested: portal_trigger, which converts shortcut syntax, and
 * key_grab_is_global, which reads the session type from the environment.
 */
#include "away/global_shortcut.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace tessary::away {
namespace {

struct FakePortal : ShortcutPortal {
  std::vector<std::string> triggers;
  int closed = 0;
  std::function<void(Status)> pending;
  // Only the latest callback is kept, so a second bind before an answer replaces the first.
  void bind(const std::string& trigger, std::function<void(Status)> done) override {
    triggers.push_back(trigger);
    pending = std::move(done);
  }
  void close() override {
    ++closed;
    pending = nullptr;
  }
  // The callback is moved out and pending is cleared before the call. A handler that binds again
  // during the call then keeps its new pending callback.
  void answer(Status status) {
    auto done = std::move(pending);
    pending = nullptr;
    // A failed ASSERT here returns from answer only, not from the test.
    ASSERT_TRUE(done) << "no binding under way";
    done(status);
  }
};

struct FakeGrab : KeyGrab {
  bool x11 = true;
  std::string refuse;  // the error the next grabs answer
  // The shortcut now grabbed; empty when nothing is held.
  std::optional<std::string> held;
  bool available() const override { return x11; }
  std::string grab(const std::string& shortcut) override {
    // Any non-empty refuse text is returned as the error and nothing is held. An empty return
    // means success.
    if (!refuse.empty()) return refuse;
    held = shortcut;
    return {};
  }
  void release() override { held.reset(); }
};

struct Rig {
  FakePortal portal;
  FakeGrab grab;
  // Declared after the fakes, so they are constructed before the shortcut that uses them.
  GlobalShortcut shortcut{portal, grab};
};

TEST(GlobalShortcut, PortalTriggersFollowTheShortcutsSyntax) {
  // Modifiers become CTRL, ALT, LOGO and SHIFT. A letter is lowercased, F-keys keep their name,
  // and Space becomes space.
  const std::pair<const char*, const char*> cases[] = {
      {"Super+Shift+T", "LOGO+SHIFT+t"},
      {"Ctrl+Alt+K", "CTRL+ALT+k"},
      {"Ctrl+Alt+Super+Shift+7", "CTRL+ALT+LOGO+SHIFT+7"},
      {"Alt+F12", "ALT+F12"},
      {"Super+Space", "LOGO+space"},
  };
  for (auto [shortcut, trigger] : cases) EXPECT_EQ(portal_trigger(shortcut), trigger) << shortcut;
}

TEST(GlobalShortcut, AKeyGrabIsGlobalOnlyOutsideAWaylandSession) {
  struct Case {
    std::map<std::string, std::string> env;
    bool global;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, true},
      {{{"DISPLAY", ":0"}}, true},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, true},
      // GNOME or Plasma on Wayland, the program on XWayland.
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, false},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, false},
  };
  for (const Case& c : cases) {
    // The environment comes in as a lookup function, so cases never touch the real process
    // environment. The third case shows that an empty WAYLAND_DISPLAY counts as absent.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(key_grab_is_global(env), c.global) << c.env.size();
  }
}

TEST(GlobalShortcut, ThePortalIsPreferredAndNothingIsBoundBeforeItIsKnown) {
  Rig rig;
  // Before portal_found, apply binds nothing, neither through the portal nor the grab.
  rig.shortcut.apply(true, "Super+Shift+T");
  EXPECT_TRUE(rig.portal.triggers.empty());
  EXPECT_FALSE(rig.grab.held) << "no grab racing a portal that may still answer";

  rig.shortcut.portal_found(true);
  EXPECT_EQ(rig.portal.triggers, std::vector<std::string>{"LOGO+SHIFT+t"});
  EXPECT_FALSE(rig.grab.held);
  EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::Portal);
  // route says Portal as soon as the bind is sent, but bound_through_portal waits for the answer.
  EXPECT_FALSE(rig.shortcut.bound_through_portal()) << "not before the portal answers";
  rig.portal.answer({});
  EXPECT_TRUE(rig.shortcut.bound_through_portal());
  EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::Portal);

  // Other preferences changing leave the session alone; new keys open a new one
  // (a portal session binds only once); off closes it.
  rig.shortcut.apply(true, "Super+Shift+T");
  EXPECT_EQ(rig.portal.triggers.size(), 1u);
  EXPECT_EQ(rig.portal.closed, 0);
  // New keys close the old session before binding the new trigger.
  rig.shortcut.apply(true, "Ctrl+Alt+K");
  EXPECT_EQ(rig.portal.closed, 1);
  EXPECT_EQ(rig.portal.triggers.back(), "CTRL+ALT+k");
  rig.portal.answer({});
  // Off closes the session and grabs nothing. route still names the portal.
  rig.shortcut.apply(false, "Ctrl+Alt+K");
  EXPECT_EQ(rig.portal.closed, 2);
  EXPECT_FALSE(rig.shortcut.bound_through_portal());
  EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::Portal) << "what the shortcut would use";
  EXPECT_FALSE(rig.grab.held);
}

TEST(GlobalShortcut, FallsBackToTheGrabWhenThePortalIsAbsentRefusesOrEndsTheSession) {
  {
    Rig rig;
    rig.shortcut.portal_found(false);
    EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::X11);
    rig.shortcut.apply(true, "Super+Shift+T");
    EXPECT_EQ(rig.grab.held, "Super+Shift+T");
    EXPECT_TRUE(rig.portal.triggers.empty());
    rig.shortcut.apply(true, "Ctrl+Alt+K");
    EXPECT_EQ(rig.grab.held, "Ctrl+Alt+K");
    rig.shortcut.apply(false, "Ctrl+Alt+K");
    EXPECT_FALSE(rig.grab.held);
  }
  {
    Rig rig;
    std::vector<ShortcutRoute> told;
    // The listener is called once with Portal and once more with X11 after the refusal.
    rig.shortcut.on_change([&] { told.push_back(rig.shortcut.route()); });
    rig.shortcut.portal_found(true);
    rig.shortcut.apply(true, "Super+Shift+T");
    // A refusal closes the session and grabs the same keys instead.
    rig.portal.answer(make_error("the user cancelled"));
    EXPECT_EQ(told, (std::vector<ShortcutRoute>{ShortcutRoute::Portal, ShortcutRoute::X11}))
        << "the page learns of the late fallback";
    EXPECT_EQ(rig.grab.held, "Super+Shift+T");
    EXPECT_EQ(rig.portal.closed, 1);
    EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::X11);
    // New keys ask the portal again.
    rig.shortcut.apply(true, "Ctrl+Alt+K");
    EXPECT_FALSE(rig.grab.held);
    EXPECT_EQ(rig.portal.triggers.back(), "CTRL+ALT+k");
    rig.portal.answer({});
    // Losing the portal after a successful bind moves the current keys to the grab.
    rig.shortcut.portal_lost();
    EXPECT_EQ(rig.grab.held, "Ctrl+Alt+K");
    EXPECT_FALSE(rig.shortcut.bound_through_portal());
  }
}

TEST(GlobalShortcut, SaysWhenNoRouteOrTheKeyIsTaken) {
  Rig rig;
  // With the grab unavailable and the portal refusing, no route is left.
  rig.grab.x11 = false;
  rig.shortcut.portal_found(true);
  rig.shortcut.apply(true, "Super+Shift+T");
  rig.portal.answer(make_error("the user cancelled"));
  EXPECT_EQ(rig.shortcut.route(), ShortcutRoute::None);

  Rig taken;
  taken.grab.refuse = "Super+Shift+T is taken by another program";
  taken.shortcut.portal_found(false);
  taken.shortcut.apply(true, "Super+Shift+T");
  // problem wraps the grab's error in a sentence ending with a full stop. A later successful grab
  // clears it to an empty string.
  EXPECT_EQ(taken.shortcut.problem(), "The shortcut isn't set: Super+Shift+T is taken by another program.");
  taken.grab.refuse.clear();
  taken.shortcut.apply(true, "Ctrl+Alt+K");
  EXPECT_EQ(taken.shortcut.problem(), "");
  EXPECT_EQ(taken.grab.held, "Ctrl+Alt+K");
}

TEST(GlobalShortcut, TurningOffClosesABindingStillUnderWay) {
  Rig rig;
  rig.shortcut.portal_found(true);
  rig.shortcut.apply(true, "Super+Shift+T");
  // Turning off before the portal answers closes the session and drops its pending callback.
  rig.shortcut.apply(false, "Super+Shift+T");
  EXPECT_EQ(rig.portal.closed, 1);
  EXPECT_FALSE(rig.portal.pending);
  EXPECT_FALSE(rig.shortcut.bound_through_portal());
  EXPECT_FALSE(rig.grab.held);
}

}  // namespace
}  // namespace tessary::away
